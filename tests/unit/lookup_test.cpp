// Device lookup: the list, the searches by name and address, the keys they build and
// the entries they pass over.
#include <cstring>
#include <string>

#include "fixture.h"

namespace
{

// Machines 1 (ISA1), 2 (unusable "XYZ"), 10 (COM3), 0x1f (link MREA1).
constexpr char kProfile[] = "[Machine01]\nController=WQ\nDevice=ISA1\n"
                            "[Machine02]\nController=V2C\nDevice=XYZ\n"
                            "[Machine0a]\nController=QTRA\nDevice=COM3\n"
                            "[Machine1f]\nController=V4WQ\nDevice=MREA1\n"
                            "[HOSTS]\nMREA1=0,255,2,192.168.1.10,0\n";

// The four machines of kProfile get DevIds 0 to 3: M01, M02, M0A, M1F. The expected numbers in the
// tests rest on this, so a machine added to the profile also changes the list, the ids and the ids
// taken as invalid.
class LookupTest : public CfgFixture
{
  protected:
    void SetUp() override
    {
        CfgFixture::SetUp();
        ASSERT_EQ(Attach(kProfile), 1);
        ASSERT_EQ(Local().Header.DevCount, 4);
    }
};

TEST_F(LookupTest, DevTblListsEveryMachineIn5ByteSlots)
{
    // Four slots of 5 bytes and one guard byte. A slot takes three characters and a terminator;
    // its fifth byte stays '#', and so does byte 20, which shows that nothing is written behind
    // the last slot.
    char list[5 * 4 + 1];
    std::memset(list, '#', sizeof list);
    EXPECT_EQ(zavGetDevTbl(list), 4);
    EXPECT_EQ(std::memcmp(list, "M01\0#M02\0#M0A\0#M1F\0##", sizeof list), 0);
}

TEST_F(LookupTest, EmptyTable)
{
    // The fixture has already attached kProfile, so that is undone first. The base SetUp is called
    // by name because the override would attach kProfile again and demand four machines.
    TearDown();
    CfgFixture::SetUp();
    ASSERT_EQ(Attach(""), 1);
    char list[4] = "xyz";
    EXPECT_EQ(zavGetDevTbl(list), 0);
    EXPECT_STREQ(list, "");
    EXPECT_EQ(zavSearchDevIdByName("M01"), -1);
    EXPECT_EQ(zavSearchDevIdByAddr(0x01000000), -1);
    char controller[40] = "keep";
    // On a miss the two getters differ: the one by name leaves the caller's buffer alone, the one
    // by address empties it.
    EXPECT_EQ(zavGetControllerByName("M01", controller), 0);
    EXPECT_STREQ(controller, "keep");
    EXPECT_EQ(zavGetControllerByAddr(0x01000000, controller), 0);
    EXPECT_STREQ(controller, "");
}

TEST_F(LookupTest, SearchByName)
{
    // The key is what stands before a colon, in any case: "m01:x" searches M01. Blanks are not
    // trimmed, and "M01xy:" misses because the whole key must match.
    const struct {
        const char *Name;
        int32_t DevId;
    } cases[] = {
        {"M01", 0}, {"m01", 0},   {"m01:x", 0},   {"M0a", 2},   {"m0A:", 2},
        {"M02", 1}, {"M1F", 3},   {"M03", -1},    {"M01 ", -1}, {"M0101", -1},
        {"", -1},   {":M01", -1}, {"M01xy:", -1}, {"1", -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(zavSearchDevIdByName(c.Name), c.DevId) << c.Name;
    EXPECT_EQ(zavSearchDevIdByName(nullptr), -1);
}

TEST_F(LookupTest, SearchByAddressPassesOverUnusableMachines)
{
    // Only the top byte counts: 0x01123456 becomes 0x01000000 and finds DevId 0. Machine 2 is in
    // the table and found by name, but not here.
    const struct {
        int32_t Address;
        int32_t DevId;
    } cases[] = {
        {0x01000000, 0},  {0x01123456, 0}, // low 24 bits ignored
        {0x02000000, -1},                  // DeviceNo 0
        {0x0A000000, 2},  {0x1F000000, 3},
        {0x00000001, -1}, {static_cast<int32_t>(0xFF000000u), -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(zavSearchDevIdByAddr(c.Address), c.DevId) << std::hex << c.Address;
}

TEST_F(LookupTest, DeviceCode)
{
    int32_t code = -7, no = -7;
    EXPECT_EQ(zavGetDeviceCode(0, &code, &no), 1);
    EXPECT_EQ(code, DEVCODE_CARD);
    EXPECT_EQ(no, 1);
    EXPECT_EQ(zavGetDeviceCode(2, &code, &no), 1);
    EXPECT_EQ(code, DEVCODE_COM);
    EXPECT_EQ(no, 3);
    // A link machine reports number 0 although its entry holds 4096 + slot.
    EXPECT_EQ(zavGetDeviceCode(3, &code, &no), 1);
    EXPECT_EQ(code, DEVCODE_MR);
    EXPECT_EQ(no, 0);
    EXPECT_GT(Dev(3).DeviceNo, DEVNO_MR_BASE);

    // DevId 1 exists but has no usable device; 4 is the first id above the table. A refusal must
    // leave both outputs at their preset -7.
    for (int32_t devId : {1, -1, 4, 255, INT32_MIN}) {
        code = -7;
        no = -7;
        EXPECT_EQ(zavGetDeviceCode(devId, &code, &no), 0) << devId;
        EXPECT_EQ(code, -7);
        EXPECT_EQ(no, -7);
    }
}

TEST_F(LookupTest, ControllerByAddressAndByName)
{
    char controller[40];
    EXPECT_EQ(zavGetControllerByAddr(0x0A0000FF, controller), 1);
    EXPECT_STREQ(controller, "QTRA");
    std::strcpy(controller, "keep");
    EXPECT_EQ(zavGetControllerByAddr(0x02000000, controller), 0); // DeviceNo 0
    EXPECT_STREQ(controller, "");

    // M02 gives its type here although the search by address refuses it. "m01:" misses, unlike in
    // zavSearchDevIdByName: this function does not cut at the colon.
    const struct {
        const char *Name;
        int32_t Result;
        const char *Controller;
    } cases[] = {
        {"m01", 1, "WQ"},   {"M02", 1, "V2C"},       {"m0a", 1, "QTRA"},   {"m01:", 0, "keep"},
        {"M03", 0, "keep"}, {"M0100000", 0, "keep"}, {"M01\t", 0, "keep"},
    };
    for (const auto &c : cases) {
        std::strcpy(controller, "keep");
        EXPECT_EQ(zavGetControllerByName(c.Name, controller), c.Result) << c.Name;
        EXPECT_STREQ(controller, c.Controller) << c.Name;
    }
}

TEST_F(LookupTest, AddressByNameIsATextConversion)
{
    // No machine need exist: "X77:" converts too. The colon is required, a non-hex character
    // counts as 0 ("M1G:" gives 0x10), and the last two digits remain, so 0x123 gives 0x23. Five
    // digits still convert, six give 0.
    const struct {
        const char *Name;
        uint32_t Address;
    } cases[] = {
        {"M01:", 0x01000000u},
        {"m0a:1", 0x0A000000u},
        {"M01", 0},
        {"M:", 0},
        {"M00:", 0},
        {"M123:", 0x23000000u},
        {"M1FF:", 0xFF000000u},
        {"X77:", 0x77000000u},
        {"M0G:", 0x00000000u},
        {"M1G:", 0x10000000u},
        {"M12345:", 0x45000000u},
        {"M123456:", 0},
        {"", 0},
        {"Mff:", 0xFF000000u},
    };
    for (const auto &c : cases)
        EXPECT_EQ(static_cast<uint32_t>(zavGetAddressByName(c.Name)), c.Address) << c.Name;
    EXPECT_EQ(zavGetAddressByName(nullptr), 0);
}

} // namespace
