// The lookups' device index and the other shortcuts of the load: every answer must be
// the one the plain walk of the table gives, whatever the table holds and after every
// change the library makes to it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "fixture.h"
#include "link/link.h"
#include "load/load.h"
#include "store/text.h"
#include "platform/profile.h"
#include "platform/profile_string.h"

namespace
{

std::string Machine(int m, const std::string &controller, const std::string &device)
{
    char section[16];
    std::snprintf(section, sizeof section, "[Machine%02x]\n", m);
    return section + ("Controller=" + controller + "\nDevice=" + device + "\n");
}

// prefix followed by n in decimal.
std::string Numbered(const char *prefix, int n)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%d", prefix, n);
    return buf;
}

int32_t Addr(uint32_t m)
{
    return static_cast<int32_t>(m << 24);
}

// The searches as the plain walk of the working table answers them.
int32_t WalkByName(const char *key)
{
    const CfgPtrSet &ws = g_Cfg.WorkSet;
    for (int32_t i = 0; i < *ws.DevCount; ++i) {
        const char *name = ws.DevTbl[i].DevName;
        const size_t len = std::strlen(key);
        if (len < sizeof ws.DevTbl[i].DevName && strnlen(name, 8) == len &&
            std::memcmp(name, key, len) == 0)
            return i;
    }
    return -1;
}

int32_t WalkByAddr(uint32_t masked, bool usable, int32_t lo, int32_t hi)
{
    const CfgPtrSet &ws = g_Cfg.WorkSet;
    for (int32_t i = 0; i < *ws.DevCount; ++i) {
        const DevEntry &d = ws.DevTbl[i];
        if (d.Address != masked)
            continue;
        if (usable && d.DeviceNo == 0)
            continue;
        if (!usable && (d.DeviceNo < lo || d.DeviceNo > hi))
            continue;
        return i;
    }
    return -1;
}

class IndexTest : public CfgFixture
{
  protected:
    // Every search by name and by address, for every key that can matter, against the
    // walk of the table.
    void ExpectAllAsWalked()
    {
        const char *names[] = {"M00", "M01",  "M02", "M0A", "M10", "MFF", "M7F", "MFE",
                               "M1",  "M001", "m01", "X01", "",    "MA",  "M0G"};
        for (const char *name : names) {
            char upper[8] = {};
            for (size_t i = 0; name[i] != '\0' && i < 7; ++i)
                upper[i] =
                    (name[i] >= 'a' && name[i] <= 'z') ? static_cast<char>(name[i] - 32) : name[i];
            EXPECT_EQ(zavSearchDevIdByName(name), WalkByName(upper)) << name;
            char c[40] = "keep";
            const int32_t i = WalkByName(upper);
            EXPECT_EQ(zavGetControllerByName(name, c), i >= 0 ? 1 : 0) << name;
        }
        for (uint32_t m = 0; m < 256; ++m) {
            const uint32_t masked = m << 24;
            const int32_t walked = WalkByAddr(masked, true, 0, 0);
            EXPECT_EQ(zavSearchDevIdByAddr(static_cast<int32_t>(masked | 0x123u)), walked) << m;
            char c[40];
            EXPECT_EQ(zavGetControllerByAddr(static_cast<int32_t>(masked), c), walked >= 0 ? 1 : 0);
            uint8_t ip[4] = {};
            int32_t port = 0;
            const int32_t tcp = WalkByAddr(masked, false, DEVNO_TCP_BASE, DEVNO_TCP_BASE + 255);
            EXPECT_EQ(zavGetTCPIPByAddr(static_cast<int32_t>(masked), ip, &port), tcp >= 0 ? 1 : 0)
                << m;
        }
    }
};

TEST_F(IndexTest, TablesOfAnyContentsAreSearchedAsWalked)
{
    // Names from a small alphabet (regular ones, lower case, other lengths, garbage
    // behind the terminator), addresses with and without low bits and duplicates,
    // usable and unusable numbers.
    std::string profile;
    for (int m = 1; m <= 40; ++m)
        profile += Machine(m, "WQ", "TCP");
    ASSERT_EQ(Attach(profile), 1);
    std::mt19937 rng(7);
    const char *const names[] = {"M01", "M02", "M0A", "MFF", "m01", "M1", "M001", "M0G"};
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        const int32_t count = static_cast<int32_t>(rng() % 41);
        Local().Header.DevCount = count;
        for (int32_t i = 0; i < count; ++i) {
            DevEntry &d = Dev(i);
            std::memset(d.DevName, 0, sizeof d.DevName);
            std::strcpy(d.DevName, names[rng() % 8]);
            if (rng() % 4 == 0)
                d.DevName[6] = 'z'; // behind the terminator: never compared
            const uint32_t m = rng() % 6 == 0 ? 0u : 1u + rng() % 12;
            d.Address = (m << 24) | (rng() % 5 == 0 ? 0x10u : 0u);
            const uint32_t kind = rng() % 4;
            d.DeviceNo = kind == 0 ? 0 : kind == 1 ? DEVNO_TCP_BASE + 1 : kind == 2 ? 4097 : 7;
        }
        CfgIndexStale(); // the table was written behind the library's back
        ExpectAllAsWalked();
    }
}

