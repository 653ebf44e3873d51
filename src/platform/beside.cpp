// "Beside the library": the one rule that tells whether the profile is read beside
// the library and the region is named after the library's directory.  The attach, the
// profile file check and the profile reads of every platform layer ask this function,
// so they cannot disagree: they use the same directory limit and the same probe.
//
// The limit is on the directory alone (up to ZW_BESIDE_DIR_MAX characters with its
// separator, counted as the platform counts path characters), whatever the library
// file's own name: "zavcfg.ini" and "MapFileCfg" then fit a path of 259 characters.
#include <cstring>

#include "platform/zw.h"

uint32_t ZwBesideDirectory(const char *dir, uint32_t dirLen, const char *file, char *buf,
                           uint32_t size)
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
    if (ZwNameProbe(buf) == 0) {
        buf[0] = '\0';
        return 0;
    }
    return dirLen + static_cast<uint32_t>(fileLen);
}

uint32_t ZwBesideLibrary(const char *file, char *buf, uint32_t size)
{
    char dir[ZW_NAME_MAX];
    const uint32_t dirLen = ZwModuleDirectory(dir, sizeof dir);
    if (dirLen == 0) {
        if (buf != nullptr && size > 0)
            buf[0] = '\0';
        return 0;
    }
    return ZwBesideDirectory(dir, dirLen, file, buf, size);
}
