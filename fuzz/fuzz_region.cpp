// A shared region of foreign contents (a crashed or hostile writer): a later process
// attaches to it on the fake platform.  A header out of range must fail the attach,
// and then every function refuses; a header in range is copied, and every exported
// function, called with arbitrary arguments, must keep to its buffers whatever the
// tables hold.
//
// Input: a mode byte, the header, how the tables are made (a loaded region with bytes
// changed, random bytes, or a loaded region with every text unterminated), then calls.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "api_calls.h"
#include "fake_platform.h"
#include "store/attach.h"
#include "store/cfgstate.h"

namespace
{

const char kTarget[] = "fuzz_region";

const char kProfile[] = "[HOSTS]\nTCP1=10.0.0.1,8001\nMREA1=0,255,2,192.168.1.10,0\n"
                        "[Machine01]\nController=WQ\nDevice=TCP1\n"
                        "[Machine02]\nController=V2C\nDevice=COM2\n"
                        "[Machine04]\nController=WQ\nDevice=MREA1\n"
                        "[Machine05]\nController=QTRB\nDevice=TCP\n"
                        "[CHGAPIVL]\nWQ=wq_api.chg\n[BACK GROUND]\nWQ=wq_back.bmp\n"
                        "[System]\nLogType=0\n";

std::vector<unsigned char> g_Loaded;

void Setup()
{
    FakeReset();
    FakeSetProfile(kProfile);
    if (CfgEntry(nullptr, 1) != 1)
        fuzzcalls::Fail(kTarget, "attach failed");
    const auto *shared = reinterpret_cast<const unsigned char *>(g_Cfg.SharedMap.load());
    g_Loaded.assign(shared, shared + CFGMAP_SIZE);
    CfgEntry(nullptr, 0);
    FakeReset();
}

uint32_t Next(uint32_t &s)
{
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

void Unterminate(std::vector<unsigned char> &r, uint8_t fill)
{
    auto *map = reinterpret_cast<CfgMap *>(r.data());
    for (DevEntry &d : map->DevTbl) {
        std::memset(d.Controller, fill, sizeof d.Controller);
        std::memset(d.DevName, fill, sizeof d.DevName);
        std::memset(d.ChgFile, fill, sizeof d.ChgFile);
        std::memset(d.Section, fill, sizeof d.Section);
    }
    std::memset(map->Sys.LogDir, fill, sizeof map->Sys.LogDir);
    for (HostEntry &h : map->HostsTbl)
        std::memset(h.Name, fill, sizeof h.Name);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        Setup();
        ready = true;
    }
    fuzzcalls::Bytes in(data, size);
    const uint8_t mode = in.U8();
    int32_t devCount = in.U8();
    if (in.U8() < 16)
        devCount = static_cast<int32_t>(in.U32());
    int32_t hostCount = static_cast<int32_t>(in.U8()) + 1;
    if (in.U8() < 16)
        hostCount = static_cast<int32_t>(in.U32());
    int32_t readyWord = 1;
    if (in.U8() >= 240)
        readyWord = static_cast<int32_t>(in.U32());

    std::vector<unsigned char> region;
    switch (mode % 3) {
    case 0: {
        region = g_Loaded;
        const int changes = in.U8();
        for (int i = 0; i < changes; ++i) {
            const uint32_t at = in.U32() % CFGMAP_SIZE;
            region[at] = in.U8();
        }
        break;
    }
    case 1: {
        region.resize(CFGMAP_SIZE);
        uint32_t seed = in.U32() | 1u;
        for (unsigned char &b : region)
            b = static_cast<unsigned char>(Next(seed) >> 24);
        break;
    }
    default:
        region = g_Loaded;
        Unterminate(region, static_cast<uint8_t>(in.U8() | 1u));
        for (int i = 0; i < DEVTBL_MAX; ++i) {
            auto *map = reinterpret_cast<CfgMap *>(region.data());
            map->DevTbl[i].DeviceNo = static_cast<int32_t>(in.U32());
        }
        break;
    }
    auto *map = reinterpret_cast<CfgMap *>(region.data());
    map->Header.DevCount = devCount;
    map->Header.HostCount = hostCount;
    map->Header.Ready = readyWord;

    FakeReset();
    FakeSetProfile(kProfile);
    // Another process holds the region with these contents.
    FakeRegion &r = g_Fake.Named["MapFileCfg"];
    r.Bytes = region;
    r.Holders = 1;
    // When Ready is not 1, the loader has died (a takeover) or is alive (the wait runs
    // out; the fake clock makes that quick).
    const bool loaderGone = (mode & 0x80) != 0;
    g_Fake.LoaderGoneAtPoll = loaderGone ? 0 : -1;

    const int32_t attached = CfgEntry(nullptr, 1);
    const bool inRange =
        devCount >= 0 && devCount <= DEVTBL_MAX && hostCount >= 1 && hostCount <= HOSTSTBL_MAX;
    const bool expected = readyWord == 1 ? inRange : loaderGone;
    if ((attached == 1) != expected)
        fuzzcalls::Fail(kTarget, "attach gave " + std::to_string(attached) + " for DevCount " +
                                     std::to_string(devCount) + ", HostCount " +
                                     std::to_string(hostCount) + ", Ready " +
                                     std::to_string(readyWord));
    if (attached != 1) {
        if (CfgReady() || CfgHasView() || g_Cfg.SharedRegion != nullptr ||
            g_Cfg.SharedMap.load() != nullptr || g_Fake.PrivateMaps != 0)
            fuzzcalls::Fail(kTarget, "a failed attach kept something");
        char list[8] = "x";
        int32_t code = 0, no = 0;
        AddDeviceInfo info = {};
        info.Kind = ZAV_ADDKIND_LINK_DT;
        if (zavGetDevTbl(list) != 0 || list[0] != '\0' || zavSearchDevIdByName("M01") != -1 ||
            zavGetDeviceCode(0, &code, &no) != 0 || zavGetExclusiveTimeOut(0) != ZAV_NO_TIMEOUT ||
            zavAddDeviceTbl(0x01000000, &info) != 0 || zavIsAddDeviceByAddr(0x01000000) != 0)
            fuzzcalls::Fail(kTarget, "a function answered after a failed attach");
    }
    for (int calls = 0; calls < 48 && !in.Empty(); ++calls)
        fuzzcalls::Call(kTarget, in, false);

    CfgEntry(nullptr, 0);
    g_Cfg.Module = nullptr;
    FakeReset();
    return 0;
}
