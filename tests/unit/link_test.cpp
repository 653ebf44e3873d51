// Controller links: the link-name checks, the hosts index, the link entries of
// section "HOSTS", the address check and the registration of link machines at load.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fixture.h"
#include "link/link.h"
#include "store/text.h"

namespace
{

// A text in a heap block of exactly its size, so that the address sanitizer reports
// any read past its terminator.
struct ExactText {
    // The extra byte is for the terminator, which the copy below includes; with a larger block an
    // overrun of one character would go unnoticed.
    explicit ExactText(const std::string &s) : Buf(new char[s.size() + 1])
    {
        std::memcpy(Buf.get(), s.c_str(), s.size() + 1);
    }
    // The pointer is valid only while the object lives. A temporary passed straight into a call
    // lasts until the end of that full expression, which is enough there.
    const char *get() const { return Buf.get(); }
    std::unique_ptr<char[]> Buf;
};

// The section number is written as two hexadecimal digits, so machine 10 becomes "Machine0a". The
// text ends with a newline, so several machines can be appended to each other and to the result of
// Hosts.
std::string Machine(int m, const std::string &device)
{
    char section[16];
    std::snprintf(section, sizeof section, "Machine%02x", m);
    return "[" + std::string(section) + "]\nController=WQ\nDevice=" + device + "\n";
}

// Entries keep the order they are given in, and the registration tests count on that: hosts get
// their slots in this order.
std::string Hosts(const std::vector<std::string> &lines)
{
    std::string s = "[HOSTS]\n";
    for (const std::string &l : lines)
        s += l + "\n";
    return s;
}

// The outputs of zavGetHostsKavrel, all set to a sentinel first.
struct LinkOut {
    // Neither -77 nor 0xAB is a result that the tests expect, so an output still holding it was
    // not written.
    int32_t Index = -77;
    uint8_t B1 = 0xAB, B2 = 0xAB, B3 = 0xAB, B4 = 0xAB;
    char Addr[32];
    LinkOut() { std::memset(Addr, 0x5A, sizeof Addr); }

