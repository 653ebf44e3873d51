// Link data by machine address: reading a machine's link slot (or the defaults) and
// pointing a machine at a slot with given data.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fixture.h"

namespace
{

// DevId 0: machine 1, TCP1 (slot 1).
// DevId 1: machine 4, link MREA3 (slot 2, DeviceNo 4098).
// DevId 2: machine 5, COM1.
// DevId 3: machine 7, link MREA without index (DeviceNo 4096: no slot).
// DevId 4: machine 8, link MRUB2 (slot 3, DeviceNo 4099).
constexpr char kProfile[] = "[HOSTS]\n"
                            "TCP1=10.0.0.1,8193\n"
                            "MREA3=1,2,3,192.168.1.10,1\n"
                            "MRUB2=7,8,9,10.20.30.40,2\n"
                            "[Machine01]\nController=FS30\nDevice=TCP1\n"
                            "[Machine04]\nController=PLC\nDevice=MREA3\n"
                            "[Machine05]\nController=FS16\nDevice=COM1\n"
                            "[Machine07]\nController=PLC2\nDevice=MREA\n"
                            "[Machine08]\nController=PLC3\nDevice=MRUB2\n";

constexpr int32_t kDevCount = 5;
constexpr int32_t kHostCount = 4;
constexpr unsigned char kFill = 0x5A;

int32_t Addr(int machine)
{
    return static_cast<int32_t>(static_cast<uint32_t>(machine) << 24);
}

std::vector<unsigned char> Bytes(const void *p, size_t n)
{
    const auto *b = static_cast<const unsigned char *>(p);
    return std::vector<unsigned char>(b, b + n);
}

// A field image: `text` and zeros up to `width`.
std::vector<unsigned char> Field(const char *text, size_t width)
{
    std::vector<unsigned char> f(width, 0);
    std::memcpy(f.data(), text, std::strlen(text));
    return f;
}

// `text` with its terminator, then the fill byte up to `width`: what a buffer holds
// when exactly the text and terminator were written into it.
std::vector<unsigned char> Written(const char *text, size_t width)
{
    std::vector<unsigned char> f(width, kFill);
    std::memcpy(f.data(), text, std::strlen(text) + 1);
    return f;
}

// The outputs of zavGetKavrelDataByAddr, filled before the call.
struct LinkData {
    char Name[8];
    uint8_t B1 = kFill, B2 = kFill, B3 = kFill, B4 = kFill;
    char Ip[16];
    LinkData()
    {
        std::memset(Name, kFill, sizeof Name);
        std::memset(Ip, kFill, sizeof Ip);
    }
    int32_t Get(int32_t address, bool withB4 = true)
    {
        return zavGetKavrelDataByAddr(address, Name, &B1, &B2, &B3, Ip, withB4 ? &B4 : nullptr);
    }
    bool Untouched() const
    {
        const LinkData fresh;
        return std::memcmp(Name, fresh.Name, sizeof Name) == 0 &&
               std::memcmp(Ip, fresh.Ip, sizeof Ip) == 0 && B1 == kFill && B2 == kFill &&
               B3 == kFill && B4 == kFill;
    }
};

// The caller's address text in a heap buffer of exactly its size, so that a write or
// read past it is caught by the address sanitizer.
struct ExactText {
    size_t Size;
    std::unique_ptr<char[]> Buf;
    explicit ExactText(const char *text)
        : Size(std::strlen(text) + 1), Buf(std::make_unique<char[]>(Size))
    {
        std::memcpy(Buf.get(), text, Size);
    }
    bool Holds(const char *text) const
    {
        return Size == std::strlen(text) + 1 && std::memcmp(Buf.get(), text, Size) == 0;
    }
};

class LinkDataFixture : public CfgFixture
{
  protected:
    std::vector<unsigned char> LocalBytes() { return Bytes(&Local(), sizeof(CfgMap)); }
    std::vector<unsigned char> SharedBytes() { return Bytes(&Shared(), sizeof(CfgMap)); }
    int32_t HostCount() { return Local().Header.HostCount; }
};

class LinkDataTest : public LinkDataFixture
{
  protected:
    void SetUp() override
    {
        LinkDataFixture::SetUp();
        ASSERT_EQ(Attach(kProfile), 1);
        ASSERT_EQ(Local().Header.DevCount, kDevCount);
        ASSERT_EQ(HostCount(), kHostCount);
        const int32_t devNo[kDevCount] = {49, 4098, 1, 4096, 4099};
        for (int32_t i = 0; i < kDevCount; ++i)
            ASSERT_EQ(Dev(i).DeviceNo, devNo[i]) << i;
    }
};

// --- zavGetKavrelDataByAddr ---

TEST_F(LinkDataTest, GetReportsTheSlotOrTheDefaults)
{
    const struct {
        const char *What;
        int32_t Address;
        std::vector<unsigned char> Name;
        uint8_t B1, B2, B3, B4;
        std::vector<unsigned char> Ip;
    } cases[] = {
        // The Name of a loaded link slot holds "MR" and the type only.
        {"MREA3", Addr(4), Field("MREA", 8), 1, 2, 3, 1, Written("192.168.1.10", 16)},
        {"low bits ignored", 0x04ABCDEF, Field("MREA", 8), 1, 2, 3, 1, Written("192.168.1.10", 16)},
        {"MRUB2", Addr(8), Field("MRUB", 8), 7, 8, 9, 2, Written("10.20.30.40", 16)},
        // No slot: the default link data, the name with its terminator (5 bytes).
        {"no slot", Addr(7), Written("MREA", 8), 0, 255, 2, 0, Written("192.168.100.1", 16)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.What);
        LinkData d;
        ASSERT_EQ(d.Get(c.Address), 1);
        EXPECT_EQ(Bytes(d.Name, 8), c.Name);
        EXPECT_EQ(d.B1, c.B1);
        EXPECT_EQ(d.B2, c.B2);
        EXPECT_EQ(d.B3, c.B3);
        EXPECT_EQ(d.B4, c.B4);
        EXPECT_EQ(Bytes(d.Ip, 16), c.Ip);

        LinkData without; // the fourth byte may be left out
        ASSERT_EQ(without.Get(c.Address, false), 1);
        EXPECT_EQ(Bytes(without.Name, 8), c.Name);
        EXPECT_EQ(without.B3, c.B3);
        EXPECT_EQ(Bytes(without.Ip, 16), c.Ip);
        EXPECT_EQ(without.B4, kFill);
    }
}

TEST_F(LinkDataTest, GetWritesNothingForMachinesWithoutLinkReference)
{
    for (const int32_t address : {Addr(1), Addr(5), Addr(9), 0}) {
        SCOPED_TRACE(address);
        LinkData d;
        EXPECT_EQ(d.Get(address), 0);
        EXPECT_TRUE(d.Untouched());
    }
}

TEST_F(LinkDataTest, GetRefusesNullOutputs)
{
    LinkData d;
    EXPECT_EQ(zavGetKavrelDataByAddr(Addr(4), nullptr, &d.B1, &d.B2, &d.B3, d.Ip, &d.B4), 0);
    EXPECT_EQ(zavGetKavrelDataByAddr(Addr(4), d.Name, nullptr, &d.B2, &d.B3, d.Ip, &d.B4), 0);
    EXPECT_EQ(zavGetKavrelDataByAddr(Addr(4), d.Name, &d.B1, nullptr, &d.B3, d.Ip, &d.B4), 0);
    EXPECT_EQ(zavGetKavrelDataByAddr(Addr(4), d.Name, &d.B1, &d.B2, nullptr, d.Ip, &d.B4), 0);
    EXPECT_EQ(zavGetKavrelDataByAddr(Addr(4), d.Name, &d.B1, &d.B2, &d.B3, nullptr, &d.B4), 0);
    EXPECT_TRUE(d.Untouched());
}

TEST_F(LinkDataTest, GetForTheDtSlot)
{
    AddDeviceInfo dt{};
    dt.Kind = ZAV_ADDKIND_LINK_DT;
    ASSERT_EQ(zavAddDeviceTbl(Addr(0x30), &dt), 1);
    LinkData d;
    ASSERT_EQ(d.Get(Addr(0x30)), 1);
    EXPECT_EQ(Bytes(d.Name, 8), Field("MRDT", 8));
    EXPECT_EQ(Bytes(d.Ip, 16), Written("0.0.0.0", 16));
    EXPECT_EQ(d.B1 | d.B2 | d.B3 | d.B4, 0);
}

// --- zavSetKavrelDataByAddr ---

TEST_F(LinkDataTest, SetStoresTheParsedAddressAndLeavesTheCallersTextAlone)
{
    const auto shared = SharedBytes();
    const struct {
        const char *Text;
        uint8_t Quad[4];
        const char *Reported;
    } cases[] = {
        {"192.168.1.77", {192, 168, 1, 77}, "192.168.1.77"},
        {"10.1", {10, 1, 0, 0}, "10.1.0.0"},
        {"", {0, 0, 0, 0}, "0.0.0.0"},
        {"1.2.3.4.5", {1, 2, 3, 4}, "1.2.3.4"},
        {"300.1.2.3", {44, 1, 2, 3}, "44.1.2.3"},
        {"-1.0.0.1", {255, 0, 0, 1}, "255.0.0.1"},
        {"12x.3..4", {12, 3, 0, 4}, "12.3.0.4"},
        {"a.b.c.d", {0, 0, 0, 0}, "0.0.0.0"},
        {"255.255.255.255", {255, 255, 255, 255}, "255.255.255.255"}, // 15 characters
        {"1.2.3.4..................", {1, 2, 3, 4}, "1.2.3.4"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Text);
        ExactText text(c.Text);
        // The fourth byte is stored as given, outside the profile's 0..2.
        ASSERT_EQ(zavSetKavrelDataByAddr(Addr(4), "MREB", 0x11, 0x22, 0x33, text.Buf.get(), 7), 1);
        EXPECT_TRUE(text.Holds(c.Text));

        const DevEntry &dev = Dev(1);
        EXPECT_EQ(dev.DeviceCode, DEVCODE_MR);
        ASSERT_GT(dev.DeviceNo, DEVNO_MR_BASE);
        ASSERT_LT(dev.DeviceNo, DEVNO_MR_BASE + HostCount());
        const HostEntry &host = Host(dev.DeviceNo - DEVNO_MR_BASE);
        EXPECT_EQ(Bytes(host.Name, 8), Field("MREB", 8));
        EXPECT_EQ(Bytes(host.IpAddr, 4), Bytes(c.Quad, 4));
        EXPECT_EQ(static_cast<uint32_t>(host.Param), 0x11223307u);

        LinkData d;
        ASSERT_EQ(d.Get(Addr(4)), 1);
        EXPECT_EQ(Bytes(d.Name, 8), Field("MREB", 8));
        EXPECT_EQ(Bytes(d.Ip, 16), Written(c.Reported, 16));
        EXPECT_EQ(d.B1, 0x11);
        EXPECT_EQ(d.B2, 0x22);
        EXPECT_EQ(d.B3, 0x33);
        EXPECT_EQ(d.B4, 7);
    }
    EXPECT_EQ(SharedBytes(), shared); // the snapshot only
}

TEST_F(LinkDataTest, SetNames)
{
    const struct {
        const char *Name; // null: no name
        std::vector<unsigned char> Slot;
        bool Defaults; // the get reports the default link data
    } cases[] = {
        {"MRUC", Field("MRUC", 8), false},
        {"MRDT", Field("MRDT", 8), false},
        {"MREA12345", Field("MREA123", 8), false}, // cut to 7 characters
        {nullptr, Field("", 8), true},
        {"", Field("", 8), true},
        {"TCPX", Field("TCPX", 8), true},
        {"MRZZ", Field("MRZZ", 8), true},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name != nullptr ? c.Name : "(null)");
        char ip[16];
        std::snprintf(ip, sizeof ip, "10.50.0.%d", ++n); // a new slot for each case
        ASSERT_EQ(zavSetKavrelDataByAddr(Addr(8), c.Name, 4, 5, 6, ip, 1), 1);
        const int32_t slot = Dev(4).DeviceNo - DEVNO_MR_BASE;
        ASSERT_EQ(slot, HostCount() - 1);
        EXPECT_EQ(Bytes(Host(slot).Name, 8), c.Slot);
        const uint8_t quad[4] = {10, 50, 0, static_cast<uint8_t>(n)};
        EXPECT_EQ(Bytes(Host(slot).IpAddr, 4), Bytes(quad, 4)); // nothing past the Name
        LinkData d;
        ASSERT_EQ(d.Get(Addr(8)), 1);
        if (c.Defaults) {
            EXPECT_EQ(Bytes(d.Name, 8), Written("MREA", 8));
            EXPECT_EQ(Bytes(d.Ip, 16), Written("192.168.100.1", 16));
            EXPECT_EQ(d.B1, 0);
            EXPECT_EQ(d.B2, 255);
            EXPECT_EQ(d.B3, 2);
            EXPECT_EQ(d.B4, 0);
        } else {
            EXPECT_EQ(Bytes(d.Name, 8), c.Slot);
            EXPECT_EQ(Bytes(d.Ip, 16), Written(ip, 16));
            EXPECT_EQ(d.B1, 4);
            EXPECT_EQ(d.B4, 1);
        }
    }
}

