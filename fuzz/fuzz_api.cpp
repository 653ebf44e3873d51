// The exported functions called with arbitrary arguments on a loaded snapshot (fake
// platform), the invariants of the snapshot checked after every call, and the shared
// region unchanged at the end.
//
// The first input byte picks one of three loaded configurations: a small one with a
// machine of every kind, a full device table with a full hosts table, and a half-full
// device table with a full hosts table (registrations then reuse host slots).  Each is
// loaded once; every input starts from a fresh copy of it.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "api_calls.h"
#include "fake_platform.h"
#include "checks.h"
#include "store/attach.h"
#include "store/cfgstate.h"

namespace
{

const char kTarget[] = "fuzz_api";

const char kSmall[] = "[HOSTS]\n"
                      "TCP1=10.0.0.1,8001\n"
                      "TCP2=10.0.0.2\n"
                      "TCP7=172.16.0.7,70000\n"
                      "MREA1=0,255,2,192.168.1.10,0\n"
                      "MRUA2=1,2,3,,1\n"
                      "MREB3=9,9,9,10.9.9.9,2\n"
                      "[Machine01]\nController=WQ\nDevice=TCP1\nCacheEnable=1\nCacheCount=100\n"
                      "CacheCancelUnit=10\nExclusiveTimeOut=700\nCommConfirmTimeOut=30\n"
                      "PD_Preference=DISK\nPD_Time_out=45\nPD_SubCheck=1\n"
                      "[Machine02]\nController=V2C\nDevice=COM2\n"
                      "[Machine03]\nController=QTRA\nDevice=ISA3\n"
                      "[Machine04]\nController=WQ\nDevice=MREA1\n"
                      "[Machine05]\nController=V3WQ\nDevice=TCP2\n"
                      "[Machine06]\nController=QTRB\nDevice=MRUA2\n"
                      "[Machine07]\nController=V4WQ\nDevice=PCIF\n"
                      "[Machine08]\nController=WQ\nDevice=PCCD\n"
                      "[Machine09]\nController=WQ\nDevice=MREB3\n"
                      "[Machine0a]\nController=WQ\nDevice=TCP\n"
                      "[Machine0b]\nController=V2C\nDevice=TCP9\n"
                      "[Machine0c]\nController=V2C\nDevice=SERIAL\n"
                      "[Machinefe]\nController=QTRA\nDevice=TCP7\n"
                      "[CHGAPIVL]\nWQ=wq_api.chg\nV2C=v2c_api.chg\n"
                      "[NC Alarm Message]\nWQ=wq_alarm.msg\n"
                      "[PLC Message]\nV3WQ=v3_plc.msg\nQTRA=NOCHANGE\n"
                      "[BACK GROUND]\nWQ=wq_back.bmp\n"
                      "QTRB=a_background_file_name_that_is_far_too_long_for_its_block.bmp\n"
                      "[System]\nYearFormat=1900\nEnablePeekWM=1\nEnableRemoteMode=1\n"
                      "ConnectingTimeOut=7\nLogType=1\nLogDir=/var/log/zav\n"
                      "[Locale]\nLanguage=GERMAN\n";

// Machines `first`..`last`; machine m reaches host TCPm (every host defined), or a
// link, a port or a card for every seventh, fifth and third machine.
std::string Large(int first, int last)
{
    std::string t = "[HOSTS]\n";
    for (int h = 1; h <= 255; ++h)
        t += "TCP" + std::to_string(h) + "=10.1." + std::to_string(h) + ".1," +
             std::to_string(1000 + h) + "\n";
    t += "MREC4=1,2,3,192.168.4.4,1\n";
    for (int m = first; m <= last; ++m) {
        char section[24];
        std::snprintf(section, sizeof section, "[Machine%02x]\n", m);
        t += section;
        t += "Controller=WQ\n";
        if (m % 7 == 0)
            t += "Device=MREC4\n";
        else if (m % 5 == 0)
            t += "Device=COM" + std::to_string(m % 99 + 1) + "\n";
        else if (m % 3 == 0)
            t += "Device=ISA" + std::to_string(m % 8 + 1) + "\n";
        else
            t += "Device=TCP" + std::to_string(m) + "\n";
    }
    t += "[CHGAPIVL]\nWQ=wq_api.chg\n[System]\nLogType=0\n";
    return t;
}

struct Image {
    std::string Profile;
    std::vector<unsigned char> Shared;
    std::vector<unsigned char> Local;
};

Image g_Images[3];

void Setup()
{
    g_Images[0].Profile = kSmall;
    g_Images[1].Profile = Large(1, 255);
    g_Images[2].Profile = Large(1, 128);
    for (Image &img : g_Images) {
        FakeReset();
        g_Fake.Directories = {"/var/log/zav", "/tmp/zav"};
        g_Fake.Files = {"/opt/zav/lib/zavcfg.ini"};
        FakeSetProfile(img.Profile);
        if (CfgEntry(nullptr, 1) != 1)
            fuzzcalls::Fail(kTarget, "attach failed");
        const std::string why = CheckRegion(*g_Cfg.LocalMap, true);
        if (!why.empty())
            fuzzcalls::Fail(kTarget, "loaded configuration: " + why);
        const auto *shared = reinterpret_cast<const unsigned char *>(g_Cfg.SharedMap.load());
        const auto *local = reinterpret_cast<const unsigned char *>(g_Cfg.LocalMap);
        img.Shared.assign(shared, shared + CFGMAP_SIZE);
        img.Local.assign(local, local + CFGMAP_SIZE);
        if (&img != &g_Images[2])
            CfgEntry(nullptr, 0);
    }
    // Stays attached; each input copies the image it uses into both regions.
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
    const Image &img = g_Images[in.U8() % 3];
    FakeSetProfile(img.Profile);
    std::memcpy(g_Cfg.SharedMap.load(), img.Shared.data(), CFGMAP_SIZE);
    std::memcpy(g_Cfg.LocalMap, img.Local.data(), CFGMAP_SIZE);
    // The machines loaded, as the attach of this image would have left them.
    g_Cfg.LoadedCount = g_Cfg.LocalMap->Header.DevCount;
    CfgIndexStale();
    g_Fake.Calls.clear();
    g_Fake.Messages.clear();
    g_Fake.Captions.clear();
    g_Fake.Languages.clear();

    for (int calls = 0; calls < 64 && !in.Empty(); ++calls) {
        fuzzcalls::Call(kTarget, in, true);
        const std::string why = CheckRegion(*g_Cfg.LocalMap, false);
        if (!why.empty())
            fuzzcalls::Fail(kTarget, "snapshot after call " + std::to_string(calls) + ": " + why);
    }
    if (std::memcmp(g_Cfg.SharedMap.load(), img.Shared.data(), CFGMAP_SIZE) != 0)
        fuzzcalls::Fail(kTarget, "the shared region was written");
    if (g_Fake.MemBlocksLive != 0)
        fuzzcalls::Fail(kTarget, "a memory block was not freed");
    return 0;
}