    // The address comes before the fourth link byte in the call, so the bytes are not passed in
    // one run.
    int32_t Get(const char *text)
    {
        return zavGetHostsKavrel(text, &Index, &B1, &B2, &B3, Addr, &B4);
    }
    bool Untouched() const
    {
        // A new object carries the same sentinels, so comparing with it covers the index and all
        // 32 address bytes, and even one stray write shows.
        const LinkOut fresh;
        return Index == fresh.Index && B1 == 0xAB && B2 == 0xAB && B3 == 0xAB && B4 == 0xAB &&
               std::memcmp(Addr, fresh.Addr, sizeof Addr) == 0;
    }
    // The address was written with its terminator and nothing behind it.
    bool AddrIs(const char *expected) const
    {
        const size_t n = std::strlen(expected) + 1;
        if (std::memcmp(Addr, expected, n) != 0)
            return false;
        for (size_t i = n; i < sizeof Addr; ++i) {
            if (Addr[i] != 0x5A)
                return false;
        }
        return true;
    }
};

// The link bytes used when the profile has no entry, packed into the number that ExpectHost
// compares last. For a TCP host that same place holds the port.
constexpr int32_t DEFAULT_PARAM = PackLinkBytes(0, 255, 2, 0);

// ---------------------------------------------------------------- name checks

struct CheckCase {
    const char *Text;
    // Expected results of the three checks: 0 accepts the text, -1 refuses it.
    int32_t Name, ConnectType, Device;
};

// The name check looks at "MR" alone and the connect type at the third and fourth characters
// alone, so "XXUA" passes only the latter. The device check wants both parts right and also takes
// "MRDT", which the connect type refuses. Capitals are required, and digits behind the four
// characters do not matter.
TEST(LinkCheckTest, NamesTypesAndDevices)
{
    const CheckCase cases[] = {
        {"MREA1", 0, 0, 0},    {"MREB", 0, 0, 0},    {"MREC7", 0, 0, 0},  {"MRED", 0, 0, 0},
        {"MREE", 0, 0, 0},     {"MREF", 0, 0, 0},    {"MRUA", 0, 0, 0},   {"MRUB", 0, 0, 0},
        {"MRUC", 0, 0, 0},     {"MRUD12", 0, 0, 0},  {"MREA", 0, 0, 0},   {"MRDT", 0, -1, 0},
        {"MRDT5", 0, -1, 0},   {"MRZZ1", 0, -1, -1}, {"MRUE", 0, -1, -1}, {"MREG", 0, -1, -1},
        {"MRE", 0, -1, -1},    {"MRD", 0, -1, -1},   {"MR", 0, -1, -1},   {"M", -1, -1, -1},
        {"", -1, -1, -1},      {"TCP1", -1, -1, -1}, {"XXUA", -1, 0, -1}, {"XXDT", -1, -1, -1},
        {"mrea1", -1, -1, -1}, {"MRea1", 0, -1, -1}, {"MrEA", -1, 0, -1}, {"MRdt", 0, -1, -1},
    };
    for (const CheckCase &c : cases) {
        SCOPED_TRACE(c.Text);
        // Short texts such as "M" and "" matter here: a check that reads its four characters
        // without stopping at the terminator runs off the block.
        const ExactText text(c.Text);
        EXPECT_EQ(zavCheckDeviceNameKavrel(text.get()), c.Name);
        EXPECT_EQ(zavCheckConnectTypeKavrel(text.get()), c.ConnectType);
        EXPECT_EQ(zavCheckDeviceKavrel(text.get()), c.Device);
    }
    EXPECT_EQ(zavCheckDeviceNameKavrel(nullptr), -1);
    EXPECT_EQ(zavCheckConnectTypeKavrel(nullptr), -1);
    EXPECT_EQ(zavCheckDeviceKavrel(nullptr), -1);
}

// ---------------------------------------------------------------- hosts index

struct IndexCase {
    const char *Text;
    // The registration test reuses this struct and puts the expected device number here.
    int32_t Index;
};

// The number begins at the fifth character, and the first four are not tested. It may have a
// leading blank or plus sign and ends at the first other character, so "MREA3x" gives 3. Anything
// outside 1 to 255 gives 1, so a result of 1 does not prove that the text named it. 4294967298 is
// 2^32 + 2 and wraps to 2.
TEST(LinkIndexTest, HostsIndexOrOne)
{
    const IndexCase cases[] = {
        {"MREA1", 1},  {"MREA255", 255},      {"MREA007", 7}, {"MRUD12", 12}, {"MREA 12", 12},
        {"MREA+9", 9}, {"MREA3x", 3},         {"XXXX42", 42}, {"MREA", 1},    {"MREA0", 1},
        {"MREA-3", 1}, {"MREA256", 1},        {"MREAx", 1},   {"MRE", 1},     {"MR", 1},
        {"", 1},       {"MREA4294967298", 2}, // digits beyond 32 bits wrap
    };
    for (const IndexCase &c : cases) {
        SCOPED_TRACE(c.Text);
        const ExactText text(c.Text);
        EXPECT_EQ(zavGetHostsIndexKavrel(text.get()), c.Index);
    }
    EXPECT_EQ(zavGetHostsIndexKavrel(nullptr), 1);
}

// ---------------------------------------------------------------- link entries

// No attach: these functions read the profile only and need no configuration.
using LinkEntryTest = CfgFixture;

struct EntryCase {
    // An entry that is missing and one with an empty value are separate cases, though both must
    // give the defaults.
    const char *Value; // null: no entry at all
    uint8_t B1, B2, B3;
    const char *Addr;
    uint8_t B4;
};

TEST_F(LinkEntryTest, FieldsOfTheValue)
{
    const char *const dflt = "192.168.100.1";
    const EntryCase cases[] = {
        {nullptr, 0, 255, 2, dflt, 0},
        {"", 0, 255, 2, dflt, 0},
        {"0,255,2,192.168.1.10,0", 0, 255, 2, "192.168.1.10", 0},
        {"7,8,9,10.0.0.1,2", 7, 8, 9, "10.0.0.1", 2},
        {"1,255,2,192.168.1.10", 1, 255, 2, "192.168.1.10", 0},
        {"0,300,2,192.168.1.10,1", 0, 255, 2, "192.168.1.10", 1},
        {"0,255,,192.168.1.10,1", 0, 255, 2, "192.168.1.10", 1},
        {",,,,", 0, 255, 2, dflt, 0},
        {"5", 5, 255, 2, dflt, 0},
        {"5,6", 5, 6, 2, dflt, 0},
        // Leading blanks before the digits are taken, trailing ones are not.
        {"1, 7,2,10.0.0.1,1", 1, 7, 2, "10.0.0.1", 1},
        {"1,7 ,2,10.0.0.1,1", 1, 255, 2, "10.0.0.1", 1},
        {"1,7,2, 10.0.0.1,1", 1, 7, 2, dflt, 1},
        {"1,7,2,10.0.0.1 ,1", 1, 7, 2, dflt, 1},
        // Signs, and fields that are no whole number or lie out of range.
        {"+5,-0,0x1,10.0.0.1,+2", 5, 0, 2, "10.0.0.1", 2},
        {"-1,256,1.5,10.0.0.1,-1", 0, 255, 2, "10.0.0.1", 0},
        {"+,-,a,10.0.0.1,3", 0, 255, 2, "10.0.0.1", 0},
        {"255,0,255,0.0.0.0,2", 255, 0, 255, "0.0.0.0", 2},
        {"0255,000,0002,10.0.0.1,02", 255, 0, 2, "10.0.0.1", 2},
        // Too large for 32 bits is out of range, not wrapped into it.
        {"4294967297,4294967296,9,1.1.1.1,0", 0, 255, 9, "1.1.1.1", 0},
        {"1,2,3,1.1.1.1,4294967297", 1, 2, 3, "1.1.1.1", 0},
        // The address must pass the address check.
        {"1,2,3,1.2.3,1", 1, 2, 3, dflt, 1},
        {"1,2,3,256.1.1.1,1", 1, 2, 3, dflt, 1},
        {"1,2,3,001.002.003.004,1", 1, 2, 3, "001.002.003.004", 1},
        // Anything after the fifth comma is ignored.
        {"1,2,3,10.0.0.1,2,junk", 1, 2, 3, "10.0.0.1", 2},
        {"1,2,3,10.0.0.1,2,", 1, 2, 3, "10.0.0.1", 2},
        {"1,2,3,10.0.0.1,,2", 1, 2, 3, "10.0.0.1", 0},
        // At most 39 characters are read: LinkByte4 is cut to its leading zeros.
        {"1,2,3,010.000.000.001,0000000000000000002", 1, 2, 3, "010.000.000.001", 0},
    };
    for (const EntryCase &c : cases) {
        SCOPED_TRACE(c.Value != nullptr ? c.Value : "(no entry)");
        // For the missing entry the profile holds MRUB4 instead, so a lookup that strayed to a
        // neighbouring key would show its values and not the defaults.
        FakeSetProfile(c.Value != nullptr ? Hosts({"TCP1=1.1.1.1", std::string("MRUB3=") + c.Value})
                                          : Hosts({"TCP1=1.1.1.1", "MRUB4=1,2,3,1.2.3.4,1"}));
        LinkOut out;
        // A missing or malformed entry is still a success. The index comes from the link text and
        // not from the entry.
        ASSERT_EQ(out.Get("MRUB3"), 0);
        EXPECT_EQ(out.Index, 3);
        EXPECT_EQ(out.B1, c.B1);
        EXPECT_EQ(out.B2, c.B2);
        EXPECT_EQ(out.B3, c.B3);
        // The message passes a length of its own, since after a failed write the sentinel bytes
        // may have no terminator among them.
        EXPECT_TRUE(out.AddrIs(c.Addr)) << std::string(out.Addr, FieldLen(out.Addr, 31));
        EXPECT_EQ(out.B4, c.B4);
    }
}

// The key is rebuilt from the parsed number, so leading zeros and blanks in the text vanish. Every
// entry has its own first byte, which tells which one was read.
TEST_F(LinkEntryTest, KeyIsTheFirstFourCharactersAndTheIndex)
{
    FakeSetProfile(
        Hosts({"MREA1=1,1,1,10.0.0.1,1", "MREA01=2,2,2,10.0.0.2,2", "MRUA1=3,3,3,10.0.0.3,0",
               "XXYY200=4,4,4,10.0.0.4,1", "MREA=5,5,5,10.0.0.5,1"}));
    LinkOut out;
    ASSERT_EQ(out.Get("MREA01"), 0); // reads MREA1, not MREA01
    EXPECT_EQ(out.Index, 1);
    EXPECT_EQ(out.B1, 1);
    EXPECT_TRUE(out.AddrIs("10.0.0.1"));

    // Same index as MREA1 but another type: the type characters must be part of the key.
    LinkOut ua;
    ASSERT_EQ(ua.Get("MRUA1"), 0);
    EXPECT_EQ(ua.B1, 3);

    LinkOut any; // the four characters are not tested here
    ASSERT_EQ(any.Get("XXYY200"), 0);
    EXPECT_EQ(any.Index, 200);
    EXPECT_EQ(any.B1, 4);
    EXPECT_TRUE(any.AddrIs("10.0.0.4"));

    LinkOut blank; // "MREA 7" reads the key MREA7, which is missing
    ASSERT_EQ(blank.Get("MREA 7"), 0);
    EXPECT_EQ(blank.Index, 7);
    EXPECT_EQ(blank.B1, 0);
    EXPECT_TRUE(blank.AddrIs("192.168.100.1"));
}

// Here a text without a usable index is refused, whereas zavGetHostsIndexKavrel answers 1 for
// texts such as "MREA0". The profile has entries under these very names, so looking up the raw
// text would wrongly succeed. 4294967296 is 2^32 and wraps to 0, which is out of range.
TEST_F(LinkEntryTest, NoIndexWritesNothing)
{
    FakeSetProfile(
        Hosts({"MREA=1,1,1,10.0.0.1,1", "MREA0=1,1,1,10.0.0.1,1", "MREA256=1,1,1,10.0.0.1,1"}));
    const char *const texts[] = {"MREA0", "MREA", "MREA256", "MREA-1",        "MREAx",
                                 "MRE",   "MR",   "",        "MREA4294967296"};
    for (const char *t : texts) {
        SCOPED_TRACE(t);
        // The call must find the end of the text before it takes four characters, or "MR" and ""
        // are read past their terminators.
        const ExactText text(t);
        LinkOut out;
        EXPECT_EQ(out.Get(text.get()), -1);
        EXPECT_TRUE(out.Untouched());
    }
    LinkOut out;
    EXPECT_EQ(out.Get(nullptr), -1);
    EXPECT_TRUE(out.Untouched());
}

// The link text and its entry are good, so the null pointer is the only reason to refuse. All
// pointers must be tested before the first write, or the outputs that are present would be partly
// filled.
TEST_F(LinkEntryTest, AMissingOutputRefusesTheCall)
{
    FakeSetProfile(Hosts({"MREA1=1,1,1,10.0.0.1,1"}));
    for (int missing = 0; missing < 6; ++missing) {
        SCOPED_TRACE(missing);
        LinkOut out;
        const int32_t r = zavGetHostsKavrel(
            "MREA1", missing == 0 ? nullptr : &out.Index, missing == 1 ? nullptr : &out.B1,
            missing == 2 ? nullptr : &out.B2, missing == 3 ? nullptr : &out.B3,
            missing == 4 ? nullptr : out.Addr, missing == 5 ? nullptr : &out.B4);
        EXPECT_EQ(r, -1);
        EXPECT_TRUE(out.Untouched());
    }
}

// Nothing may be kept from an earlier call: three profiles in turn have to show up in the results
// at once.
TEST_F(LinkEntryTest, TheProfileIsReadAtEveryCall)
{
    FakeSetProfile(Hosts({"MREA1=1,2,1,10.0.0.1,1"}));
    LinkOut first;
    ASSERT_EQ(first.Get("MREA1"), 0);
    EXPECT_EQ(first.B2, 2);
    EXPECT_TRUE(first.AddrIs("10.0.0.1"));

    FakeSetProfile(Hosts({"MREA1=1,9,1,10.0.0.9,2"}));
    LinkOut second;
    ASSERT_EQ(second.Get("MREA1"), 0);
    EXPECT_EQ(second.B2, 9);
    EXPECT_TRUE(second.AddrIs("10.0.0.9"));
    EXPECT_EQ(second.B4, 2);

    // With the whole profile empty the call still succeeds and gives the defaults.
    FakeSetProfile("");
    LinkOut gone;
    ASSERT_EQ(gone.Get("MREA1"), 0);
    EXPECT_EQ(gone.B2, 255);
    EXPECT_TRUE(gone.AddrIs("192.168.100.1"));
}

// Fifteen characters and the terminator are 16 bytes, the longest address that can pass the check.
// On the heap a seventeenth byte would be reported.
TEST_F(LinkEntryTest, AFifteenCharacterAddressFitsSixteenBytes)
{
    FakeSetProfile(Hosts({"MREA1=1,2,3,255.255.255.255,1"}));
    int32_t index = 0;
    uint8_t b1 = 0, b2 = 0, b3 = 0, b4 = 0;
    std::unique_ptr<char[]> addr(new char[16]); // exactly the documented size
    ASSERT_EQ(zavGetHostsKavrel("MREA1", &index, &b1, &b2, &b3, addr.get(), &b4), 0);
    EXPECT_STREQ(addr.get(), "255.255.255.255");
}

TEST_F(LinkEntryTest, DefaultData)
{
    // Both buffers are larger than what is written to them, so the byte behind each terminator can
    // be checked.
    char name[8];
    char addr[20];
    std::memset(name, 0x5A, sizeof name);
    std::memset(addr, 0x5A, sizeof addr);
    uint8_t b1 = 0xAB, b2 = 0xAB, b3 = 0xAB, b4 = 0xAB;
    zavGetDefaultDataKavrel(name, &b1, &b2, &b3, addr, &b4);
    EXPECT_EQ(std::memcmp(name, "MREA", 5), 0);
    EXPECT_EQ(name[5], 0x5A); // 5 bytes written, no more
    EXPECT_EQ(std::memcmp(addr, "192.168.100.1", 14), 0);
    EXPECT_EQ(addr[14], 0x5A); // 14 bytes written, no more
    EXPECT_EQ(b1, 0);
    EXPECT_EQ(b2, 255);
    EXPECT_EQ(b3, 2);
    EXPECT_EQ(b4, 0);

    // Reset first, because the call above already left 255 here and a call that did nothing would
    // pass.
    b2 = 0xAB;
    zavGetDefaultDataKavrel(name, &b1, &b2, &b3, addr, nullptr); // LinkByte4 optional
    EXPECT_EQ(b2, 255);

    // Without a name or an address nothing at all is written.
    b1 = b2 = b3 = b4 = 0xAB;
    std::memset(addr, 0x5A, sizeof addr);
    zavGetDefaultDataKavrel(nullptr, &b1, &b2, &b3, addr, &b4);
    zavGetDefaultDataKavrel(name, &b1, &b2, &b3, nullptr, &b4);
    // A missing first link byte refuses the call too; of the pointers tried here only the last one
    // may be null.
    zavGetDefaultDataKavrel(name, nullptr, &b2, &b3, addr, &b4);
    // The two lines together prove that all four bytes are still 0xAB: a bit cleared in any of
    // them shows in the AND, a bit set in any of them in the OR.
    EXPECT_EQ(b1 & b2 & b3 & b4, 0xAB);
    EXPECT_EQ(b1 | b2 | b3 | b4, 0xAB);
    EXPECT_EQ(addr[0], 0x5A);
}

// ---------------------------------------------------------------- address check

struct IpCase {
    const char *Text;
    int32_t Result;
};

TEST(CheckIpAddrTextTest, DottedQuads)
{
    const IpCase cases[] = {
        {"255.255.255.255", 0},
        {"0.0.0.0", 0},
        {"192.168.100.1", 0},
        {"001.002.003.004", 0},
        {"010.0.0.1", 0},
        {"256.1.1.1", -1},
        {"1.2.3.256", -1},
        {"1.2.300.4", -1},
        {"1.2.3", -1},
        {"1.2.3.4.", -1},
        {"1.2.3.4.5", -1},
        {".1.2.3", -1},
        {"1..2.3", -1},
        {"1.2.3.", -1},
        {"1234.1.1.1", -1},
        {"1.2.3.0004", -1},
        {"0001.2.3.4", -1},
        {"001.002.003.0004", -1}, // 16 characters
        {"1.2.3.4         x", -1},
        {"", -1},
        {"1.2.3.4 ", -1},
        {" 1.2.3.4", -1},
        {"1.2. 3.4", -1},
        {"+1.2.3.4", -1},
        {"1.2.3.-4", -1},
        {"1,2.3.4", -1},
        {"a.b.c.d", -1},
        {"1.2.3.4x", -1},
        {"1.2.3.4........................................", -1},
    };
    for (const IpCase &c : cases) {
        SCOPED_TRACE(c.Text);
        const ExactText text(c.Text);
        EXPECT_EQ(CheckIpAddrText(text.get()), c.Result);
    }
    EXPECT_EQ(CheckIpAddrText(nullptr), -1);
}

// ---------------------------------------------------------------- registration

using LinkRegisterTest = CfgFixture;

// There are two kinds of refusal. Texts that are no supported link give 0, "MRDT" among them
// although the device check takes it. A good link type without a usable index gives 4096, the link
// base with no slot added.
TEST_F(LinkRegisterTest, TextsThatGetNoSlot)
{
    // Entries exist for several of the refused texts, so it is the text itself and not a missing
    // entry that denies the slot.
    ASSERT_EQ(Attach(Hosts({"TCP1=10.0.0.1", "MREA=1,1,1,10.0.0.1,1", "MREA0=1,1,1,10.0.0.1,1",
                            "MRDT1=1,1,1,10.0.0.1,1"})),
              1);
    const IndexCase cases[] = {
        {"MRZZ1", 0}, {"MRDT1", 0},   {"MRDT", 0},     {"MR", 0},         {"TCP1", 0},
        {"", 0},      {"MREA", 4096}, {"MREA0", 4096}, {"MREA256", 4096}, {"MRUB-1", 4096},
    };
    // The whole configuration is copied and compared afterwards, so a refused registration may not
    // change a single byte, counts included.
    std::vector<unsigned char> before(CFGMAP_SIZE);
    std::memcpy(before.data(), &Local(), CFGMAP_SIZE);
    for (const IndexCase &c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(RegisterLinkHost(ExactText(c.Text).get()), c.Index);
    }
    EXPECT_EQ(RegisterLinkHost(nullptr), 0);
    EXPECT_EQ(std::memcmp(before.data(), &Local(), CFGMAP_SIZE), 0);
}

// The result is the link base plus the slot number. TCP1 has slot 1, so the links get 2 and 3.
// Registration normalizes the index as the entry lookup does: "MRUB07" uses the entry MRUB7.
TEST_F(LinkRegisterTest, ALinkGetsANewSlotWithItsEntry)
{
    ASSERT_EQ(Attach(Hosts({"TCP1=10.0.0.1", "MRUB7=1,2,1,10.1.2.3,2"})), 1);
    EXPECT_EQ(RegisterLinkHost("MRUB07"), DEVNO_MR_BASE + 2);
    ExpectHost(Host(2), "MRUB", 10, 1, 2, 3, 0x01020102);
    // No profile entry: the default link data.
    EXPECT_EQ(RegisterLinkHost("MREC9"), DEVNO_MR_BASE + 3);
    ExpectHost(Host(3), "MREC", 192, 168, 100, 1, DEFAULT_PARAM);
    // The count is one past the last used slot, because slot 0 is counted although hosts start at
    // 1: three hosts make 4.
    EXPECT_EQ(Local().Header.HostCount, 4);
    ExpectHost(Host(1), "TCP1", 10, 0, 0, 1, 683);
}

// The slot is found by the host name TCP3 and not by its position: TCP3 sits in slot 2. TCP30 is
// there to catch a comparison that stops at the shorter name.
TEST_F(LinkRegisterTest, ALinkTakesOverTheTcpSlotOfItsNumber)
{
    ASSERT_EQ(Attach(Hosts({"TCP1=10.0.0.1", "TCP3=10.0.0.3,99", "TCP30=10.0.0.30",
                            "MREA3=4,5,1,172.16.0.3,1"})),
              1);
    ASSERT_EQ(Local().Header.HostCount, 4);
    EXPECT_EQ(RegisterLinkHost("MREA03"), DEVNO_MR_BASE + 2);
    // The entire slot is replaced: the name, the address and the port 99, whose place now holds
    // the packed link bytes.
    ExpectHost(Host(2), "MREA", 172, 16, 0, 3, PackLinkBytes(4, 5, 1, 1));
    EXPECT_EQ(Local().Header.HostCount, 4);
    // Taken over without a profile entry of its own, with the default data.
    EXPECT_EQ(RegisterLinkHost("MRUD30"), DEVNO_MR_BASE + 3);
    ExpectHost(Host(3), "MRUD", 192, 168, 100, 1, DEFAULT_PARAM);
    EXPECT_EQ(Local().Header.HostCount, 4);
    ExpectHost(Host(1), "TCP1", 10, 0, 0, 1, 683);
    // The TCP3 slot is gone now: the same link again gets a new slot.
    EXPECT_EQ(RegisterLinkHost("MREA3"), DEVNO_MR_BASE + 4);
    EXPECT_EQ(Local().Header.HostCount, 5);
}

// Only TCP names are looked up for a slot to take, so a link that is already registered is not
// found again, and each call uses up another slot.
TEST_F(LinkRegisterTest, EveryRegistrationGetsASlotOfItsOwn)
{
    ASSERT_EQ(Attach(Hosts({"MREA1=1,2,3,10.9.9.9,0"})), 1);
    EXPECT_EQ(RegisterLinkHost("MREA1"), DEVNO_MR_BASE + 1);
    EXPECT_EQ(RegisterLinkHost("MREA1"), DEVNO_MR_BASE + 2);
    EXPECT_EQ(RegisterLinkHost("MREA01"), DEVNO_MR_BASE + 3);
    for (int s = 1; s <= 3; ++s)
        ExpectHost(Host(s), "MREA", 10, 9, 9, 9, PackLinkBytes(1, 2, 3, 0));
    EXPECT_EQ(Local().Header.HostCount, 4);
}

// Hosts TCP1 to TCP255 fill slots 1 to 255. A link can then only replace the TCP host of its own
// number: the first MREA200 takes slot 200, and the second finds neither that name nor a free slot
// and gets the bare base.
TEST_F(LinkRegisterTest, AFullTableGivesNoSlot)
{
    std::string hosts = "[HOSTS]\n";
    for (int n = 1; n <= 255; ++n)
        hosts += "TCP" + std::to_string(n) + "=10.0.0." + std::to_string(n) + "\n";
    ASSERT_EQ(Attach(hosts), 1);
    ASSERT_EQ(Local().Header.HostCount, HOSTSTBL_MAX);
    EXPECT_EQ(RegisterLinkHost("MREA200"), DEVNO_MR_BASE + 200); // a TCP slot to take
    EXPECT_EQ(RegisterLinkHost("MREA200"), DEVNO_MR_BASE);       // none left
    EXPECT_EQ(Local().Header.HostCount, HOSTSTBL_MAX);
    // The last slot must be intact, which shows that the refused link was not written over it.
    ExpectHost(Host(255), "TCP255", 10, 0, 0, 255, 683);
}

// Machines are handled in their section order, and that decides the result. Machine 2 still finds
// TCP3 in slot 2 and gets 48 + 2 = 50; machine 5 then turns that slot into MREA3 and gets 4096 + 2
// = 4098; machine 6 asks for TCP3 again and gets 0.
TEST_F(LinkRegisterTest, MachinesOfALoadedProfile)
{
    ASSERT_EQ(Attach(Hosts({"TCP1=10.0.0.1", "TCP3=10.0.0.3", "TCP5=10.0.0.5,5000",
                            "MREA3=1,2,1,172.16.0.3,1", "MRUA2=0,255,2,172.16.0.1,0"}) +
                     Machine(1, "TCP1") + Machine(2, "TCP3") + Machine(3, "TCP5") +
                     Machine(4, "TCP7") + Machine(5, "MREA3") + Machine(6, "TCP3") +
                     Machine(7, "MRUA2") + Machine(8, "MRUA2") + Machine(9, "MRDT") +
                     Machine(10, "MREA0") + Machine(11, "MRZZ3")),
              1);
    struct Expected {
        int32_t Code, No;
    };
    const Expected expected[] = {
        {DEVCODE_TCP, 49},  {DEVCODE_TCP, 50}, // TCP3 before its slot is taken over
        {DEVCODE_TCP, 51},  {DEVCODE_TCP, 0},   {DEVCODE_MR, 4098}, // took over slot 2 of TCP3
        {DEVCODE_TCP, 0},                       // TCP3 after that: no host of that name any more
        {DEVCODE_MR, 4100}, {DEVCODE_MR, 4101}, // one link, two slots
        {DEVCODE_MR, 0},    {DEVCODE_MR, 4096}, {DEVCODE_MR, 0},
    };
    // Machines without a host or slot are still counted as devices; only their number tells that
    // they have none.
    ASSERT_EQ(Local().Header.DevCount, 11);
    for (int i = 0; i < 11; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Dev(i).DeviceCode, expected[i].Code);
        // An "MR" text gets the link code even where its type is unknown, so "MRZZ3" has number 0
        // under DEVCODE_MR while "MREA0" has the bare base 4096.
        EXPECT_EQ(Dev(i).DeviceNo, expected[i].No);
    }
    // Slots 1 to 3 come from the TCP entries, and MRUA2 adds 4 and 5 because two machines name it.
    // MREA3 adds none, so the count ends at 6.
    EXPECT_EQ(Local().Header.HostCount, 6);
    ExpectHost(Host(1), "TCP1", 10, 0, 0, 1, 683);
    ExpectHost(Host(2), "MREA", 172, 16, 0, 3, PackLinkBytes(1, 2, 1, 1));
    ExpectHost(Host(3), "TCP5", 10, 0, 0, 5, 5000);
    ExpectHost(Host(4), "MRUA", 172, 16, 0, 1, DEFAULT_PARAM);
    ExpectHost(Host(5), "MRUA", 172, 16, 0, 1, DEFAULT_PARAM);
    // What the load wrote is the shared region's, and so every snapshot's.
    EXPECT_EQ(std::memcmp(Shared().HostsTbl, Local().HostsTbl, sizeof Local().HostsTbl), 0);
}