TEST_F(LinkDataTest, SameDataTwiceUsesOneSlot)
{
    ASSERT_EQ(zavSetKavrelDataByAddr(Addr(4), "MRUD", 1, 1, 1, "10.60.0.1", 0), 1);
    const int32_t devNo = Dev(1).DeviceNo;
    ASSERT_EQ(zavSetKavrelDataByAddr(0x04FFFFFF, "MRUD", 1, 1, 1, "10.60.0.1", 0), 1);
    ASSERT_EQ(zavSetKavrelDataByAddr(Addr(8), "MRUD", 1, 1, 1, "10.60.0.1", 0), 1);
    EXPECT_EQ(Dev(1).DeviceNo, devNo);
    EXPECT_EQ(Dev(4).DeviceNo, devNo);
    EXPECT_EQ(HostCount(), kHostCount + 1);
}

TEST_F(LinkDataTest, TheSlotLeftBehindKeepsItsData)
{
    // Machine 4 leaves slot 2; nothing in it changes.
    const HostEntry before = Host(2);
    ASSERT_EQ(zavSetKavrelDataByAddr(Addr(4), "MREA", 1, 2, 3, "10.70.0.1", 1), 1);
    EXPECT_EQ(Dev(1).DeviceNo, DEVNO_MR_BASE + kHostCount);
    EXPECT_EQ(Bytes(&Host(2), sizeof(HostEntry)), Bytes(&before, sizeof before));
}

