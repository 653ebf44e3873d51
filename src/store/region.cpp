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

uint32_t CfgModuleDirectory(char *buf, uint32_t size)
{
    if (buf == nullptr || size == 0)
        return 0;
    buf[0] = '\0';
    // The directory the library takes as its own, within the one limit of "beside the
    // library" (on the directory alone, whatever the library file's name, counted in
    // the platform's path characters), in the form the API log directory has; none
    // when it cannot be said in that form or leaves no room for the log file.
    char name[ZW_NAME_MAX];
    const uint32_t nameLen = ZwLibraryDirectory(PROFILE_FILE, name, sizeof name);
    if (nameLen == 0 || ZwNameChars(name, nameLen) > ZW_BESIDE_DIR_MAX)
        return 0;
    const uint32_t len = ZwPathFromName(name, buf, size);
    if (len == 0 || !ZwLogDirectoryFits(buf)) {
        buf[0] = '\0';
        return 0;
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