// The same limit reached through the load: machine 1 takes over the slot of TCP1, machine 2 finds
// nothing left and gets the bare base, and the load still goes on to resolve TCP2 for machine 3.
TEST_F(LinkRegisterTest, LinkMachinesOfALoadedProfileWithAFullTable)
{
    std::string hosts = "[HOSTS]\n";
    for (int n = 1; n <= 255; ++n)
        hosts += "TCP" + std::to_string(n) + "=10.0.0." + std::to_string(n) + "\n";
    // The link entry follows the host lines directly, so it still belongs to section HOSTS; it
    // must come before the first machine section.
    ASSERT_EQ(Attach(hosts + "MREA1=1,2,1,172.16.0.1,1\n" + Machine(1, "MREA1") +
                     Machine(2, "MREA1") + Machine(3, "TCP2")),
              1);
    EXPECT_EQ(Dev(0).DeviceNo, DEVNO_MR_BASE + 1);
    EXPECT_EQ(Dev(1).DeviceNo, DEVNO_MR_BASE);
    EXPECT_EQ(Dev(2).DeviceNo, DEVNO_TCP_BASE + 2);
    EXPECT_EQ(Local().Header.HostCount, HOSTSTBL_MAX);
    ExpectHost(Host(1), "MREA", 172, 16, 0, 1, PackLinkBytes(1, 2, 1, 1));
}

} // namespace