TEST_F(LinkDataTest, SetPointsATcpMachineAtALinkSlot)
{
    ASSERT_EQ(zavSetKavrelDataByAddr(Addr(1), "MREC", 9, 9, 9, "10.80.0.1", 2), 1);
    EXPECT_EQ(Dev(0).DeviceCode, DEVCODE_TCP); // the connection kind stays
    EXPECT_EQ(Dev(0).DeviceNo, DEVNO_MR_BASE + kHostCount);
    uint8_t ip[4] = {};
    int32_t port = 0;
    EXPECT_EQ(zavGetTCPIPByAddr(Addr(1), ip, &port), 0); // no TCP host any more
    LinkData d;
    ASSERT_EQ(d.Get(Addr(1)), 1);
    EXPECT_EQ(Bytes(d.Name, 8), Field("MREC", 8));
    EXPECT_EQ(d.B4, 2);
}

TEST_F(LinkDataTest, SetOnTheDataOfATcpHostFindsThatHost)
{
    // 10.0.0.1 with the packed value 8193 (0x00002001) is the TCP1 host, whose Name
    // is no link name: the machine uses that slot and reports the defaults.
    ASSERT_EQ(zavSetKavrelDataByAddr(Addr(4), "MREA", 0, 0, 0x20, "10.0.0.1", 0x01), 1);
    EXPECT_EQ(Dev(1).DeviceNo, DEVNO_MR_BASE + 1);
    EXPECT_EQ(HostCount(), kHostCount);
    LinkData d;
    ASSERT_EQ(d.Get(Addr(4)), 1);
    EXPECT_EQ(Bytes(d.Name, 8), Written("MREA", 8));
    EXPECT_EQ(Bytes(d.Ip, 16), Written("192.168.100.1", 16));
    EXPECT_EQ(d.B2, 255);
}

