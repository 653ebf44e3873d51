// The library's own load, run into a private region of this process.
//
// The core is linked in statically.  Every profile read goes to the file given
// (ZwSetProfileFile); the load writes into a region of static storage that stands for
// both the shared region and the snapshot, which the attach seam (attach.h) then makes
// the working state as attach does; the exported functions answer from it.  No callbacks are
// registered, so the API log is never started.
#include <cstring>

#include "load/load.h"
#include "platform/zw.h"
#include "store/attach.h"
#include "store/cfgstate.h"
#include "store/keys.h"
#include "store/text.h"
#include "tool.h"

namespace
{

CfgMap g_Private; // zero-filled, as a region is when it is created
bool g_Loaded = false;

// The longest path the platform's profile override takes.
#if defined(_WIN32)
constexpr size_t PROFILE_PATH_MAX = ZW_PATH_MAX - 1;
#else
constexpr size_t PROFILE_PATH_MAX = 4095;
#endif

// True when the profile names a LogDir that the load keeps: not empty, and a usable
// directory once prepared, as the load tests it.
bool ProfileLogDirUsable()
{
    char dir[sizeof(SysInfo::LogDir)] = {};
    CfgReadText(CfgKeyOf(CfgKeyId::LogDir), dir);
    if (dir[0] == '\0')
        return false;
    ZwPreparePath(0, dir);
    dir[sizeof dir - 1] = '\0';
    return ZwIsDirectory(dir) != 0;
}

} // namespace

const CfgMap &PrivateMap()
{
    return g_Private;
}

LoadResult LoadPrivate(const std::string &profile, const std::string &libDir)
{
    LoadResult r;
    if (g_Loaded) {
        r.Why = "the configuration is loaded once per run";
        return r;
    }
    if (profile.size() > PROFILE_PATH_MAX) {
        r.Why = "the path is too long";
        return r;
    }
    if (ZwSetProfileFile(profile.c_str()) == 0) {
        r.Why = "the path cannot be taken";
        return r;
    }

    CfgLoadRegion(&g_Private);

    // The load gave the command's own directory where the library would give its
    // directory (the fallback of LogDir); put the library's in its place.
    r.LogDirIsLibraryDir = !ProfileLogDirUsable();
    if (r.LogDirIsLibraryDir) {
#if defined(_WIN32)
        // The library gives its directory in the ANSI code page, or by its short name
        // where the code page cannot say it (ZwPathFromName), and keeps it only when it
        // is a usable directory in that form (zavSetApiLogDirInfo).
        char dir[sizeof(SysInfo::LogDir)] = {};
        if (ZwPathFromName(libDir.c_str(), dir, sizeof dir) != 0) {
            ZwPreparePath(0, dir);
            dir[sizeof dir - 1] = '\0';
            if (dir[0] != '\0' && ZwIsDirectory(dir) == 0)
                dir[0] = '\0';
            ZwLowerPath(dir);
        }
        FieldSet(g_Private.Sys.LogDir, dir);
#else
        std::string dir = libDir.size() < sizeof(SysInfo::LogDir) ? libDir : std::string();
        if (ZwPathsIgnoreCase() != 0) {
            for (char &c : dir)
                c = FoldAscii(c);
        }
        FieldSet(g_Private.Sys.LogDir, dir.c_str());
#endif
    }

    // One region is both the shared one and the snapshot.
    if (CfgAttachRegions(&g_Private, &g_Private) == 0) {
        r.Why = "the loaded configuration could not be attached (no lock)";
        return r;
    }
    g_Loaded = true;
    r.Ok = true;
    return r;
}
