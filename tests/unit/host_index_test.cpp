// The load's host index: the TCP hosts of the machines and the slots the links take
// over must be what the walk of the hosts table gives, for every profile.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fixture.h"
#include "link/link.h"
#include "load/hosts.h"
#include "load/load.h"
#include "profile_gen.h"
#include "store/text.h"
#include "zavcfg.h"

namespace
{

// A profile of random hosts, link entries and machines, with Device texts of every
// form that the TCP search and the link registration tell apart.
std::string RandomProfile(unsigned seed)
{
    std::mt19937 rng(seed);
    auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const char *const types[] = {"EA", "EB", "UD", "UA", "DT", "ZZ", "EF"};
    std::string s = "[HOSTS]\r\n";
    const int hostKeys = pick(4) == 0 ? 255 : pick(256);
    for (int n = 1; n <= 255; ++n) {
        if (hostKeys < 255 && pick(256) >= hostKeys)
            continue;
        s += "TCP" + std::to_string(n) + "=10." + std::to_string(pick(300)) + "." +
             std::to_string(n) + ".1";
        if (pick(2) != 0)
            s += "," + std::to_string(pick(70000));
        s += "\r\n";
    }
    if (pick(2) != 0)
        s += "TCP05=9.9.9.9\r\ntcp7=8.8.8.8,7\r\nTCP0=1.1.1.1\r\n";
    for (int k = 0; k < 40; ++k)
        s += std::string("MR") + types[pick(7)] + std::to_string(pick(260)) + "=" +
             std::to_string(pick(300)) + "," + std::to_string(pick(256)) + ",2,172.16." +
             std::to_string(pick(256)) + ".1," + std::to_string(pick(4)) + "\r\n";
    const int machines = 1 + pick(255);
    for (int m = 1; m <= machines; ++m) {
        if (pick(8) == 0)
            continue;
        char section[32];
        std::snprintf(section, sizeof section, "[Machine%02x]\r\n", m);
        s += section;
        s += "Controller=C" + std::to_string(pick(10)) + "\r\n";
        std::string device;
        switch (pick(14)) {
        case 0:
            device = "TCP";
            break;
        case 1:
            device = "TCP0";
            break;
        case 2:
            device = "TCP0" + std::to_string(pick(10));
            break;
        case 3:
            device = "TCP " + std::to_string(pick(10));
            break;
        case 4:
            device = "TCP" + std::to_string(pick(400));
            break;
        case 5:
            device = "TCP1234567";
            break;
        case 6:
            device = "TCP" + std::to_string(1 + pick(255));
            break;
        case 7:
            device = std::string("MR") + types[pick(7)] + std::to_string(pick(260));
            break;
        case 8:
            device = std::string("MR") + types[pick(7)] + "0" + std::to_string(pick(260));
            break;
        case 9:
            device = std::string("MR") + types[pick(7)];
            break;
        case 10:
            device = std::string("MR") + types[pick(3)] + std::to_string(1 + pick(255));
            break;
        case 11:
            device = "ISA" + std::to_string(pick(10));
            break;
        case 12:
            device = "COM" + std::to_string(pick(120));
            break;
        default:
            device = "TCP" + std::to_string(1 + pick(255)) + "x";
            break;
        }
        s += "Device=" + device + "\r\n";
    }
    return s;
}

class HostIndexTest : public CfgFixture
{
  protected:
    // Loads `profile` (through the index), then builds the hosts table again in a
    // region of its own with the index dropped, registers the machines of the profile
    // in the order of the load, and expects the same DeviceNo for every machine and
    // the same hosts table, byte for byte.
    void ExpectLoadAsWalked(const std::string &profile)
    {
        ASSERT_EQ(Attach(profile), 1);
        auto walked = std::make_unique<CfgMap>();
        std::memset(walked.get(), 0, sizeof(CfgMap));
        CfgPointSet(g_Cfg.WorkSet, walked.get());
        LoadHostsTable();
        CfgIndexStale();
        ASSERT_EQ(g_Cfg.HostIndex.Table, nullptr);
        int32_t devId = 0;
        for (uint16_t m = 1; m <= DEVTBL_MAX && devId < Shared().Header.DevCount; ++m) {
            char controller[MACHINE_TEXT_LEN], device[MACHINE_TEXT_LEN], section[MACHINE_TEXT_LEN];
            if (ReadMachineSection(m, controller, device, section) != 1)
                continue;
            int32_t no = ParseDeviceNo(device);
            if (StartsWith(device, "MR"))
                no = RegisterLinkHost(device);
            EXPECT_EQ(Shared().DevTbl[devId].DeviceNo, no) << "machine " << m << ": " << device;
            ++devId;
        }
        EXPECT_EQ(devId, Shared().Header.DevCount);
        EXPECT_EQ(walked->Header.HostCount, Shared().Header.HostCount);
        EXPECT_EQ(std::memcmp(walked->HostsTbl, Shared().HostsTbl, sizeof walked->HostsTbl), 0);
        CfgPointSet(g_Cfg.WorkSet, g_Cfg.LocalMap);
    }
};

TEST_F(HostIndexTest, GeneratedProfilesLoadAsWalked)
{
    for (int machines : {8, 64, 255}) {
        SCOPED_TRACE(machines);
        ExpectLoadAsWalked(MakeProfile(machines, "/tmp"));
        CfgEntry(nullptr, 0);
        FakeReset();
    }
}

TEST_F(HostIndexTest, RandomProfilesLoadAsWalked)
{
    for (unsigned seed = 0; seed < 150; ++seed) {
        SCOPED_TRACE(seed);
        ExpectLoadAsWalked(RandomProfile(seed));
        CfgEntry(nullptr, 0);
        FakeReset();
        if (HasFatalFailure() || HasNonfatalFailure())
            break;
    }
}

// The searches as the walk of the working table answers them: the first used slot whose
// Name is exactly `text`, and the first slot from 1 whose Name is "TCP" followed by a
// decimal value equal to `index`.
int32_t WalkNamed(const char *text)
{
    const CfgPtrSet &ws = g_Cfg.WorkSet;
    for (int32_t s = 0; s < CfgUsedHostSlots(ws); ++s) {
        if (FieldEquals(ws.HostsTbl[s].Name, text))
            return s;
    }
    return -1;
}

int32_t WalkTcpIndex(int32_t index)
{
    if (index < 1 || index > 255)
        return -1; // no hosts index
    const CfgPtrSet &ws = g_Cfg.WorkSet;
    for (int32_t s = 1; s < CfgUsedHostSlots(ws); ++s) {
        char name[9] = {};
        std::memcpy(name, ws.HostsTbl[s].Name, 8);
        if (std::strncmp(name, "TCP", 3) == 0 && DecimalValue(name + 3) == index)
            return s;
    }
    return -1;
}

TEST_F(HostIndexTest, SearchesAfterRunTimeChangesAreTheWalks)
{
    // Run-time registration gives slots names of any kind, on a table full or not; after
    // every change each search answers as the walk does.
    std::string profile = "[HOSTS]\n";
    for (int n = 1; n <= 250; n += 3)
        profile += "TCP" + std::to_string(n) + "=10.0.0." + std::to_string(n) + "\n";
    for (int m = 1; m <= 40; ++m) {
        char section[32];
        std::snprintf(section, sizeof section, "[Machine%02x]\n", m);
        profile += section + std::string("Controller=WQ\nDevice=") +
                   (m % 3 == 0 ? "MREA" + std::to_string(m) : "TCP" + std::to_string(m)) + "\n";
    }
    ASSERT_EQ(Attach(profile), 1);
    std::vector<std::string> texts = {"TCP",     "TCP0", "TCP05", "TCP 5", "TCP9x",
                                      "TCP1234", "MREA", "MRUB",  ""};
    for (int n = 1; n <= 260; ++n)
        texts.push_back("TCP" + std::to_string(n));
    const char *const names[] = {"TCP3",  "TCP03", "TCP",  "MREA", "TCP255",
                                 "TCP9x", "TCP 7", "tcp4", nullptr};
    std::mt19937 rng(7);
    for (int step = 0; step < 300; ++step) {
        SCOPED_TRACE(step);
        const int32_t addr = static_cast<int32_t>(static_cast<uint32_t>(1 + rng() % 40) << 24);
        const uint8_t ip[4] = {10, 1, static_cast<uint8_t>(rng() % 4), static_cast<uint8_t>(step)};
        if (rng() % 2 == 0)
            zavSetTCPIPByAddr(addr, ip, static_cast<int32_t>(rng() % 3));
        else
            zavSetKavrelDataByAddr(addr, names[rng() % 9], 1, 2, 3, "10.9.9.9",
                                   static_cast<uint8_t>(step));
        for (const std::string &t : texts)
            ASSERT_EQ(FindHostNamed(t.c_str()), WalkNamed(t.c_str())) << t;
        for (int32_t index = 0; index <= 256; ++index)
            ASSERT_EQ(FindTcpSlotOfIndex(index), WalkTcpIndex(index)) << index;
    }
    EXPECT_EQ(Local().Header.HostCount, HOSTSTBL_MAX) << "the table never filled up";
}

TEST_F(HostIndexTest, ANameOfAnyKindDropsTheIndex)
{
    ASSERT_EQ(Attach(""), 1);
    CfgPointSet(g_Cfg.WorkSet, g_Cfg.SharedMap.load());
    LoadHostsTable();
    ASSERT_EQ(g_Cfg.HostIndex.Table, Shared().HostsTbl);
    // A link name keeps the index; a slot given a "TCP" name, or filled by run-time
    // registration, drops it, and the search walks the table from then on.
    EXPECT_EQ(RegisterLinkHost("MREA9"), DEVNO_MR_BASE + 1);
    EXPECT_EQ(g_Cfg.HostIndex.Table, Shared().HostsTbl);
    NameHostSlot(1, "TCP9");
    EXPECT_EQ(g_Cfg.HostIndex.Table, nullptr);
    EXPECT_EQ(FindHostNamed("TCP9"), 1);
    EXPECT_EQ(FindTcpSlotOfIndex(9), 1);

    LoadHostsTable();
    ASSERT_EQ(g_Cfg.HostIndex.Table, Shared().HostsTbl);
    const uint8_t ip[4] = {10, 0, 0, 1};
    EXPECT_EQ(FindOrAddHost(ip, 80, "TCP3"), 1);
    EXPECT_EQ(g_Cfg.HostIndex.Table, nullptr);
    EXPECT_EQ(FindHostNamed("TCP3"), 1);
    EXPECT_EQ(FindTcpSlotOfIndex(3), 1);
    CfgPointSet(g_Cfg.WorkSet, g_Cfg.LocalMap);
}

} // namespace
