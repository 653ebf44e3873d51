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
constexpr size_t MESSAGE_LEN = 256;        // 255 characters and the terminator
inline constexpr const char MESSAGE_CAPTION[] = "ZAVCFG.DLL";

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
        // Second place: the platform's system directory, the path formed and its limit
        // decided as the profile reads decide them there (ZwSystemFileProbe), so the
        // check finds the file the load reads.
        found = ZwSystemFileProbe(PROFILE_FILE, path, PATH_BUF) != 0;

        if (!found) {
            // The message names the second place's path, as far as it goes, also when
            // it was too long to be read; the message is cut to 255 characters.  A
            // platform that names no directory gets no path.
            char message[MESSAGE_LEN];
            if (std::snprintf(message, sizeof message, "System configuration file (%s) not found.",
                              path) < 0)
                message[0] = '\0';
            ZwMessageBox(nullptr, message, MESSAGE_CAPTION, ZW_MB_ICONSTOP);
        }
    }

    ZwMemUnlock(mem);
    ZwMemFree(mem);
    return found ? 1 : 0;
}
