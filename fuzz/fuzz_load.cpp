// The whole load on an arbitrary profile, on the fake platform: attach as the first
// process, check the invariants of the loaded region and of the snapshot, detach.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fake_platform.h"
#include "checks.h"
#include "store/attach.h"
#include "store/cfgstate.h"

namespace
{

[[noreturn]] void Fail(const std::string &what)
{
    __builtin_printf("fuzz_load: %s\n", what.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FakeReset();
    // A few directories the profile may name as its LogDir.
    g_Fake.Directories = {"/var/log/zav", "C:\\LOG", "/opt/zav/lib/"};
    FakeSetProfile(std::string(reinterpret_cast<const char *>(data), size));

    if (CfgEntry(nullptr, 1) != 1)
        Fail("the first attach failed");
    if (!CfgReady())
        Fail("attached but not ready");
    const std::string shared = CheckRegion(*g_Cfg.SharedMap.load(), true);
    if (!shared.empty())
        Fail("loaded region: " + shared);
    if (std::memcmp(g_Cfg.SharedMap.load(), g_Cfg.LocalMap, CFGMAP_SIZE) != 0)
        Fail("the snapshot differs from the loaded region");
    const SysInfo &s = g_Cfg.LocalMap->Sys;
    if (s.LogDir[0] == '\0')
        Fail("no API log directory after the load");
    if (g_Fake.LogStarts < g_Fake.LogStops || g_Fake.LogStarts > g_Fake.LogStops + 1)
        Fail("API log starts and stops do not pair");
    if ((g_Fake.LogStarts > g_Fake.LogStops) != (s.LogType == 1))
        Fail("API log left running with LogType " + std::to_string(s.LogType));

    CfgEntry(nullptr, 0);
    if (g_Cfg.SharedMap.load() != nullptr || g_Cfg.LocalMap != nullptr || CfgReady() ||
        g_Fake.PrivateMaps != 0)
        Fail("detach left something behind");
    g_Cfg.Module = nullptr;
    FakeReset();
    return 0;
}
