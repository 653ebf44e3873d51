// "Beside the library": the one rule that tells whether the profile is read beside
// the library and the region is named after the library's directory.  The attach, the
// profile file check and the profile reads of every platform layer ask this function,
// so they cannot disagree: they use the same directory limit and the same probe.
//
// The limit is on the directory alone (up to ZW_BESIDE_DIR_MAX characters with its
// separator, counted as the platform counts path characters), whatever the library
// file's own name: "zavcfg.ini" and "MapFileCfg" then fit a path of 259 characters.
//
// "The library's directory" is the module's directory, except for the 64-bit DLL of an
// installation of both widths: it lies in the subdirectory "x64" of the directory that
// holds the 32-bit DLL and the profile, and takes that directory, unless it has a
// profile of its own.  So both widths read one profile, name one region and load it
// byte for byte the same (the default API log directory is the library's directory).
#include <atomic>
#include <cstring>

#include "platform/zw.h"

namespace
{

// The answer the attach fixed for one file name (ZwBesideFix), in the attach's own
// buffer: written only while g_Fixed is 0, by the one thread that attaches, before the
// library's functions can be called from elsewhere.
ZW_ATTACH_STATE std::atomic<int32_t> g_Fixed{0};
ZW_ATTACH_STATE char g_FixedFile[64] = {};
ZW_ATTACH_STATE const char *g_FixedPath = nullptr;
ZW_ATTACH_STATE uint32_t g_FixedLen = 0;

} // namespace

namespace
{

char LowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsSeparator(char c)
{
    return c == ZwPathSeparator() || c == '/';
}

} // namespace

uint32_t ZwLibraryDirectoryIn(const char *dir, uint32_t dirLen, const char *file)
{
    const char *sub = ZwWidthSubdirectory();
    if (sub == nullptr || dir == nullptr || file == nullptr)
        return dirLen;
    // "<above><separator><sub><separator>", with the separator of a root at least above.
    const size_t subLen = std::strlen(sub);
    if (subLen == 0 || dirLen < subLen + 2 || !IsSeparator(dir[dirLen - 1]) ||
        !IsSeparator(dir[dirLen - 2 - subLen]))
        return dirLen;
    const char *name = dir + dirLen - 1 - subLen;
    for (size_t i = 0; i < subLen; ++i) {
        if (LowerAscii(name[i]) != LowerAscii(sub[i]))
            return dirLen;
    }
    // A file of its own keeps the library where it is, as beside any library.
    char probe[ZW_NAME_MAX];
    if (ZwBesideDirectory(dir, dirLen, file, probe, sizeof probe) > 0)
        return dirLen;
    return dirLen - static_cast<uint32_t>(subLen) - 1;
}

uint32_t ZwLibraryDirectory(const char *file, char *buf, uint32_t size)
{
    const uint32_t dirLen = ZwModuleDirectory(buf, size);
    if (dirLen == 0)
        return 0;
    const uint32_t len = ZwLibraryDirectoryIn(buf, dirLen, file);
    buf[len] = '\0';
    return len;
}

namespace
{

// The path of `file` in `dir` when the directory's limit allows it, not probed.
uint32_t BesidePlace(const char *dir, uint32_t dirLen, const char *file, char *buf, uint32_t size)
{
    if (buf == nullptr || size == 0)
        return 0;
    buf[0] = '\0';
    if (dir == nullptr || file == nullptr || dirLen == 0 ||
        ZwNameChars(dir, dirLen) > ZW_BESIDE_DIR_MAX)
        return 0;
    const size_t fileLen = std::strlen(file);
    if (fileLen >= size || dirLen >= size - fileLen)
        return 0;
    std::memcpy(buf, dir, dirLen);
    std::memcpy(buf + dirLen, file, fileLen + 1);
    return dirLen + static_cast<uint32_t>(fileLen);
}

uint32_t Probed(char *buf, uint32_t len)
{
    if (len == 0 || ZwNameProbe(buf) != 0)
        return len;
    buf[0] = '\0';
    return 0;
}

} // namespace

uint32_t ZwBesideDirectory(const char *dir, uint32_t dirLen, const char *file, char *buf,
                           uint32_t size)
{
    return Probed(buf, BesidePlace(dir, dirLen, file, buf, size));
}

namespace
{

// ZwBesideLibraryPlace; `fixed`: the answer is the one the attach fixed for `file`
// (ZwBesideFix), which was probed then.  The fixed state is read once.
uint32_t PlaceOf(const char *file, char *buf, uint32_t size, bool &fixed)
{
    fixed = g_Fixed.load(std::memory_order_acquire) != 0 && file != nullptr &&
            std::strcmp(file, g_FixedFile) == 0;
    if (fixed) {
        if (buf == nullptr || size == 0)
            return 0;
        if (g_FixedLen >= size) {
            buf[0] = '\0';
            return 0;
        }
        std::memcpy(buf, g_FixedPath, g_FixedLen + 1);
        return g_FixedLen;
    }
    char dir[ZW_NAME_MAX];
    const uint32_t dirLen = ZwLibraryDirectory(file, dir, sizeof dir);
    if (dirLen == 0) {
        if (buf != nullptr && size > 0)
            buf[0] = '\0';
        return 0;
    }
    return BesidePlace(dir, dirLen, file, buf, size);
}

} // namespace

uint32_t ZwBesideLibraryPlace(const char *file, char *buf, uint32_t size)
{
    bool fixed = false;
    return PlaceOf(file, buf, size, fixed);
}

uint32_t ZwBesideLibrary(const char *file, char *buf, uint32_t size)
{
    bool fixed = false;
    const uint32_t len = PlaceOf(file, buf, size, fixed);
    return fixed ? len : Probed(buf, len);
}

void ZwBesideFix(const char *file, char *buf, uint32_t size)
{
    g_Fixed.store(0, std::memory_order_release);
    if (file == nullptr || std::strlen(file) >= sizeof g_FixedFile || buf == nullptr || size == 0)
        return;
    g_FixedLen = ZwBesideLibrary(file, buf, size);
    g_FixedPath = buf;
    std::memcpy(g_FixedFile, file, std::strlen(file) + 1);
    g_Fixed.store(1, std::memory_order_release);
}

void ZwBesideUnfix()
{
    g_Fixed.store(0, std::memory_order_release);
    g_FixedPath = nullptr;
}