TEST_F(LinkDataTest, SetRefusals)
{
    const auto before = LocalBytes();
    ExactText text("10.90.0.1");
    EXPECT_EQ(zavSetKavrelDataByAddr(Addr(9), "MREA", 1, 2, 3, text.Buf.get(), 0), 0);
    EXPECT_EQ(zavSetKavrelDataByAddr(0, "MREA", 1, 2, 3, text.Buf.get(), 0), 0);
    EXPECT_EQ(zavSetKavrelDataByAddr(Addr(4), "MREA", 1, 2, 3, nullptr, 0), 0);
    EXPECT_TRUE(text.Holds("10.90.0.1"));
    EXPECT_EQ(LocalBytes(), before);

    // A device count past the table is refused before any record is read.
    Local().Header.DevCount = DEVTBL_MAX + 1;
    EXPECT_EQ(zavSetKavrelDataByAddr(Addr(4), "MREA", 1, 2, 3, text.Buf.get(), 0), 0);
    Local().Header.DevCount = kDevCount;
    EXPECT_EQ(LocalBytes(), before);
}

TEST_F(LinkDataFixture, SetWithoutAnySlotToBeHad)
{
    // 255 machines, machine m on host TCPm: every slot 1..255 is referenced.
    std::string profile = "[HOSTS]\n";
    for (int m = 1; m <= 255; ++m)
        profile += "TCP" + std::to_string(m) + "=10.0.0." + std::to_string(m) + "\n";
    for (int m = 1; m <= 255; ++m) {
        char section[16];
        std::snprintf(section, sizeof section, "Machine%02x", m);
        profile +=
            std::string("[") + section + "]\nController=FS\nDevice=TCP" + std::to_string(m) + "\n";
    }
    ASSERT_EQ(Attach(profile), 1);
    ASSERT_EQ(Local().Header.DevCount, 255);
    ASSERT_EQ(HostCount(), 256);

    const auto before = LocalBytes();
    ExactText text("10.1.2.3");
    EXPECT_EQ(zavSetKavrelDataByAddr(Addr(3), "MREA", 1, 2, 3, text.Buf.get(), 0), 0);
    EXPECT_TRUE(text.Holds("10.1.2.3"));
    EXPECT_EQ(LocalBytes(), before); // DeviceNo of machine 3 included

    // An existing slot can still be had.
    EXPECT_EQ(zavSetKavrelDataByAddr(Addr(3), nullptr, 0, 0, 2, "10.0.0.9", 171), 1);
    EXPECT_EQ(Dev(2).DeviceNo, DEVNO_MR_BASE + 9); // 683 = 0x000002AB
}

TEST_F(LinkDataFixture, NothingAnswersBeforeAttach)
{
    LinkData d;
    EXPECT_EQ(d.Get(Addr(4)), 0);
    EXPECT_TRUE(d.Untouched());
    EXPECT_EQ(zavSetKavrelDataByAddr(Addr(4), "MREA", 1, 2, 3, "10.0.0.1", 0), 0);
    EXPECT_EQ(g_Fake.LockWaits, 0);
}

} // namespace