TEST_F(IndexTest, ChangesOfTheLibraryAreSeenAtOnce)
{
    // Machine 3 names a host that does not exist (DeviceNo 0); machine 5 a link type
    // that does not exist (DeviceNo 0).
    ASSERT_EQ(
        Attach(Machine(1, "WQ", "TCP") + Machine(3, "WQ", "TCP7") + Machine(5, "WQ", "MRXX1")), 1);
    ExpectAllAsWalked();
    EXPECT_EQ(zavSearchDevIdByAddr(Addr(3)), -1);

    const uint8_t ip[4] = {10, 0, 0, 3};
    ASSERT_EQ(zavSetTCPIPByAddr(Addr(3), ip, 80), 1);
    EXPECT_EQ(zavSearchDevIdByAddr(Addr(3)), 1);
    ExpectAllAsWalked();

    EXPECT_EQ(zavSearchDevIdByAddr(Addr(5)), -1);
    ASSERT_EQ(zavSetKavrelDataByAddr(Addr(5), "MREA1", 1, 2, 3, "10.0.0.5", 0), 1);
    EXPECT_EQ(zavSearchDevIdByAddr(Addr(5)), 2);
    ExpectAllAsWalked();

    // A machine registered at run time is found by name and address at once.
    EXPECT_EQ(zavSearchDevIdByName("M09"), -1);
    AddDeviceInfo info = {};
    info.Kind = ZAV_ADDKIND_TCP;
    std::strcpy(info.u.Tcp.IpText, "10.0.0.9");
    info.u.Tcp.Port = 8193;
    ASSERT_EQ(zavAddDeviceTbl(Addr(9), &info), 1);
    EXPECT_EQ(zavSearchDevIdByName("M09"), 3);
    EXPECT_EQ(zavSearchDevIdByAddr(Addr(9)), 3);
    ExpectAllAsWalked();

    // A refused registration leaves what it wrote outside the used table.
    info.u.Tcp.Port = 70000;
    EXPECT_EQ(zavAddDeviceTbl(Addr(0x20), &info), 0);
    EXPECT_EQ(zavSearchDevIdByName("M20"), -1);
    ExpectAllAsWalked();
}

TEST_F(IndexTest, ANewSnapshotWhereAnOldOneLayIsSearchedAfresh)
{
    // A later attach of this process, as a process that only copies what another one
    // loaded: its snapshot may lie where the old one lay, with as many machines.
    ASSERT_EQ(Attach(Machine(1, "WQ", "TCP") + Machine(2, "WQ", "TCP")), 1);
    EXPECT_EQ(zavSearchDevIdByName("M02"), 1);
    CfgMap loaded = Local();
    CfgEntry(nullptr, 0);
    FakeReset();
    FakeRegion &r = g_Fake.Named["MapFileCfg"];
    r.Bytes.assign(CFGMAP_SIZE, 0);
    r.Holders = 1;
    CfgMap &other = *reinterpret_cast<CfgMap *>(r.Bytes.data());
    other = loaded;
    SetAddrAndName(7, &other.DevTbl[0].Address, other.DevTbl[0].DevName);
    SetAddrAndName(8, &other.DevTbl[1].Address, other.DevTbl[1].DevName);
    ASSERT_EQ(Attach(""), 1);
    EXPECT_EQ(g_Fake.ProfileReads, 0); // it did not load
    EXPECT_EQ(zavSearchDevIdByName("M02"), -1);
    EXPECT_EQ(zavSearchDevIdByName("M08"), 1);
    EXPECT_EQ(zavSearchDevIdByAddr(Addr(7)), 0);
    ExpectAllAsWalked();

    // Tools point the working set at a region they filled themselves.
    SetAddrAndName(9, &Dev(0).Address, Dev(0).DevName);
    CfgPointSet(g_Cfg.WorkSet, g_Cfg.LocalMap);
    EXPECT_EQ(zavSearchDevIdByName("M09"), 0);
    EXPECT_EQ(zavSearchDevIdByAddr(Addr(7)), -1);
    ExpectAllAsWalked();
}

