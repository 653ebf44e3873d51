// The configuration load: machine sections, Device forms, value corrections, change
// files and zavGetConfigData.
#include <cstdio>
#include <cstring>
#include <string>

#include "fixture.h"
#include "load/load.h"

namespace
{

// Builds one profile section. An empty controller or device leaves its key line out altogether, so
// a test can tell a missing key from a key whose text is NONE. The extra text lands in the same
// section unless it opens a new one, and it must bring its own line ends. The section number is
// two lower-case hex digits: machine 16 gives [Machine10] and machine 10 gives [Machine0a].
std::string Machine(int m, const std::string &controller, const std::string &device,
                    const std::string &extra = "")
{
    char section[16];
    std::snprintf(section, sizeof section, "Machine%02x", m);
    std::string s = "[" + std::string(section) + "]\n";
    if (!controller.empty())
        s += "Controller=" + controller + "\n";
    if (!device.empty())
        s += "Device=" + device + "\n";
    return s + extra;
}

using LoadTest = CfgFixture;

TEST_F(LoadTest, MachinesArePackedInAscendingOrder)
{
    // Machine 16 stands first in the text, so finding machine 3 at index 0 shows that the order
    // comes from the machine number. The numbers between them leave no empty records.
    ASSERT_EQ(Attach(Machine(0x10, "WQ", "COM2") + Machine(3, "QTRA", "ISA3")), 1);
    ASSERT_EQ(Local().Header.DevCount, 2);
    const DevEntry &m3 = Dev(0);
    EXPECT_EQ(m3.Address, 0x03000000u);
    EXPECT_STREQ(m3.DevName, "M03");
    EXPECT_STREQ(m3.Section, "Machine03");
    EXPECT_STREQ(m3.Controller, "QTRA");
    EXPECT_EQ(m3.DeviceCode, DEVCODE_CARD);
    EXPECT_EQ(m3.DeviceNo, 3);
    const DevEntry &m16 = Dev(1);
    EXPECT_EQ(m16.Address, 0x10000000u);
    EXPECT_STREQ(m16.DevName, "M10");
    EXPECT_STREQ(m16.Section, "Machine10");
    EXPECT_EQ(m16.DeviceCode, DEVCODE_COM);
    EXPECT_EQ(m16.DeviceNo, 2);
    // Fields are zero-padded and the unused records of the shared region all zero.
    EXPECT_TRUE(AllZero(m3.DevName + 3, 5));
    EXPECT_TRUE(AllZero(&Shared().DevTbl[2], sizeof(DevEntry) * (DEVTBL_MAX - 2)));
}

TEST_F(LoadTest, NamesOfMachines10And255)
{
    // The hex digits differ in case by field: DevName has them in upper case, Section in lower
    // case as in the profile.
    ASSERT_EQ(Attach(Machine(10, "WQ", "ISA1") + Machine(255, "WQ", "ISA2")), 1);
    EXPECT_EQ(Dev(0).Address, 0x0A000000u);
    EXPECT_STREQ(Dev(0).DevName, "M0A");
    EXPECT_STREQ(Dev(0).Section, "Machine0a");
    EXPECT_EQ(Dev(1).Address, 0xFF000000u);
    EXPECT_STREQ(Dev(1).DevName, "MFF");
    EXPECT_STREQ(Dev(1).Section, "Machineff");
}

TEST_F(LoadTest, AMachineNeedsBothControllerAndDevice)
{
    // Machines 1 and 3 lack a key and machines 2 and 4 have the text NONE, which counts as
    // missing. Only machine 5 is left, and it moves up to index 0.
    ASSERT_EQ(Attach(Machine(1, "", "ISA1") + Machine(2, "NONE", "ISA1") + Machine(3, "WQ", "") +
                     Machine(4, "WQ", "NONE") + Machine(5, "WQ", "ISA5")),
              1);
    ASSERT_EQ(Local().Header.DevCount, 1);
    EXPECT_STREQ(Dev(0).DevName, "M05");
}

TEST_F(LoadTest, AMissingProfileGivesAnEmptyTable)
{
    // The entry call still succeeds without a profile; the result is a table with no machines, not
    // a failed attach.
    g_Fake.ProfileMissing = true;
    ASSERT_EQ(CfgEntry(nullptr, 1), 1);
    EXPECT_EQ(Local().Header.DevCount, 0);
    EXPECT_TRUE(AllZero(Local().DevTbl, sizeof Local().DevTbl));
}

// One Device text with the code and number expected from it. Code 0 stands for an unknown prefix,
// and No 0 for a known prefix without a usable number, except that ISA0 and COM0 also give 0.
struct DeviceCase {
    const char *Device;
    int32_t Code;
    int32_t No;
};

TEST_F(LoadTest, DeviceTextForms)
{
    // ISA takes one digit from 1 to 8 and ignores what follows, so ISA12 gives 1. PCI adds one
    // upper-case hex digit to 16: PCIA is 16 + 10 = 26. The characters ':' and '@' are the direct
    // neighbours of '9' and 'A' and catch a range that is one too wide. COM takes one or two
    // digits and nothing more, so COM05 is 5 but COM099 is 0. TCP1 gives 0 because this profile
    // has no [HOSTS] section to find it in.
    const DeviceCase cases[] = {
        {"ISA1", 1, 1},   {"ISA3", 1, 3},   {"ISA8", 1, 8},   {"ISA0", 1, 0},   {"ISA9", 1, 0},
        {"ISA", 1, 0},    {"ISA12", 1, 1},  {"PCI0", 1, 16},  {"PCI9", 1, 25},  {"PCIA", 1, 26},
        {"PCIF", 1, 31},  {"PCIa", 1, 0},   {"PCIG", 1, 0},   {"PCI:", 1, 0},   {"PCI@", 1, 0},
        {"PCI", 1, 0},    {"PCCD", 1, 32},  {"PCCD7", 1, 32}, {"COM1", 2, 1},   {"COM9", 2, 9},
        {"COM12", 2, 12}, {"COM99", 2, 99}, {"COM05", 2, 5},  {"COM0", 2, 0},   {"COM", 2, 0},
        {"COM100", 2, 0}, {"COMA", 2, 0},   {"COM1x", 2, 0},  {"COM001", 2, 0}, {"COM099", 2, 0},
        {"TCP", 3, 48},   {"TCP1", 3, 0},   {"isa1", 0, 0},   {"XYZ", 0, 0},    {"Isa1", 0, 0},
        {"MRZZ1", 4, 0},
    };
    std::string profile;
    int m = 1;
    // Case i becomes machine i + 1, and since the table is sorted by machine, its record is
    // Dev(i). After the loop m is one past the last machine.
    for (const DeviceCase &c : cases)
        profile += Machine(m++, "WQ", c.Device);
    ASSERT_EQ(Attach(profile), 1);
    // Even the texts with an unknown prefix get a record; only a missing or NONE Device drops a
    // machine.
    ASSERT_EQ(Local().Header.DevCount, m - 1);
    for (int i = 0; i < m - 1; ++i) {
        SCOPED_TRACE(cases[i].Device);
        EXPECT_EQ(Dev(i).DeviceCode, cases[i].Code);
        EXPECT_EQ(Dev(i).DeviceNo, cases[i].No);
    }
}

TEST_F(LoadTest, ParsersAgreeWithTheLoad)
{
    // ParseCardNo keeps two outcomes apart: -1 for a text that is no card at all, 0 for a card
    // without a valid number.
    EXPECT_EQ(ParseCardNo("COM1"), -1);
    EXPECT_EQ(ParseCardNo(""), -1);
    EXPECT_EQ(ParseCardNo("ISA0"), 0);
    EXPECT_EQ(ParseDeviceCode(""), DEVCODE_NONE);
    EXPECT_EQ(ParseDeviceCode("MR"), DEVCODE_MR);
    // The digit of a link name is not its DeviceNo, so the text alone yields 0.
    EXPECT_EQ(ParseDeviceNo("MREA1"), 0);
}

// Keys holds whole lines for the machine section; the numbers are the values expected in the
// record after correction. The first case, with no keys, shows the defaults.
struct ValueCase {
    const char *Keys;
    int32_t Enable, Count, Cancel, Exclusive, Confirm;
};

TEST_F(LoadTest, CacheAndTimeoutValuesAreCorrected)
{
    // A count of 0 becomes 256, and a cancel unit of 0 or above the count becomes 20. The negative
    // rows fit an unsigned comparison: -1 is far above 256 and is replaced, while -2 is below a
    // count of -1 and stays. ExclusiveTimeOut is kept from 0 to 5000 and CommConfirmTimeOut from 5
    // to 250, otherwise they fall back to 600 and 5.
    const ValueCase cases[] = {
        {"", 0, 256, 20, 600, 5},
        {"CacheEnable=1\nCacheCount=0\n", 1, 256, 20, 600, 5},
        {"CacheCount=10\n", 0, 10, 20, 600, 5}, // 20 is not compared again
        {"CacheCancelUnit=300\n", 0, 256, 20, 600, 5},
        {"CacheCancelUnit=256\n", 0, 256, 256, 600, 5},
        {"CacheCancelUnit=0\n", 0, 256, 20, 600, 5},
        {"CacheCount=-1\nCacheCancelUnit=-2\n", 0, -1, -2, 600, 5},
        {"CacheCancelUnit=-1\n", 0, 256, 20, 600, 5},
        {"ExclusiveTimeOut=5000\n", 0, 256, 20, 5000, 5},
        {"ExclusiveTimeOut=5001\n", 0, 256, 20, 600, 5},
        {"ExclusiveTimeOut=-1\n", 0, 256, 20, 600, 5},
        {"ExclusiveTimeOut=0\n", 0, 256, 20, 0, 5},
        {"CommConfirmTimeOut=4\n", 0, 256, 20, 600, 5},
        {"CommConfirmTimeOut=251\n", 0, 256, 20, 600, 5},
        {"CommConfirmTimeOut=-5\n", 0, 256, 20, 600, 5},
        {"CommConfirmTimeOut=250\n", 0, 256, 20, 600, 250},
        {"CommConfirmTimeOut=5\n", 0, 256, 20, 600, 5},
    };
    for (const ValueCase &c : cases) {
        SCOPED_TRACE(c.Keys);
        // The framework has already run SetUp once and will run TearDown at the end, so tearing
        // down first keeps the pairs matched and gives each case a fresh attach.
        TearDown();
        SetUp();
        // The device must not be a link: link machines get fixed cache values whatever the keys
        // say.
        ASSERT_EQ(Attach(Machine(1, "WQ", "TCP", c.Keys)), 1);
        EXPECT_EQ(Dev(0).CacheEnable, c.Enable);
        EXPECT_EQ(Dev(0).CacheCount, c.Count);
        EXPECT_EQ(Dev(0).CacheCancelUnit, c.Cancel);
        EXPECT_EQ(Dev(0).ExclusiveTimeOut, c.Exclusive);
        EXPECT_EQ(Dev(0).CommConfirmTimeOut, c.Confirm);
    }
}

TEST_F(LoadTest, ChangeFilesFollowTheControllerType)
{
    ASSERT_EQ(Attach(Machine(1, "WQ", "ISA1") + Machine(2, "V2C", "ISA2") +
                     "[CHGAPIVL]\nWQ=wq.api\nV2C=NOCHANGE\n"
                     "[NC Alarm Message]\nWQ=wq.alm\n"
                     "[PLC Message]\nV2C=v2c.plc\n"
                     "[BACK GROUND]\nwq=bg.bmp\n"),
              1);
    // The index in ChgFile follows the section: 0 CHGAPIVL, 1 NC Alarm Message, 2 PLC Message, 3
    // BACK GROUND.
    EXPECT_STREQ(Dev(0).ChgFile[0], "wq.api");
    EXPECT_STREQ(Dev(0).ChgFile[1], "wq.alm");
    EXPECT_STREQ(Dev(0).ChgFile[2], "");
    EXPECT_TRUE(AllZero(Dev(0).ChgFile[2], CHGFILE_LEN)); // no "OCHANGE" behind the NUL
    EXPECT_STREQ(Dev(0).ChgFile[3], "bg.bmp");            // keys are found without case
    // The text NOCHANGE is stored as an empty name, the same as a key that is not there.
    EXPECT_STREQ(Dev(1).ChgFile[0], "");
    EXPECT_STREQ(Dev(1).ChgFile[2], "v2c.plc");

    char file[CHGFILE_LEN];
    std::strcpy(file, "junk");
    // A type without a key returns 0 and clears the whole buffer, so the old text does not survive
    // a miss.
    EXPECT_EQ(ReadChgFile("CHGAPIVL", "QTRB", file), 0);
    EXPECT_TRUE(AllZero(file, sizeof file));
    EXPECT_EQ(ReadChgFile("CHGAPIVL", "WQ", file), 1);
    EXPECT_STREQ(file, "wq.api");
}

TEST_F(LoadTest, TypesThatShareAPrefixKeepTheirOwnChangeFiles)
{
    // Real controller types share beginnings; a machine of each, twice in turn, so
    // that every later machine finds an earlier one whose type begins like its own.
    const char *const types[] = {"QTRA", "QTRB", "V3WQ", "V4WQ", "WQ", "WQX"};
    std::string profile, chg = "[CHGAPIVL]\n", back = "[BACK GROUND]\n";
    for (const char *t : types) {
        chg += std::string(t) + "=" + t + ".api\n";
        back += std::string(t) + "=" + t + ".bmp\n";
    }
    int m = 1;
    for (int round = 0; round < 2; ++round) {
        for (const char *t : types)
            profile += Machine(m++, t, "COM1");
    }
    ASSERT_EQ(Attach(profile + chg + back), 1);
    ASSERT_EQ(Local().Header.DevCount, m - 1);
    for (int i = 0; i < m - 1; ++i) {
        // The 6 is the length of types and must change with it. Index 6 is machine 7, the second
        // QTRA; a lookup by prefix could give WQX the file of WQ.
        const std::string type = types[i % 6];
        SCOPED_TRACE(type);
        EXPECT_EQ(std::string(Dev(i).Controller), type);
        EXPECT_EQ(std::string(Dev(i).ChgFile[0]), type + ".api");
        EXPECT_EQ(std::string(Dev(i).ChgFile[3]), type + ".bmp");
    }
}

TEST_F(LoadTest, LongTextsAreCutToTheirFields)
{
    const std::string longController(60, 'C');
    const std::string longFile(300, 'f');
    // The key has 39 characters because the change file is looked up by the controller name after
    // it was cut, not by the 60 characters in the profile.
    ASSERT_EQ(Attach(Machine(1, longController, "ISA1") + "[CHGAPIVL]\n" +
                     longController.substr(0, 39) + "=" + longFile + "\n"),
              1);
    EXPECT_EQ(std::strlen(Dev(0).Controller), 39u);
    EXPECT_EQ(std::strlen(Dev(0).ChgFile[0]), 259u);
}

TEST_F(LoadTest, LinkMachinesGetFixedCacheValues)
{
    // The cache and exclusive values given here would pass the usual correction, so the fixed 0,
    // 1, 0, 0 can only come from the link rule. CommConfirmTimeOut is not part of that rule and
    // keeps its 77.
    ASSERT_EQ(Attach(Machine(1, "WQ", "MREA1",
                             "CacheEnable=1\nCacheCount=9\nCacheCancelUnit=3\n"
                             "ExclusiveTimeOut=100\nCommConfirmTimeOut=77\n")),
              1);
    EXPECT_EQ(Dev(0).DeviceCode, DEVCODE_MR);
    EXPECT_EQ(Dev(0).CacheEnable, 0);
    EXPECT_EQ(Dev(0).CacheCount, 1);
    EXPECT_EQ(Dev(0).CacheCancelUnit, 0);
    EXPECT_EQ(Dev(0).ExclusiveTimeOut, 0);
    EXPECT_EQ(Dev(0).CommConfirmTimeOut, 77);
}

TEST_F(LoadTest, AllMachinesFillTheTable)
{
    std::string profile;
    // Written from the highest machine down, so the ascending table is not just the order of the
    // text.
    for (int m = 255; m >= 1; --m)
        profile += Machine(m, "WQ", "ISA1");
    ASSERT_EQ(Attach(profile), 1);
    ASSERT_EQ(Local().Header.DevCount, 255);
    for (int i = 0; i < 255; ++i)
        ASSERT_EQ(Dev(i).Address, static_cast<uint32_t>(i + 1) << 24);
}

TEST_F(LoadTest, GetConfigDataReadsTheProfileAtCallTime)
{
    ASSERT_EQ(Attach(Machine(1, "WQ", "ISA1") + Machine(2, "WQ", "")), 1);
    // Only the low 16 bits of the number count: 0x10001 reads machine 1, and 0x10000 is refused
    // like 0. A result of 0 does not mean untouched outputs: machine 2 has its controller written
    // and NONE as device, while machine 3 stops after writing NONE as controller.
    struct {
        int32_t No;
        int32_t Result;
        const char *Controller;
        const char *Device;
    } const cases[] = {
        {0, 0, "keep", "keep"},  {256, 0, "keep", "keep"}, {0x10000, 0, "keep", "keep"},
        {-1, 0, "keep", "keep"}, {1, 1, "WQ", "ISA1"},     {0x10001, 1, "WQ", "ISA1"},
        {2, 0, "WQ", "NONE"},    {3, 0, "NONE", "keep"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.No);
        char controller[40] = "keep";
        char device[40] = "keep";
        EXPECT_EQ(zavGetConfigData(c.No, controller, device), c.Result);
        EXPECT_STREQ(controller, c.Controller);
        EXPECT_STREQ(device, c.Device);
    }
    char keep[40] = "keep";
    // A null output is refused before the other buffer is written.
    EXPECT_EQ(zavGetConfigData(1, nullptr, keep), 0);
    EXPECT_EQ(zavGetConfigData(1, keep, nullptr), 0);
    EXPECT_STREQ(keep, "keep");
    // An edit of the file is seen at once; the loaded table is not changed.
    FakeSetProfile(Machine(3, "V2C", "COM1"));
    char controller[40], device[40];
    EXPECT_EQ(zavGetConfigData(3, controller, device), 1);
    EXPECT_STREQ(controller, "V2C");
    // Still the one machine from the attach; machine 2 had no Device and was never loaded.
    EXPECT_EQ(Local().Header.DevCount, 1);
}

} // namespace
