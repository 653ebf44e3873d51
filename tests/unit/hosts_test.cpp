// The hosts table: the dotted-quad parse, the loader of section "HOSTS" and the
// host-slot operations of run-time registration.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fixture.h"
#include "load/hosts.h"
#include "store/text.h"

namespace
{

// A text in a heap block of exactly its size, so that the address sanitizer reports
// any read past its terminator (or past its end when `terminated` is false).
struct ExactText {
    explicit ExactText(const std::string &s, bool terminated = true)
        : Size(s.size() + (terminated ? 1 : 0)), Buf(new char[Size])
    {
        std::memcpy(Buf.get(), s.data(), Size);
    }
    const char *get() const { return Buf.get(); }
    size_t Size;
    std::unique_ptr<char[]> Buf;
};

std::string HostsProfile(const std::vector<std::string> &lines)
{
    std::string s = "[HOSTS]\n";
    for (const std::string &l : lines)
        s += l + "\n";
    return s;
}

std::string Machine(int m, const std::string &device)
{
    char section[16];
    std::snprintf(section, sizeof section, "Machine%02x", m);
    return "[" + std::string(section) + "]\nController=WQ\nDevice=" + device + "\n";
}

// All 255 keys TCP1..TCP255, key n with the address 10.0.<n>.1 and port n.
std::string FullHostsProfile()
{
    std::string s = "[HOSTS]\n";
    for (int n = 1; n <= 255; ++n)
        s += "TCP" + std::to_string(n) + "=10.0." + std::to_string(n) + ".1," + std::to_string(n) +
             "\n";
    return s;
}

// ---------------------------------------------------------------- ParseDottedQuad

struct QuadCase {
    const char *Text;
    uint8_t Bytes[4];
    int32_t Values[4];
};

TEST(ParseDottedQuadTest, Components)
{
    const QuadCase cases[] = {
        {"192.168.100.1", {192, 168, 100, 1}, {192, 168, 100, 1}},
        {"10.1", {10, 1, 0, 0}, {10, 1, 0, 0}},
        {"", {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"77", {77, 0, 0, 0}, {77, 0, 0, 0}},
        {"1.2.3", {1, 2, 3, 0}, {1, 2, 3, 0}},
        {"1.2.3.4.5", {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"1.2.3.4.", {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"1.2.3.4x5.6", {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"300.1.2.3", {44, 1, 2, 3}, {300, 1, 2, 3}},
        {"-1.0.0.1", {255, 0, 0, 1}, {-1, 0, 0, 1}},
        {"12x.3..4", {12, 3, 0, 4}, {12, 3, 0, 4}},
        {"a.b.c.d", {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"....", {0, 0, 0, 0}, {0, 0, 0, 0}},
        {" 7.\t+8.-0.9", {7, 8, 0, 9}, {7, 8, 0, 9}},
        {"1 .2", {1, 2, 0, 0}, {1, 2, 0, 0}},
        {"1,2.3", {1, 3, 0, 0}, {1, 3, 0, 0}},
        // Digits beyond 32 bits wrap modulo 2^32.
        {"4294967297.1.1.1", {1, 1, 1, 1}, {1, 1, 1, 1}},
        {"4294967295.0.0.4294967296", {255, 0, 0, 0}, {-1, 0, 0, 0}},
        {"99999999999999999999.2", {255, 2, 0, 0}, {1661992959, 2, 0, 0}},
    };
    for (const QuadCase &c : cases) {
        SCOPED_TRACE(c.Text);
        const ExactText text(c.Text);
        uint8_t bytes[4] = {0xAA, 0xAA, 0xAA, 0xAA};
        int32_t values[4] = {-7, -7, -7, -7};
        ParseDottedQuad(text.get(), bytes, values);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(bytes[i], c.Bytes[i]) << "byte " << i;
            EXPECT_EQ(values[i], c.Values[i]) << "value " << i;
        }
        EXPECT_STREQ(text.get(), c.Text); // the caller's text is not changed
        uint8_t only[4] = {0xAA, 0xAA, 0xAA, 0xAA};
        ParseDottedQuad(text.get(), only);
        EXPECT_EQ(std::memcmp(only, c.Bytes, 4), 0);
    }
}

TEST(ParseDottedQuadTest, NullTextReadsAsEmpty)
{
    uint8_t bytes[4] = {1, 2, 3, 4};
    ParseDottedQuad(nullptr, bytes);
    EXPECT_TRUE(AllZero(bytes, 4));
}

// Written as "%u.%u.%u.%u" writes it, terminator included, and not a byte more: the
// widest address fills a caller's 16-byte buffer exactly.
TEST(FormatDottedQuadTest, WritesTheTextAndItsTerminatorOnly)
{
    const struct {
        uint8_t Address[4];
        const char *Text;
    } cases[] = {
        {{0, 0, 0, 0}, "0.0.0.0"},
        {{255, 255, 255, 255}, "255.255.255.255"},
        {{192, 168, 100, 1}, "192.168.100.1"},
        {{10, 9, 90, 100}, "10.9.90.100"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Text);
        char text[20];
        std::memset(text, 0x55, sizeof text);
        FormatDottedQuad(c.Address, text);
        const size_t len = std::strlen(c.Text);
        EXPECT_EQ(std::string(text, len + 1), std::string(c.Text, len + 1));
        for (size_t i = len + 1; i < sizeof text; ++i)
            EXPECT_EQ(text[i], 0x55) << "byte " << i;
    }
}

// ---------------------------------------------------------------- LoadHostsTable

using HostsLoadTest = CfgFixture;

TEST_F(HostsLoadTest, WithoutHostsSectionOnlyTheDefaultHost)
{
    ASSERT_EQ(Attach("[System]\nYearFormat=1900\n"), 1);
    EXPECT_EQ(Local().Header.HostCount, 1);
    ExpectHost(Host(0), "TCP", 192, 168, 100, 1, 683);
    EXPECT_TRUE(AllZero(&Shared().HostsTbl[1], sizeof(HostEntry) * (HOSTSTBL_MAX - 1)));
    EXPECT_EQ(std::memcmp(&Shared().HostsTbl[0], &Local().HostsTbl[0], sizeof(HostEntry)), 0);
}

TEST_F(HostsLoadTest, SkippedKeysLeaveNoHoles)
{
    // TCP0 and TCP256 are never read, an empty TCP2 is skipped like a missing TCP4,
    // TCP04 is no key TCP4, and key names compare without case.
    ASSERT_EQ(Attach(HostsProfile({"TCP0=9.9.9.9", "TCP1=10.0.0.1", "TCP2=", "TCP3=10.0.0.3",
                                   "TCP04=9.9.9.9", "tcp5=10.0.0.5", "TCP256=9.9.9.9"})),
              1);
    EXPECT_EQ(Local().Header.HostCount, 4);
    ExpectHost(Host(0), "TCP", 192, 168, 100, 1, 683);
    ExpectHost(Host(1), "TCP1", 10, 0, 0, 1, 683);
    ExpectHost(Host(2), "TCP3", 10, 0, 0, 3, 683);
    ExpectHost(Host(3), "TCP5", 10, 0, 0, 5, 683);
    EXPECT_TRUE(AllZero(&Local().HostsTbl[4], sizeof(HostEntry) * (HOSTSTBL_MAX - 4)));
}

struct HostValueCase {
    const char *Value;
    uint8_t Bytes[4];
    int32_t Port;
};

TEST_F(HostsLoadTest, ValueGivesAddressAndPort)
{
    const HostValueCase cases[] = {
        {"10.0.0.1,80", {10, 0, 0, 1}, 80},
        {"10.0.0.1", {10, 0, 0, 1}, 683},
        {"10.0.0.1,", {10, 0, 0, 1}, 0},
        {",80", {0, 0, 0, 0}, 80},
        {"10.0.0.1,80,90", {10, 0, 0, 1}, 80},
        {"10.0.0.1, 81", {10, 0, 0, 1}, 81},
        {"10.0.0.1,-1", {10, 0, 0, 1}, -1},
        {"10.0.0.1,8x1", {10, 0, 0, 1}, 8},
        {"10.0.0.1,port", {10, 0, 0, 1}, 0},
        {"10.0.0.1,4294967377", {10, 0, 0, 1}, 81}, // wraps modulo 2^32
        // The address is cut at the comma before it is parsed.
        {"1,2.3.4.5", {1, 0, 0, 0}, 2},
        {"10.1,8080", {10, 1, 0, 0}, 8080},
        {"300.256.1.2,7", {44, 0, 1, 2}, 7},
        // At most 39 characters are read: the port's digits lie beyond them.
        {"1.2.3.4,                               80", {1, 2, 3, 4}, 0},
    };
    std::vector<std::string> lines;
    int n = 1;
    for (const HostValueCase &c : cases)
        lines.push_back("TCP" + std::to_string(n++) + "=" + c.Value);
    ASSERT_EQ(Attach(HostsProfile(lines)), 1);
    ASSERT_EQ(Local().Header.HostCount, n);
    for (int i = 0; i < n - 1; ++i) {
        SCOPED_TRACE(cases[i].Value);
        const HostValueCase &c = cases[i];
        const std::string name = "TCP" + std::to_string(i + 1);
        ExpectHost(Host(i + 1), name.c_str(), c.Bytes[0], c.Bytes[1], c.Bytes[2], c.Bytes[3],
                   c.Port);
    }
}

TEST_F(HostsLoadTest, AllKeysFillTheTable)
{
    ASSERT_EQ(Attach(FullHostsProfile() + Machine(1, "TCP255") + Machine(2, "TCP128")), 1);
    EXPECT_EQ(Local().Header.HostCount, HOSTSTBL_MAX);
    for (int n = 1; n <= 255; ++n) {
        SCOPED_TRACE(n);
        const std::string name = "TCP" + std::to_string(n);
        ExpectHost(Host(n), name.c_str(), 10, 0, static_cast<uint8_t>(n), 1, n);
    }
    EXPECT_EQ(Dev(0).DeviceNo, DEVNO_TCP_BASE + 255);
    EXPECT_EQ(Dev(1).DeviceNo, DEVNO_TCP_BASE + 128);
}

TEST_F(HostsLoadTest, TcpMachinesReferToTheSlotOfTheirKey)
{
    // Keys TCP1 and TCP5 only: slots 1 and 2.
    ASSERT_EQ(Attach(HostsProfile({"TCP1=10.0.0.1", "TCP5=10.0.0.5,99"}) + Machine(1, "TCP1") +
                     Machine(2, "TCP5") + Machine(3, "TCP7") + Machine(4, "TCP") +
                     Machine(5, "TCP05")),
              1);
    ASSERT_EQ(Local().Header.DevCount, 5);
    EXPECT_EQ(Dev(0).DeviceNo, 49);
    EXPECT_EQ(Dev(1).DeviceNo, 50);
    EXPECT_EQ(Dev(2).DeviceNo, 0);
    EXPECT_EQ(Dev(3).DeviceNo, 48);
    EXPECT_EQ(Dev(4).DeviceNo, 0);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Dev(i).DeviceCode, DEVCODE_TCP);
}

TEST_F(HostsLoadTest, ALoadedFullTableReusesWhatNoLoadedMachineUses)
{
    ASSERT_EQ(Attach(FullHostsProfile() + Machine(1, "TCP1") + Machine(2, "TCP2") +
                     Machine(3, "MREA3") + Machine(5, "TCP9") + Machine(6, "TCP4x")),
              1);
    ASSERT_EQ(Local().Header.HostCount, HOSTSTBL_MAX);
    EXPECT_EQ(Dev(2).DeviceNo, DEVNO_MR_BASE + 3); // took over slot 3 of TCP3
    EXPECT_EQ(Dev(4).DeviceNo, 0);                 // TCP4x names no host
    const uint8_t addr[4] = {192, 0, 2, 10};
    EXPECT_EQ(FindOrAddHost(addr, 10, nullptr), 4);
    ExpectHost(Host(4), "", 192, 0, 2, 10, 10);
    // Only machines hold a slot: as long as none refers to slot 4, the next new
    // values take it again.
    EXPECT_EQ(FindOrAddHost(addr, 11, nullptr), 4);
    ExpectHost(Host(4), "", 192, 0, 2, 10, 11);
}

// ---------------------------------------------------------------- FindOrAddHost

class HostSlotTest : public CfgFixture
{
  protected:
    void SetUp() override
    {
        CfgFixture::SetUp();
        ASSERT_EQ(Attach(""), 1);
    }

    void SetHost(int32_t slot, const char *name, uint8_t a, uint8_t b, uint8_t c, uint8_t d,
                 int32_t param)
    {
        HostEntry &h = Host(slot);
        std::memset(h.Name, 0, sizeof h.Name);
        std::memcpy(h.Name, name, std::strlen(name));
        h.IpAddr[0] = a;
        h.IpAddr[1] = b;
        h.IpAddr[2] = c;
        h.IpAddr[3] = d;
        h.Param = param;
        CfgIndexStale(); // the table was written by hand
    }

    // A full table: slot n named TCPn with the address 10.0.<n>.1 and port n.
    void FillTable()
    {
        for (int32_t s = 1; s < HOSTSTBL_MAX; ++s) {
            const std::string name = "TCP" + std::to_string(s);
            SetHost(s, name.c_str(), 10, 0, static_cast<uint8_t>(s), 1, s);
        }
        Local().Header.HostCount = HOSTSTBL_MAX;
    }

    void Refer(int32_t devId, int32_t code, int32_t no)
    {
        Dev(devId).DeviceCode = code;
        Dev(devId).DeviceNo = no;
    }
};

TEST_F(HostSlotTest, TheDefaultHostIsFoundLikeAnyUsedSlot)
{
    const uint8_t addr[4] = {192, 168, 100, 1};
    EXPECT_EQ(FindOrAddHost(addr, 683, nullptr), 0);
    EXPECT_EQ(FindOrAddHost(addr, 683, "MREA"), 0); // "TCP" is no link name
    EXPECT_EQ(Local().Header.HostCount, 1);
}

struct NameRuleCase {
    const char *Existing;
    int32_t ExistingParam;
    uint8_t ExistingLast;
    const char *Query; // null: no name
    int32_t Expected;  // 1: the existing slot, 2: a new one
};

TEST_F(HostSlotTest, NameRule)
{
    const NameRuleCase cases[] = {
        {"TCP5", 7, 1, "MREA1", 1},   // no link slot: the name is not compared
        {"", 7, 1, "MREA1", 1},       // a run-time TCP host has an empty name
        {"MREA12", 7, 1, "MREA1", 1}, // begins with the name
        {"MREA", 7, 1, "MREA", 1},    {"MREA", 7, 1, nullptr, 1},
        {"MREA", 7, 1, "", 1},        {"MREA1", 7, 1, "MREA12", 2}, // shorter than the name
        {"MREB1", 7, 1, "MREA1", 2},  {"MRDT", 7, 1, "MREA", 2},
        {"TCP5", 8, 1, nullptr, 2}, // Param differs
        {"TCP5", 7, 2, nullptr, 2}, // address differs
    };
    const uint8_t addr[4] = {10, 0, 0, 1};
    for (const NameRuleCase &c : cases) {
        SCOPED_TRACE(std::string(c.Existing) + " / " + (c.Query ? c.Query : "(none)"));
        SetHost(1, c.Existing, 10, 0, 0, c.ExistingLast, c.ExistingParam);
        std::memset(&Host(2), 0, sizeof(HostEntry));
        Local().Header.HostCount = 2;
        EXPECT_EQ(FindOrAddHost(addr, 7, c.Query), c.Expected);
        EXPECT_EQ(Local().Header.HostCount, c.Expected == 2 ? 3 : 2);
    }
}

TEST_F(HostSlotTest, ANewSlotGetsTheValuesAndAZeroPaddedName)
{
    const uint8_t addr[4] = {172, 16, 0, 9};
    EXPECT_EQ(FindOrAddHost(addr, 0x01FF0200, "MREA"), 1);
    ExpectHost(Host(1), "MREA", 172, 16, 0, 9, 0x01FF0200);
    EXPECT_EQ(FindOrAddHost(addr, 5000, nullptr), 2);
    ExpectHost(Host(2), "", 172, 16, 0, 9, 5000);
    EXPECT_EQ(Local().Header.HostCount, 3);

    // Names are kept to 7 characters; the name is never read past 8 bytes, even
    // when it has no terminator there.
    const ExactText longName("MREA1234");
    EXPECT_EQ(FindOrAddHost(addr, 1, longName.get()), 3);
    ExpectHost(Host(3), "MREA123", 172, 16, 0, 9, 1);
    const ExactText unterminated("MRUB5678", false);
    EXPECT_EQ(FindOrAddHost(addr, 2, unterminated.get()), 4);
    ExpectHost(Host(4), "MRUB567", 172, 16, 0, 9, 2);
    // A name of 8 characters or more can match no stored name (7 at most) ...
    EXPECT_EQ(FindOrAddHost(addr, 2, unterminated.get()), 5);
    // ... while its first 7 characters do.
    EXPECT_EQ(FindOrAddHost(addr, 2, "MRUB567"), 4);
    EXPECT_EQ(Local().Header.HostCount, 6);
}

struct ReuseCase {
    const char *What;
    std::vector<std::vector<int32_t>> Refs; // {devId, DeviceCode, DeviceNo}
    int32_t DevCount;
    int32_t Expected;
};

TEST_F(HostSlotTest, AFullTableReusesTheSmallestUnreferencedSlot)
{
    const ReuseCase cases[] = {
        {"nothing referenced", {}, 0, 1},
        {"TCP machine on slot 1", {{0, DEVCODE_TCP, 49}}, 1, 2},
        {"link on 1, TCP on 2", {{0, DEVCODE_MR, 4097}, {1, DEVCODE_TCP, 50}}, 2, 3},
        {"default host referenced", {{0, DEVCODE_TCP, 48}}, 1, 1},
        {"serial port numbered like slot 1", {{0, DEVCODE_COM, 49}}, 1, 1},
        {"no device code", {{0, DEVCODE_NONE, 4097}}, 1, 1},
        {"TCP code with a link number", {{0, DEVCODE_TCP, 4097}}, 1, 1},
        {"link code with a TCP number", {{0, DEVCODE_MR, 49}}, 1, 1},
        {"record above DevCount", {{0, DEVCODE_TCP, 49}, {200, DEVCODE_MR, 4098}}, 1, 3},
        {"last record", {{254, DEVCODE_TCP, 49}}, 0, 2},
        {"numbers beyond the table", {{0, DEVCODE_TCP, 48 + 256}, {1, DEVCODE_MR, -1}}, 2, 1},
        {"extreme numbers", {{0, DEVCODE_TCP, INT32_MIN}, {1, DEVCODE_MR, INT32_MAX}}, 2, 1},
    };
    const uint8_t addr[4] = {192, 0, 2, 7};
    for (const ReuseCase &c : cases) {
        SCOPED_TRACE(c.What);
        std::memset(Local().DevTbl, 0, sizeof Local().DevTbl);
        FillTable();
        for (const std::vector<int32_t> &r : c.Refs)
            Refer(r[0], r[1], r[2]);
        Local().Header.DevCount = c.DevCount;
        EXPECT_EQ(FindUnusedHostSlot(), c.Expected);

        const int32_t s = FindOrAddHost(addr, 4242, "MRUA");
        EXPECT_EQ(s, c.Expected);
        EXPECT_EQ(Local().Header.HostCount, HOSTSTBL_MAX);
        ExpectHost(Host(c.Expected), "MRUA", 192, 0, 2, 7, 4242); // old name "TCPn" cleared
        const int32_t other = c.Expected == 1 ? 2 : 1;
        const std::string name = "TCP" + std::to_string(other);
        ExpectHost(Host(other), name.c_str(), 10, 0, static_cast<uint8_t>(other), 1, other);
    }
}

TEST_F(HostSlotTest, AFullTableReusesWithAnEmptyNameWhenNoneIsGiven)
{
    FillTable();
    const uint8_t addr[4] = {192, 0, 2, 8};
    EXPECT_EQ(FindOrAddHost(addr, 80, nullptr), 1);
    ExpectHost(Host(1), "", 192, 0, 2, 8, 80);
    // The values just stored are found again rather than stored twice.
    Refer(0, DEVCODE_TCP, 49);
    Local().Header.DevCount = 1;
    EXPECT_EQ(FindOrAddHost(addr, 80, nullptr), 1);
}

TEST_F(HostSlotTest, EverySlotReferencedGivesMinusOneAndChangesNothing)
{
    FillTable();
    // 255 machines refer to the slots 1..255, TCP and link machines alternating; slot
    // 0 is referenced by none and is still never handed out.
    for (int32_t i = 0; i < DEVTBL_MAX; ++i) {
        const int32_t s = i + 1;
        if (s % 2 == 0)
            Refer(i, DEVCODE_TCP, DEVNO_TCP_BASE + s);
        else
            Refer(i, DEVCODE_MR, DEVNO_MR_BASE + s);
    }
    Local().Header.DevCount = DEVTBL_MAX;
    std::vector<unsigned char> before(CFGMAP_SIZE);
    std::memcpy(before.data(), &Local(), CFGMAP_SIZE);

    EXPECT_EQ(FindUnusedHostSlot(), -1);
    const uint8_t addr[4] = {192, 0, 2, 9};
    EXPECT_EQ(FindOrAddHost(addr, 1, nullptr), -1);
    EXPECT_EQ(FindOrAddHost(addr, 1, "MREA"), -1);
    EXPECT_EQ(std::memcmp(before.data(), &Local(), CFGMAP_SIZE), 0);

    // Values already in the table are still found.
    const uint8_t known[4] = {10, 0, 77, 1};
    EXPECT_EQ(FindOrAddHost(known, 77, nullptr), 77);

    // One machine moved off its slot frees that slot.
    Refer(99, DEVCODE_COM, 3);
    EXPECT_EQ(FindOrAddHost(addr, 1, nullptr), 100);
}

// ---------------------------------------------------------------- StoreHost

TEST_F(HostSlotTest, StoreHostWritesAddressAndParamOnly)
{
    SetHost(1, "MREA", 1, 2, 3, 4, 5);
    Local().Header.HostCount = 2;
    const uint8_t addr[4] = {9, 8, 7, 6};
    StoreHost(1, addr, 4321);
    ExpectHost(Host(1), "MREA", 9, 8, 7, 6, 4321);
    EXPECT_EQ(Local().Header.HostCount, 2);

    // Not checked against HostCount ...
    StoreHost(10, addr, 99);
    ExpectHost(Host(10), "", 9, 8, 7, 6, 99);
    StoreHost(255, addr, 98);
    ExpectHost(Host(255), "", 9, 8, 7, 6, 98);
    EXPECT_EQ(Local().Header.HostCount, 2);

    // ... but never written outside the table.
    std::vector<unsigned char> before(CFGMAP_SIZE);
    std::memcpy(before.data(), &Local(), CFGMAP_SIZE);
    StoreHost(-1, addr, 1);
    StoreHost(256, addr, 1);
    StoreHost(INT32_MIN, addr, 1);
    EXPECT_EQ(std::memcmp(before.data(), &Local(), CFGMAP_SIZE), 0);
}

} // namespace