TEST_F(IndexTest, MachinesOfOneControllerTypeShareTheirChangeFiles)
{
    // Ten types, more than the load keeps; machines of the same type in turn.
    std::string profile;
    std::string chg = "[CHGAPIVL]\n", alarm = "[NC Alarm Message]\n", plc = "[PLC Message]\n",
                back = "[BACK GROUND]\n";
    for (int t = 0; t < 10; ++t) {
        const std::string type = Numbered("T", t);
        chg += type + "=" + Numbered("api", t) + "\n";
        alarm += type + "=" + Numbered("alarm", t) + "\n";
        if (t % 3 != 0)
            plc += type + "=" + Numbered("plc", t) + "\n";
        back += type + "=" + (t == 4 ? std::string("NOCHANGE") : Numbered("back", t)) + "\n";
    }
    for (int m = 1; m <= 30; ++m)
        profile += Machine(m, Numbered("T", m % 10), "COM1");
    ASSERT_EQ(Attach(profile + chg + alarm + plc + back), 1);
    ASSERT_EQ(Local().Header.DevCount, 30);
    for (int32_t i = 0; i < 30; ++i) {
        const int t = (i + 1) % 10;
        SCOPED_TRACE(i);
        const DevEntry &d = Dev(i);
        EXPECT_EQ(std::string(d.ChgFile[0]), Numbered("api", t));
        EXPECT_EQ(std::string(d.ChgFile[1]), Numbered("alarm", t));
        EXPECT_EQ(std::string(d.ChgFile[2]), t % 3 != 0 ? Numbered("plc", t) : "");
        EXPECT_EQ(std::string(d.ChgFile[3]), t == 4 ? "" : Numbered("back", t));
        for (const char *file : {d.ChgFile[0], d.ChgFile[1], d.ChgFile[2], d.ChgFile[3]}) {
            const size_t len = std::strlen(file);
            for (size_t b = len; b < CHGFILE_LEN; ++b)
                ASSERT_EQ(file[b], '\0'); // zero-padded as a read leaves it
        }
    }
}

TEST_F(IndexTest, NamesAndSectionsOfAnyMachineNumber)
{
    const struct {
        uint16_t No;
        const char *Name;
        const char *Section;
    } cases[] = {{1, "M01", "Machine01"},       {0x0A, "M0A", "Machine0a"},
                 {0xFF, "MFF", "Machineff"},    {0x100, "M100", "Machine100"},
                 {0xABC, "MABC", "Machineabc"}, {0xFFFF, "MFFFF", "Machineffff"},
                 {0, "M00", "Machine00"}};
    for (const auto &c : cases) {
        uint32_t address = 0;
        char name[8];
        std::memset(name, '#', sizeof name);
        EXPECT_EQ(SetAddrAndName(c.No, &address, name), 1);
        EXPECT_EQ(address, static_cast<uint32_t>(c.No) << 24);
        EXPECT_STREQ(name, c.Name);
        char controller[40], device[40], section[40];
        ReadMachineSection(c.No, controller, device, section);
        EXPECT_STREQ(section, c.Section);
    }
}

TEST_F(IndexTest, TcpHostsAreFoundByTheirWholeName)
{
    ASSERT_EQ(Attach(Machine(1, "WQ", "TCP")), 1);
    HostEntry &h = Host(1);
    Local().Header.HostCount = 2;
    const struct {
        const char Name[8];
        const char *Device;
        int32_t No;
    } cases[] = {
        {{'T', 'C', 'P', '1', '2', '3', '4', '\0'}, "TCP1234", 49},
        {{'T', 'C', 'P', '1', '2', '3', '4', '5'}, "TCP1234", 0}, // unterminated field
        {{'T', 'C', 'P', '1', '2', '3', '4', '5'}, "TCP12345", 0},
        {{'T', 'C', 'P', '1', '\0', 'x', 'y', 'z'}, "TCP1", 49}, // bytes behind the end
        {{'T', 'C', 'P', '1', '\0', 0, 0, 0}, "TCP12", 0},
        {{'T', 'C', 'P', '\0', 0, 0, 0, 0}, "TCP", 48}, // slot 0 comes first
    };
    for (const auto &c : cases) {
        std::memcpy(h.Name, c.Name, sizeof h.Name);
        CfgIndexStale(); // the table was written by hand
        EXPECT_EQ(ParseDeviceNo(c.Device), c.No) << c.Device;
    }
}

