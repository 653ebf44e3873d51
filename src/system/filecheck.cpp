// The profile file check: is "zavcfg.ini" beside the library or in the platform's
// system directory?  The user is told when it is in neither.
#include <cstdio>
#include <cstring>

#include "store/keys.h"
#include "platform/zw.h"
#include "store/text.h"

namespace
{

constexpr uint32_t PATH_BUF = ZW_PATH_MAX; // 259 characters and the terminator
constexpr size_t PROFILE_NAME_LEN = sizeof PROFILE_FILE - 1;
constexpr size_t MESSAGE_LEN = 256; // 255 characters and the terminator
inline constexpr const char MESSAGE_CAPTION[] = "ZAVCFG.DLL";

// Opens the file for reading (others may read and write it) and closes it at once.
bool Probe(const char *path)
{
    const ZwFile f =
        ZwFileOpen(path, ZW_FILE_READ, ZW_FILE_SHARE_ALL, ZW_FILE_OPEN_EXISTING, ZW_FILE_NORMAL);
    if (f == ZW_NO_FILE)
        return false;
    ZwFileClose(f);
    return true;
}

// Appends a separator and the profile file name to the directory of `dirLen`
// characters in `path`.  False, with the path left as it was, when the whole would
// not fit in 259 characters.
bool AppendProfileName(char *path, size_t dirLen, char sep)
{
    if (dirLen + 1 + PROFILE_NAME_LEN > PATH_BUF - 1)
        return false;
    path[dirLen] = sep;
    std::memcpy(path + dirLen + 1, PROFILE_FILE, sizeof PROFILE_FILE);
    return true;
}

} // namespace

extern "C" ZAVCFG_API int32_t ZAVCFG_CALL CfgFileExist(void)
{
    const ZwMem mem = ZwMemAlloc(PATH_BUF);
    char *path = mem != 0 ? static_cast<char *>(ZwMemLock(mem)) : nullptr;
    if (path == nullptr) {
        // Without its path buffer the check cannot look anywhere.
        if (mem != 0)
            ZwMemFree(mem);
        return 0;
    }
    ZwZeroFill(path, PATH_BUF);

    // First place: beside the library, by the rule the region name and the profile
    // reads follow.
    char beside[ZW_NAME_MAX];
    bool found = ZwBesideLibrary(PROFILE_FILE, beside, sizeof beside) > 0;

    if (!found) {
        // Second place: the platform's system directory, a separator, the name.  A
        // directory the platform cannot give (it reports none when it does not fit
        // the buffer) is passed over as well.
        ZwZeroFill(path, PATH_BUF);
        const uint32_t got = ZwGetDirectory(ZW_DIR_SYSTEM, path, PATH_BUF);
        const size_t dirLen = FieldLen(path, PATH_BUF);
        const char sep = ZwPathSeparator();
        if (got > 0 && dirLen > 0 && AppendProfileName(path, dirLen, sep))
            found = Probe(path);

        if (!found) {
            // The message names the second place's path, also when it was too long to
            // be probed; the message is cut to 255 characters.
            char shown[PATH_BUF + 1 + PROFILE_NAME_LEN + 1];
            if (std::snprintf(shown, sizeof shown, "%.*s%c%s", static_cast<int>(dirLen), path, sep,
                              PROFILE_FILE) < 0)
                shown[0] = '\0';
            // A longer message is cut: snprintf stops at the end of the buffer.
            char message[MESSAGE_LEN];
            if (std::snprintf(message, sizeof message, "System configuration file (%s) not found.",
                              shown) < 0)
                message[0] = '\0';
            ZwMessageBox(nullptr, message, MESSAGE_CAPTION, ZW_MB_ICONSTOP);
        }
    }

    ZwMemUnlock(mem);
    ZwMemFree(mem);
    return found ? 1 : 0;
}
