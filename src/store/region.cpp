// Names and directories the attach derives from the library's own path: the region
// name and the library's directory.
#include "store/region.h"

#include <cstring>

#include "platform/zw.h"
#include "store/cfgstate.h"
#include "store/keys.h"

namespace
{

constexpr char REGION_BASE_NAME[] = "MapFileCfg";

} // namespace

uint32_t CfgDirectoryOf(const char *path, uint32_t len, char *buf, uint32_t size)
{
    if (size == 0)
        return 0;
    buf[0] = '\0';
    if (len == 0 || len >= ZW_PATH_MAX)
        return 0; // no path, or one a 260-byte buffer cut
    const char *sep = std::strrchr(path, ZwPathSeparator());
    if (sep == nullptr)
        return 0;
    const uint32_t dirLen = static_cast<uint32_t>(sep - path) + 1;
    if (dirLen >= size)
        return 0;
    std::memcpy(buf, path, dirLen);
    buf[dirLen] = '\0';
    return dirLen;
}

uint32_t CfgModuleDirectory(char *buf, uint32_t size)
{
    char path[ZW_PATH_MAX] = {};
    const uint32_t pathLen = ZwGetModuleFileName(g_Cfg.Module, path, sizeof path);
    uint32_t len = CfgDirectoryOf(path, pathLen, buf, size);
    // The directory the library takes (ZwLibraryDirectory) may be the one above its
    // module's: the rule cuts a name of ASCII letters and digits and its separator off
    // the end, the same bytes in this form as in the name form.
    char dir[ZW_NAME_MAX];
    const uint32_t own = ZwModuleDirectory(dir, sizeof dir);
    const uint32_t taken = ZwLibraryDirectoryIn(dir, own, PROFILE_FILE);
    if (len > 0 && taken < own && own - taken < len) {
        len -= own - taken;
        buf[len] = '\0';
    }
    return len;
}

namespace
{

// The region name of a library in `dir` (name form, `dirLen` bytes), given whether the
// profile is beside it.
uint32_t RegionNameOf(const char *dir, uint32_t dirLen, bool beside, char *name)
{
    std::memset(name, 0, ZW_NAME_MAX);
    if (beside && dirLen > 0 && dirLen + sizeof REGION_BASE_NAME <= ZW_NAME_MAX) {
        std::memcpy(name, dir, dirLen);
        for (uint32_t i = 0; i < dirLen; ++i) {
            if (name[i] == '\\')
                name[i] = '/';
        }
        std::memcpy(name + dirLen, REGION_BASE_NAME, sizeof REGION_BASE_NAME);
        return dirLen + sizeof REGION_BASE_NAME - 1;
    }
    std::memcpy(name, REGION_BASE_NAME, sizeof REGION_BASE_NAME);
    return sizeof REGION_BASE_NAME - 1;
}

} // namespace

uint32_t CfgRegionNameIn(const char *dir, uint32_t dirLen, char *name)
{
    // The profile must lie beside the library: otherwise, or when the directory is
    // longer than the rule allows, the common name.
    char profile[ZW_NAME_MAX];
    return RegionNameOf(dir, dirLen,
                        ZwBesideDirectory(dir, dirLen, PROFILE_FILE, profile, sizeof profile) > 0,
                        name);
}

uint32_t CfgRegionName(char *name)
{
    char dir[ZW_NAME_MAX] = {};
    const uint32_t dirLen = ZwLibraryDirectory(PROFILE_FILE, dir, sizeof dir);
    // ZwBesideLibrary: the answer the attach fixed, when it has fixed one.
    char profile[ZW_NAME_MAX];
    return RegionNameOf(dir, dirLen, ZwBesideLibrary(PROFILE_FILE, profile, sizeof profile) > 0,
                        name);
}