TEST_F(IndexTest, ALinkTakesTheTcpSlotWhoseNumberIsItsIndex)
{
    // Slot names of every form the number after "TCP" can take (whole 8-byte fields):
    // each is taken by link 5 exactly when its decimal value is 5.
    struct Field {
        char Bytes[8];
    };
    const Field names[] = {
        {"TCP5"},
        {"TCP05"},
        {"TCP 5"},
        {"TCP+5"},
        {"TCP5x"},
        {"TCP55"},
        {{'T', 'C', 'P', '-', '0', '0', '0', '5'}},
        {"TCPx5"},
        {"TCP"},
        {"TCP6"},
        {"TCQ5"},
        {"TCP\t5"},
        {{'T', 'C', 'P', '0', '0', '0', '0', '5'}},
        {{'T', 'C', 'P', '5', '0', '0', '0', '0'}},
        {{'T', 'C', 'P', '5', '\0', 'z', 'z', 'z'}},
    };
    for (const Field &f : names) {
        char copy[9] = {};
        std::memcpy(copy, f.Bytes, 8);
        SCOPED_TRACE(copy);
        FakeReset();
        ASSERT_EQ(Attach(""), 1);
        std::memcpy(Host(1).Name, f.Bytes, 8);
        Local().Header.HostCount = 2;
        const bool takes = std::memcmp(copy, "TCP", 3) == 0 && DecimalValue(copy + 3) == 5;
        EXPECT_EQ(RegisterLinkHost("MREA5"), DEVNO_MR_BASE + (takes ? 1 : 2));
        CfgEntry(nullptr, 0);
    }
}

// --- holds of the profile ---

TEST(ProfileHolds, HoldsNestAndBelongToTheirThread)
{
    EXPECT_FALSE(ProfileHeld());
    {
        ProfileHoldGuard outer;
        EXPECT_TRUE(ProfileHeld());
        {
            ProfileHoldGuard inner;
            EXPECT_TRUE(ProfileHeld());
        }
        EXPECT_TRUE(ProfileHeld()); // the outermost hold counts
    }
    EXPECT_FALSE(ProfileHeld());
    ProfileRelease(); // not held: nothing to let go
    EXPECT_FALSE(ProfileHeld());
}

TEST(ProfileHolds, AnotherThreadNeitherWaitsForAHoldNorSeesIt)
{
    std::atomic<int> stage{0};
    bool seenOutside = true;
    bool seenInside = false;
    ProfileHoldGuard hold;
    std::thread other([&] {
        seenOutside = ProfileHeld();
        ProfileHoldGuard mine; // taken while the main thread holds
        seenInside = ProfileHeld();
        stage = 1;
    });
    other.join(); // would never return if the other thread's hold waited for this one
    EXPECT_EQ(stage.load(), 1);
    EXPECT_FALSE(seenOutside);
    EXPECT_TRUE(seenInside);
    EXPECT_TRUE(ProfileHeld());
}

// --- the packed key table ---

TEST(ProfileKeyTable, KeysTooLongToPackKeepTheirFullRecord)
{
    const std::string gap(300, ' ');
    const std::string longName(300, 'n');
    const std::string longValue(70000, 'v');
    Profile p;
    ProfileParse(p,
                 "[s]\nshort=1\nk=" + gap + "v\n" + longName + "=2\nbig=" + longValue + "\nflag\n");
    ASSERT_EQ(p.Keys.size(), 5u);
    const ProfileKey gapKey = p.Keys[1];
    EXPECT_EQ(ProfileField(p, gapKey.ValueOff, gapKey.ValueLen), "v");
    EXPECT_EQ(gapKey.Line, 3u);
    EXPECT_EQ(p.Keys[2].NameLen, 300u);
    EXPECT_EQ(p.Keys[3].ValueLen, 70000u);
    EXPECT_EQ(p.Keys[4].HasValue, 0u);
    char buf[8];
    EXPECT_EQ(ProfileGetString(p, "s", "k", "d", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "v");
    EXPECT_EQ(ProfileGetInt(p, "s", longName.c_str(), 0), 2);
    EXPECT_EQ(ProfileGetInt(p, "s", "short", 0), 1);
    size_t n = 0;
    for (const ProfileKey &k : p.Keys)
        n += k.Line > 0 ? 1 : 0;
    EXPECT_EQ(n, 5u);
}

TEST(ProfileKeyTable, ManyKeysOfOneSectionAreFoundThroughTheIndex)
{
    // More keys than a section is searched through in turn; duplicates and case.
    std::string text = "[big]\n";
    for (int k = 0; k < 500; ++k)
        text += Numbered("Key", k) + "=" + Numbered("", k) + "\n";
    text += "KEY7=dup\n[other]\nKey7=77\n[BIG]\nKey1=later\n";
    Profile p;
    ProfileParse(p, text);
    for (int k = 0; k < 500; k += 37)
        EXPECT_EQ(ProfileGetInt(p, "big", Numbered("key", k).c_str(), -1), k);
    EXPECT_EQ(ProfileGetInt(p, "BIG", "KEY7", -1), 7);
    EXPECT_EQ(ProfileGetInt(p, "big", "Key500", -1), -1);
    EXPECT_EQ(ProfileGetInt(p, "other", "key7", -1), 77);
    EXPECT_EQ(ProfileFindKey(p, "big", "key499"), 499);
}

} // namespace
