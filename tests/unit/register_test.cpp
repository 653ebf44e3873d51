// Run-time registration, the TCP/IP hosts of machines and the comparisons with the
// configuration as loaded.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fixture.h"
#include "store/text.h"

namespace
{

// DevId 0: machine 1, TCP without a host (DeviceNo 0), never a template.
// DevId 1: machine 2, TCP1 (slot 1, DeviceNo 49), the TCP template.
// DevId 2: machine 3, TCP2 (slot 2, DeviceNo 50).
// DevId 3: machine 4, link MREA3 (slot 3, DeviceNo 4099), the link template.
// DevId 4: machine 5, COM1.
// DevId 5: machine 7, link MREA without index (DeviceNo 4096).
constexpr char kProfile[] = "[HOSTS]\n"
                            "TCP1=10.0.0.1,8193\n"
                            "TCP2=10.0.0.2\n"
                            "MREA3=1,2,3,192.168.1.10,1\n"
                            "[Machine01]\nController=NOTMPL\nDevice=TCP9\n"
                            "[Machine02]\nController=FS30\nDevice=TCP1\nCacheEnable=1\n"
                            "CacheCount=100\nCacheCancelUnit=10\nExclusiveTimeOut=1000\n"
                            "CommConfirmTimeOut=30\n"
                            "[Machine03]\nController=FS0\nDevice=TCP2\n"
                            "[Machine04]\nController=PLC\nDevice=MREA3\nCommConfirmTimeOut=40\n"
                            "[Machine05]\nController=FS16\nDevice=COM1\n"
                            "[Machine07]\nController=PLC2\nDevice=MREA\n"
                            "[CHGAPIVL]\nFS30=chg30.dat\n"
                            "[BACK GROUND]\nFS30=bg30.bmp\n";

constexpr int32_t kDevCount = 6;
constexpr int32_t kHostCount = 4;

int32_t Addr(int machine)
{
    return static_cast<int32_t>(static_cast<uint32_t>(machine) << 24);
}

// Copies at most `width` characters of `text` into a zeroed field: a text of `width`
// characters leaves the field without terminator.
void PutText(char *field, size_t width, const char *text)
{
    std::memset(field, 0, width);
    const size_t len = std::strlen(text);
    std::memcpy(field, text, len < width ? len : width);
}

AddDeviceInfo Tcp(const char *ip, int32_t port)
{
    AddDeviceInfo info{};
    info.Kind = ZAV_ADDKIND_TCP;
    PutText(info.u.Tcp.IpText, sizeof info.u.Tcp.IpText, ip);
    info.u.Tcp.Port = port;
    return info;
}

AddDeviceInfo Link(const char *name, uint8_t b1, uint8_t b2, uint8_t b3, const char *ip)
{
    AddDeviceInfo info{};
    info.Kind = ZAV_ADDKIND_LINK;
    PutText(info.u.Link.LinkName, sizeof info.u.Link.LinkName, name);
    info.u.Link.LinkByte1 = b1;
    info.u.Link.LinkByte2 = b2;
    info.u.Link.LinkByte3 = b3;
    PutText(info.u.Link.IpText, sizeof info.u.Link.IpText, ip);
    return info;
}

AddDeviceInfo Dt()
{
    AddDeviceInfo info{};
    info.Kind = ZAV_ADDKIND_LINK_DT;
    return info;
}

// The record on the heap in exactly its own size, so that a read past its 36 bytes
// is caught by the address sanitizer.
std::unique_ptr<AddDeviceInfo> OnHeap(const AddDeviceInfo &info)
{
    return std::make_unique<AddDeviceInfo>(info);
}

std::vector<unsigned char> Bytes(const void *p, size_t n)
{
    const auto *b = static_cast<const unsigned char *>(p);
    return std::vector<unsigned char>(b, b + n);
}

std::vector<unsigned char> HostBytes(const uint8_t (&ip)[4])
{
    return Bytes(ip, 4);
}
std::vector<unsigned char> Quad(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    return {a, b, c, d};
}

class RegisterFixture : public CfgFixture
{
  protected:
    // Everything a refused call must leave alone: the header, the used records, the
    // system settings and the hosts table.  The first unused record may change.
    std::vector<unsigned char> UsedState()
    {
        std::vector<unsigned char> s = Bytes(&Local().Header, sizeof Local().Header);
        const auto records =
            Bytes(Local().DevTbl, sizeof(DevEntry) * static_cast<size_t>(Local().Header.DevCount));
        s.insert(s.end(), records.begin(), records.end());
        const auto rest = Bytes(&Local().Sys, sizeof Local().Sys + sizeof Local().HostsTbl);
        s.insert(s.end(), rest.begin(), rest.end());
        return s;
    }

    std::vector<unsigned char> SharedBytes() { return Bytes(&Shared(), sizeof(CfgMap)); }
    std::vector<unsigned char> LocalBytes() { return Bytes(&Local(), sizeof(CfgMap)); }

    int32_t DevCount() { return Local().Header.DevCount; }
    int32_t HostCount() { return Local().Header.HostCount; }
};

class RegisterTest : public RegisterFixture
{
  protected:
    void SetUp() override
    {
        RegisterFixture::SetUp();
        ASSERT_EQ(Attach(kProfile), 1);
        // The loaded configuration the tests below rely on.
        ASSERT_EQ(DevCount(), kDevCount);
        ASSERT_EQ(HostCount(), kHostCount);
        const int32_t devNo[kDevCount] = {0, 49, 50, 4099, 1, 4096};
        const int32_t devCode[kDevCount] = {3, 3, 3, 4, 2, 4};
        for (int32_t i = 0; i < kDevCount; ++i) {
            ASSERT_EQ(Dev(i).DeviceNo, devNo[i]) << i;
            ASSERT_EQ(Dev(i).DeviceCode, devCode[i]) << i;
        }
        ASSERT_EQ(HostBytes(Host(1).IpAddr), Quad(10, 0, 0, 1));
        ASSERT_EQ(Host(1).Param, 8193);
        ASSERT_EQ(Host(3).Param, 0x01020301);
    }
};

// --- zavAddDeviceTbl: new machines ---

TEST_F(RegisterTest, NewTcpMachineCopiesLowestUsableTcpMachine)
{
    const auto shared = SharedBytes();
    DevEntry expected = Dev(1); // machine 1 (DevId 0) has DeviceNo 0 and is passed over
    const AddDeviceInfo info = Tcp("10.0.0.9", 8000);

    ASSERT_EQ(zavAddDeviceTbl(0x0A123456, &info), 1);

    EXPECT_EQ(DevCount(), kDevCount + 1);
    EXPECT_EQ(HostCount(), kHostCount + 1);
    expected.Address = 0x0A000000;
    PutText(expected.DevName, sizeof expected.DevName, "M0A");
    PutText(expected.Section, sizeof expected.Section, "Machine0a");
    expected.DeviceCode = DEVCODE_TCP;
    expected.DeviceNo = DEVNO_TCP_BASE + kHostCount;
    expected.CacheEnable = 0;
    expected.CacheCount = 256;
    expected.CacheCancelUnit = 20;
    EXPECT_EQ(Bytes(&Dev(kDevCount), sizeof(DevEntry)), Bytes(&expected, sizeof expected));
    // Controller, change files and timeouts came from the template.
    EXPECT_STREQ(Dev(kDevCount).Controller, "FS30");
    EXPECT_STREQ(Dev(kDevCount).ChgFile[0], "chg30.dat");
    EXPECT_STREQ(Dev(kDevCount).ChgFile[3], "bg30.bmp");
    EXPECT_EQ(Dev(kDevCount).ExclusiveTimeOut, 1000);
    EXPECT_EQ(Dev(kDevCount).CommConfirmTimeOut, 30);

    const HostEntry &host = Host(kHostCount);
    EXPECT_EQ(Bytes(host.Name, 8), std::vector<unsigned char>(8, 0));
    EXPECT_EQ(HostBytes(host.IpAddr), Quad(10, 0, 0, 9));
    EXPECT_EQ(host.Param, 8000);

    EXPECT_EQ(SharedBytes(), shared); // the snapshot only
}

TEST_F(RegisterTest, NewLinkMachineCopiesLowestUsableLinkMachine)
{
    const auto shared = SharedBytes();
    DevEntry expected = Dev(3);
    const AddDeviceInfo info = Link("MREB5", 0xAB, 0xCD, 0xEF, "172.16.0.1");

    ASSERT_EQ(zavAddDeviceTbl(Addr(0x20), &info), 1);

    EXPECT_EQ(DevCount(), kDevCount + 1);
    expected.Address = 0x20000000;
    PutText(expected.DevName, sizeof expected.DevName, "M20");
    PutText(expected.Section, sizeof expected.Section, "Machine20");
    expected.DeviceCode = DEVCODE_MR;
    expected.DeviceNo = DEVNO_MR_BASE + kHostCount;
    EXPECT_EQ(Bytes(&Dev(kDevCount), sizeof(DevEntry)), Bytes(&expected, sizeof expected));
    EXPECT_STREQ(Dev(kDevCount).Controller, "PLC");
    EXPECT_EQ(Dev(kDevCount).CommConfirmTimeOut, 40);
    EXPECT_EQ(Dev(kDevCount).CacheCount, 1);

    const HostEntry &host = Host(kHostCount);
    EXPECT_EQ(Bytes(host.Name, 8), Bytes("MREB5\0\0", 8));
    EXPECT_EQ(HostBytes(host.IpAddr), Quad(172, 16, 0, 1));
    EXPECT_EQ(static_cast<uint32_t>(host.Param), 0xABCDEF00u); // low byte 0

    EXPECT_EQ(SharedBytes(), shared);
}

TEST_F(RegisterFixture, NewMachineWithoutTemplateStartsFromEmptyRecord)
{
    ASSERT_EQ(Attach("[Machine01]\nController=FS16\nDevice=COM1\nExclusiveTimeOut=900\n"), 1);
    ASSERT_EQ(DevCount(), 1);

    const AddDeviceInfo tcp = Tcp("10.1.1.1", 1);
    ASSERT_EQ(zavAddDeviceTbl(Addr(3), &tcp), 1);
    DevEntry expected{};
    expected.Address = 0x03000000;
    PutText(expected.DevName, sizeof expected.DevName, "M03");
    PutText(expected.Section, sizeof expected.Section, "Machine03");
    expected.DeviceCode = DEVCODE_TCP;
    expected.DeviceNo = DEVNO_TCP_BASE + 1;
    expected.CacheCount = 256;
    expected.CacheCancelUnit = 20;
    EXPECT_EQ(Bytes(&Dev(1), sizeof(DevEntry)), Bytes(&expected, sizeof expected));

    // No link machine yet: the DT machine starts empty too, even though a TCP machine
    // now exists.
    const AddDeviceInfo dt = Dt();
    ASSERT_EQ(zavAddDeviceTbl(Addr(0xFF), &dt), 1);
    expected = DevEntry{};
    expected.Address = 0xFF000000;
    PutText(expected.DevName, sizeof expected.DevName, "MFF");
    PutText(expected.Section, sizeof expected.Section, "Machineff");
    expected.DeviceCode = DEVCODE_MR;
    expected.DeviceNo = DEVNO_MR_BASE + 2;
    expected.CacheCount = 1;
    EXPECT_EQ(Bytes(&Dev(2), sizeof(DevEntry)), Bytes(&expected, sizeof expected));
    EXPECT_EQ(DevCount(), 3);
}

TEST_F(RegisterTest, DtMachinesShareOneSlot)
{
    const AddDeviceInfo dt = Dt();
    ASSERT_EQ(zavAddDeviceTbl(Addr(0x21), &dt), 1);
    ASSERT_EQ(zavAddDeviceTbl(Addr(0x22), &dt), 1);
    EXPECT_EQ(DevCount(), kDevCount + 2);
    EXPECT_EQ(HostCount(), kHostCount + 1);
    EXPECT_EQ(Dev(kDevCount).DeviceNo, DEVNO_MR_BASE + kHostCount);
    EXPECT_EQ(Dev(kDevCount + 1).DeviceNo, DEVNO_MR_BASE + kHostCount);
    const HostEntry &host = Host(kHostCount);
    EXPECT_EQ(Bytes(host.Name, 8), Bytes("MRDT\0\0\0", 8));
    EXPECT_EQ(HostBytes(host.IpAddr), Quad(0, 0, 0, 0));
    EXPECT_EQ(host.Param, 0);
}

TEST_F(RegisterTest, HostSlotsAreShared)
{
    // The loaded hosts are found by address and port.
    const AddDeviceInfo tcp1 = Tcp("10.0.0.1", 8193);
    ASSERT_EQ(zavAddDeviceTbl(Addr(0x30), &tcp1), 1);
    EXPECT_EQ(Dev(kDevCount).DeviceNo, DEVNO_TCP_BASE + 1);
    const AddDeviceInfo def = Tcp("192.168.100.1", 683);
    ASSERT_EQ(zavAddDeviceTbl(Addr(0x31), &def), 1);
    EXPECT_EQ(Dev(kDevCount + 1).DeviceNo, DEVNO_TCP_BASE);
    EXPECT_EQ(HostCount(), kHostCount);

    // Two registrations with the same address and port share the slot they add; the
    // same address with another port does not.
    const AddDeviceInfo a = Tcp("10.5.5.5", 5);
    const AddDeviceInfo b = Tcp("10.5.5.5", 6);
    ASSERT_EQ(zavAddDeviceTbl(Addr(0x32), &a), 1);
    ASSERT_EQ(zavAddDeviceTbl(Addr(0x33), &a), 1);
    ASSERT_EQ(zavAddDeviceTbl(Addr(0x34), &b), 1);
    EXPECT_EQ(Dev(kDevCount + 2).DeviceNo, DEVNO_TCP_BASE + kHostCount);
    EXPECT_EQ(Dev(kDevCount + 3).DeviceNo, DEVNO_TCP_BASE + kHostCount);
    EXPECT_EQ(Dev(kDevCount + 4).DeviceNo, DEVNO_TCP_BASE + kHostCount + 1);

    // Links: the same name and data share; another name gets its own slot.
    const AddDeviceInfo l1 = Link("MREC2", 1, 1, 1, "10.6.6.6");
    const AddDeviceInfo l2 = Link("MRED2", 1, 1, 1, "10.6.6.6");
    ASSERT_EQ(zavAddDeviceTbl(Addr(0x35), &l1), 1);
    ASSERT_EQ(zavAddDeviceTbl(Addr(0x36), &l1), 1);
    ASSERT_EQ(zavAddDeviceTbl(Addr(0x37), &l2), 1);
    EXPECT_EQ(Dev(kDevCount + 5).DeviceNo, DEVNO_MR_BASE + kHostCount + 2);
    EXPECT_EQ(Dev(kDevCount + 6).DeviceNo, DEVNO_MR_BASE + kHostCount + 2);
    EXPECT_EQ(Dev(kDevCount + 7).DeviceNo, DEVNO_MR_BASE + kHostCount + 3);
    EXPECT_EQ(HostCount(), kHostCount + 4);
    EXPECT_EQ(DevCount(), kDevCount + 8);
}

// --- zavAddDeviceTbl: machines already in the table ---

TEST_F(RegisterTest, ReRegistrationChangesOnlyTheConnection)
{
    const struct {
        const char *What;
        int32_t Address;
        int32_t DevId;
        AddDeviceInfo Info;
        int32_t Code, No;
        int32_t CacheEnable, CacheCount, CacheCancelUnit;
    } cases[] = {
        // A TCP machine gets another host; its cache values stay.
        {"tcp->tcp", 0x02FFFFFF, 1, Tcp("10.9.9.9", 99), 3, 48 + kHostCount, 1, 100, 10},
        // A serial machine becomes a TCP machine on a loaded host.
        {"com->tcp", Addr(5), 4, Tcp("10.0.0.2", 683), 3, 50, 0, 256, 20},
        // A TCP machine becomes a link: cache values 0, 1, 0, the timeouts stay.
        {"tcp->link", Addr(3), 2, Link("MRUA1", 4, 5, 6, ""), 4, 4096 + kHostCount + 1, 0, 1, 0},
        // A link machine with no slot gets the DT slot.
        {"link->dt", Addr(7), 5, Dt(), 4, 4096 + kHostCount + 2, 0, 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.What);
        DevEntry expected = Dev(c.DevId);
        ASSERT_EQ(zavAddDeviceTbl(c.Address, &c.Info), 1);
        EXPECT_EQ(DevCount(), kDevCount);
        expected.DeviceCode = c.Code;
        expected.DeviceNo = c.No;
        expected.CacheEnable = c.CacheEnable;
        expected.CacheCount = c.CacheCount;
        expected.CacheCancelUnit = c.CacheCancelUnit;
        EXPECT_EQ(Bytes(&Dev(c.DevId), sizeof(DevEntry)), Bytes(&expected, sizeof expected));
    }
    EXPECT_EQ(Dev(1).ExclusiveTimeOut, 1000);
    EXPECT_EQ(Dev(2).ExclusiveTimeOut, 600); // not the 0 that a loaded link machine gets
    EXPECT_EQ(Dev(kDevCount).Address, 0u);   // nothing appended
}

// --- zavAddDeviceTbl: refusals ---

TEST_F(RegisterTest, TcpAddressTextAndPortLimits)
{
    const struct {
        const char *Ip;
        int32_t Port;
        bool Accepted;
        std::vector<unsigned char> Quad;
    } cases[] = {
        {"10.1", 80, true, Quad(10, 1, 0, 0)},
        {"-1.0.0.1", 80, true, Quad(255, 0, 0, 1)},
        {"255.255.255.255", 65535, true, Quad(255, 255, 255, 255)},
        {"0.0.0.0", 0, true, Quad(0, 0, 0, 0)},
        {"100.100.100.100", 1, true, Quad(100, 100, 100, 100)}, // 15 characters
        {"1.2.3.4.999", 2, true, Quad(1, 2, 3, 4)},             // only four components
        {"12x.3..4", 3, true, Quad(12, 3, 0, 4)},
        {"0000000255.0.1", 4, true, Quad(255, 0, 1, 0)}, // leading zeros
        {"256.1.1.1", 80, false, {}},
        {"1.2.3.256", 80, false, {}},
        {"1.2.300", 80, false, {}},
        {"4294967296.1.1", 80, false, {}}, // would wrap to 0 in 32 bits
        {"", 80, false, {}},
        {"1234567890.23456", 80, false, {}}, // 16 characters, no terminator in the field
        {"10.0.0.1", -1, false, {}},
        {"10.0.0.1", 65536, false, {}},
        {"10.0.0.1", INT32_MIN, false, {}},
    };
    int machine = 0x40;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.Ip) + " port " + std::to_string(c.Port));
        const auto before = UsedState();
        const int32_t count = DevCount();
        const auto info = OnHeap(Tcp(c.Ip, c.Port));
        const int32_t result = zavAddDeviceTbl(Addr(machine++), info.get());
        if (!c.Accepted) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(UsedState(), before);
            continue;
        }
        ASSERT_EQ(result, 1);
        ASSERT_EQ(DevCount(), count + 1);
        const DevEntry &dev = Dev(count);
        EXPECT_EQ(dev.DeviceCode, DEVCODE_TCP);
        ASSERT_GE(dev.DeviceNo, DEVNO_TCP_BASE);
        ASSERT_LT(dev.DeviceNo, DEVNO_TCP_BASE + HostCount());
        const HostEntry &host = Host(dev.DeviceNo - DEVNO_TCP_BASE);
        EXPECT_EQ(HostBytes(host.IpAddr), c.Quad);
        EXPECT_EQ(host.Param, c.Port);
    }
}

TEST_F(RegisterTest, LinkRecordChecks)
{
    const struct {
        const char *Name; // 8 characters leave LinkName without terminator
        const char *Ip;   // 16 characters leave IpText without terminator
        bool Accepted;
        std::vector<unsigned char> Quad;
    } cases[] = {
        {"MRUA1", "", true, Quad(0, 0, 0, 0)}, // type UA may go without address
        {"MRUA1", "10.0.0.7", true, Quad(10, 0, 0, 7)},
        {"MREA1", "192.168.1.20", true, Quad(192, 168, 1, 20)},
        {"MRUD255", "001.002.003.004", true, Quad(1, 2, 3, 4)}, // 7 characters fit
        {"MREA1", "", false, {}},
        {"MRUA1", "1.2.3", false, {}},
        {"MREA1", "1.2.3", false, {}},
        {"MREA1", "256.1.1.1", false, {}},
        {"MREA1", " 1.2.3.4", false, {}},
        {"MRDT1", "10.0.0.1", false, {}}, // DT has a kind of its own
        {"MRDT", "", false, {}},
        {"MRZZ1", "10.0.0.1", false, {}},
        {"TCP1", "10.0.0.1", false, {}},
        {"MR", "10.0.0.1", false, {}},
        {"", "10.0.0.1", false, {}},
        {"MREA1234", "10.0.0.1", false, {}}, // no terminator within 8 bytes
        {"MREA1", "1111111111111111", false, {}},
    };
    int machine = 0x40;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.Name) + " / " + c.Ip);
        const auto before = UsedState();
        const int32_t count = DevCount();
        const auto info = OnHeap(Link(c.Name, 0x12, 0x34, 0x56, c.Ip));
        const int32_t result = zavAddDeviceTbl(Addr(machine++), info.get());
        if (!c.Accepted) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(UsedState(), before);
            continue;
        }
        ASSERT_EQ(result, 1);
        ASSERT_EQ(DevCount(), count + 1);
        const DevEntry &dev = Dev(count);
        EXPECT_EQ(dev.DeviceCode, DEVCODE_MR);
        ASSERT_GT(dev.DeviceNo, DEVNO_MR_BASE);
        ASSERT_LT(dev.DeviceNo, DEVNO_MR_BASE + HostCount());
        const HostEntry &host = Host(dev.DeviceNo - DEVNO_MR_BASE);
        EXPECT_TRUE(FieldEquals(host.Name, c.Name));
        EXPECT_EQ(HostBytes(host.IpAddr), c.Quad);
        EXPECT_EQ(static_cast<uint32_t>(host.Param), 0x12345600u);
    }
}

TEST_F(RegisterTest, OtherKindsAreRefused)
{
    for (const int32_t kind : {0, 3, 5, 10, 13, -1, ZAV_ADDKIND_TCP | 0x100}) {
        SCOPED_TRACE(kind);
        AddDeviceInfo info = Tcp("10.0.0.1", 8193);
        info.Kind = kind;
        const auto before = UsedState();
        EXPECT_EQ(zavAddDeviceTbl(Addr(0x50), &info), 0); // new machine
        EXPECT_EQ(zavAddDeviceTbl(Addr(2), &info), 0);    // registered machine
        EXPECT_EQ(UsedState(), before);
    }
}

TEST_F(RegisterFixture, OtherKindOnEmptyTable)
{
    ASSERT_EQ(Attach(""), 1);
    AddDeviceInfo info = Tcp("10.0.0.1", 1);
    info.Kind = 99;
    EXPECT_EQ(zavAddDeviceTbl(Addr(1), &info), 0);
    EXPECT_EQ(DevCount(), 0);
    EXPECT_EQ(HostCount(), 1);
}

TEST_F(RegisterTest, NullRecordAndMachineZeroAreRefusedWithoutTheLock)
{
    const AddDeviceInfo info = Tcp("10.0.0.1", 1);
    const auto before = LocalBytes();
    const int waits = g_Fake.LockWaits;
    EXPECT_EQ(zavAddDeviceTbl(Addr(9), nullptr), 0);
    EXPECT_EQ(zavAddDeviceTbl(0x00FFFFFF, &info), 0);
    EXPECT_EQ(zavAddDeviceTbl(0, &info), 0);
    EXPECT_EQ(g_Fake.LockWaits, waits);
    EXPECT_EQ(LocalBytes(), before);
}

TEST_F(RegisterFixture, FullDeviceAndHostsTables)
{
    // 255 machines, machine m on host TCPm: every host slot is referenced.
    std::string profile = "[HOSTS]\n";
    for (int m = 1; m <= 255; ++m)
        profile += "TCP" + std::to_string(m) + "=10.0.0." + std::to_string(m) + "," +
                   std::to_string(1000 + m) + "\n";
    for (int m = 1; m <= 255; ++m) {
        char section[16];
        std::snprintf(section, sizeof section, "Machine%02x", m);
        profile +=
            std::string("[") + section + "]\nController=FS\nDevice=TCP" + std::to_string(m) + "\n";
    }
    ASSERT_EQ(Attach(profile), 1);
    ASSERT_EQ(DevCount(), 255);
    ASSERT_EQ(HostCount(), 256);
    ASSERT_EQ(Dev(254).DeviceNo, DEVNO_TCP_BASE + 255);

    const auto before = LocalBytes();
    const AddDeviceInfo infos[] = {Tcp("10.0.0.1", 1001), Tcp("10.9.0.1", 1),
                                   Link("MREA1", 0, 255, 2, "10.0.0.1"), Dt()};
    for (const AddDeviceInfo &info : infos) {
        SCOPED_TRACE(info.Kind);
        EXPECT_EQ(zavAddDeviceTbl(Addr(1), &info), 0); // re-registration included
        EXPECT_EQ(zavAddDeviceTbl(Addr(255), &info), 0);
    }
    // No slot to be had: refused, and the slot machine 7 uses is not rewritten.
    const uint8_t fresh[4] = {10, 9, 9, 9};
    EXPECT_EQ(zavSetTCPIPByAddr(Addr(7), fresh, 9), 0);
    EXPECT_EQ(LocalBytes(), before);

    // A full device table does not stop a host change to an existing slot.
    const uint8_t slot9[4] = {10, 0, 0, 9};
    EXPECT_EQ(zavSetTCPIPByAddr(Addr(7), slot9, 1009), 1);
    EXPECT_EQ(Dev(6).DeviceNo, DEVNO_TCP_BASE + 9);
}

TEST_F(RegisterFixture, FullHostsTableReusesUnreferencedSlots)
{
    std::string profile = "[HOSTS]\n";
    for (int m = 1; m <= 255; ++m)
        profile += "TCP" + std::to_string(m) + "=10.0.0." + std::to_string(m) + "\n";
    profile += "[Machine01]\nController=A\nDevice=TCP1\n"
               "[Machine02]\nController=B\nDevice=TCP3\n";
    ASSERT_EQ(Attach(profile), 1);
    ASSERT_EQ(HostCount(), 256);

    const AddDeviceInfo tcp = Tcp("10.7.7.7", 7);
    ASSERT_EQ(zavAddDeviceTbl(Addr(0x10), &tcp), 1);
    EXPECT_EQ(Dev(2).DeviceNo, DEVNO_TCP_BASE + 2); // slot 2, the lowest unreferenced
    EXPECT_EQ(Bytes(Host(2).Name, 8), std::vector<unsigned char>(8, 0)); // TCP2 is gone
    EXPECT_EQ(HostBytes(Host(2).IpAddr), Quad(10, 7, 7, 7));
    EXPECT_EQ(Host(2).Param, 7);

    const AddDeviceInfo link = Link("MRUB9", 1, 2, 3, "10.8.8.8");
    ASSERT_EQ(zavAddDeviceTbl(Addr(0x11), &link), 1);
    EXPECT_EQ(Dev(3).DeviceNo, DEVNO_MR_BASE + 4);
    EXPECT_TRUE(FieldEquals(Host(4).Name, "MRUB9"));
    EXPECT_EQ(HostCount(), 256);
    EXPECT_EQ(DevCount(), 4);

    // The profile still names TCP2, which the snapshot no longer has: 1, outputs
    // untouched.  The profile is read at the call, not at the load.
    FakeSetProfile(profile + "[Machine09]\nController=C\nDevice=TCP2\n");
    uint8_t ip[4] = {1, 1, 1, 1};
    int32_t port = -7;
    EXPECT_EQ(zavGetConfigTCPIPData(9, ip, &port), 1);
    EXPECT_EQ(HostBytes(ip), Quad(1, 1, 1, 1));
    EXPECT_EQ(port, -7);
}

TEST_F(RegisterFixture, NoHostSlotForANewMachine)
{
    // Machines 1..254 on hosts TCP1..TCP254; slot 255 is the only one free.
    std::string profile = "[HOSTS]\n";
    for (int m = 1; m <= 255; ++m)
        profile += "TCP" + std::to_string(m) + "=10.0.0." + std::to_string(m) + "," +
                   std::to_string(1000 + m) + "\n";
    for (int m = 1; m <= 254; ++m) {
        char section[16];
        std::snprintf(section, sizeof section, "Machine%02x", m);
        profile +=
            std::string("[") + section + "]\nController=FS\nDevice=TCP" + std::to_string(m) + "\n";
    }
    ASSERT_EQ(Attach(profile), 1);
    ASSERT_EQ(DevCount(), 254);
    ASSERT_EQ(HostCount(), 256);

    // Machine 1 moves to slot 255 (reused) ...
    const uint8_t other[4] = {10, 99, 0, 1};
    ASSERT_EQ(zavSetTCPIPByAddr(Addr(1), other, 1), 1);
    ASSERT_EQ(Dev(0).DeviceNo, DEVNO_TCP_BASE + 255);
    // ... a refused registration leaves the copy of its template, machine 1, in the
    // first unused record, which now refers to slot 255 as well ...
    const AddDeviceInfo badPort = Tcp("10.0.0.1", -1);
    ASSERT_EQ(zavAddDeviceTbl(Addr(255), &badPort), 0);
    ASSERT_EQ(Dev(254).DeviceNo, DEVNO_TCP_BASE + 255);
    // ... and machine 1 goes back to slot 1.
    const uint8_t tcp1[4] = {10, 0, 0, 1};
    ASSERT_EQ(zavSetTCPIPByAddr(Addr(1), tcp1, 1001), 1);
    ASSERT_EQ(Dev(0).DeviceNo, DEVNO_TCP_BASE + 1);

    // Every slot 1..255 is referenced now; a link registration has no template whose
    // copy would free slot 255 again, and gets no slot.
    const auto before = UsedState();
    const AddDeviceInfo link = Link("MREA1", 0, 255, 2, "10.1.1.1");
    EXPECT_EQ(zavAddDeviceTbl(Addr(255), &link), 0);
    const AddDeviceInfo dt = Dt();
    EXPECT_EQ(zavAddDeviceTbl(Addr(255), &dt), 0);
    const uint8_t fresh[4] = {10, 9, 9, 9};
    EXPECT_EQ(zavSetTCPIPByAddr(Addr(2), fresh, 9), 0);
    EXPECT_EQ(UsedState(), before);
}

// --- zavGetTCPIPByAddr, zavSetTCPIPByAddr ---

TEST_F(RegisterTest, GetTcpIpByAddr)
{
    const struct {
        int32_t Address;
        int32_t Result;
        std::vector<unsigned char> Quad;
        int32_t Port;
    } cases[] = {
        {Addr(2), 1, Quad(10, 0, 0, 1), 8193},
        {0x02FFFFFF, 1, Quad(10, 0, 0, 1), 8193},
        {Addr(3), 1, Quad(10, 0, 0, 2), 683},
        {Addr(1), 0, {}, 0}, // TCP machine without host
        {Addr(4), 0, {}, 0}, // link
        {Addr(7), 0, {}, 0}, // link without slot, DeviceNo 4096
        {Addr(5), 0, {}, 0}, // serial port 1
        {Addr(0x0A), 0, {}, 0},
        {0, 0, {}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Address);
        uint8_t ip[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        int32_t port = -99;
        ASSERT_EQ(zavGetTCPIPByAddr(c.Address, ip, &port), c.Result);
        if (c.Result == 1) {
            EXPECT_EQ(HostBytes(ip), c.Quad);
            EXPECT_EQ(port, c.Port);
        } else {
            EXPECT_EQ(HostBytes(ip), Quad(0xEE, 0xEE, 0xEE, 0xEE));
            EXPECT_EQ(port, -99);
        }
    }
    uint8_t ip[4];
    int32_t port;
    EXPECT_EQ(zavGetTCPIPByAddr(Addr(2), nullptr, &port), 0);
    EXPECT_EQ(zavGetTCPIPByAddr(Addr(2), ip, nullptr), 0);
}

TEST_F(RegisterTest, SetTcpIpThenGetReportsIt)
{
    const auto shared = SharedBytes();
    const struct {
        const char *What;
        int32_t Address;
        int32_t DevId;
        std::vector<unsigned char> Quad;
        int32_t Port;
        int32_t DeviceNo;
    } cases[] = {
        {"tcp, new host", Addr(2), 1, Quad(172, 16, 1, 2), 4000, 48 + kHostCount},
        {"tcp, same host again", 0x02123456, 1, Quad(172, 16, 1, 2), 4000, 48 + kHostCount},
        {"port not range-checked", Addr(3), 2, Quad(1, 2, 3, 4), 70000, 48 + kHostCount + 1},
        {"negative port", Addr(3), 2, Quad(1, 2, 3, 4), -5, 48 + kHostCount + 2},
        {"default host", Addr(3), 2, Quad(192, 168, 100, 1), 683, 48},
        {"serial machine", Addr(5), 4, Quad(10, 0, 0, 1), 8193, 49},
        {"link machine", Addr(4), 3, Quad(10, 0, 0, 2), 683, 50},
        {"tcp machine without host", Addr(1), 0, Quad(10, 0, 0, 2), 683, 50},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.What);
        const int32_t code = Dev(c.DevId).DeviceCode;
        ASSERT_EQ(zavSetTCPIPByAddr(c.Address, c.Quad.data(), c.Port), 1);
        EXPECT_EQ(Dev(c.DevId).DeviceNo, c.DeviceNo);
        EXPECT_EQ(Dev(c.DevId).DeviceCode, code); // the connection kind stays
        uint8_t ip[4] = {};
        int32_t port = 0;
        ASSERT_EQ(zavGetTCPIPByAddr(c.Address, ip, &port), 1);
        EXPECT_EQ(HostBytes(ip), c.Quad);
        EXPECT_EQ(port, c.Port);
    }
    EXPECT_EQ(HostCount(), kHostCount + 3);
    EXPECT_EQ(DevCount(), kDevCount);
    EXPECT_EQ(SharedBytes(), shared);
}

TEST_F(RegisterTest, SetTcpIpRefusals)
{
    const auto before = LocalBytes();
    const uint8_t ip[4] = {10, 1, 2, 3};
    EXPECT_EQ(zavSetTCPIPByAddr(Addr(0x0A), ip, 1), 0); // no such machine
    EXPECT_EQ(zavSetTCPIPByAddr(0, ip, 1), 0);
    EXPECT_EQ(zavSetTCPIPByAddr(Addr(2), nullptr, 1), 0);
    EXPECT_EQ(LocalBytes(), before);
}

// --- zavGetConfigTCPIPData ---

TEST_F(RegisterTest, ConfigTcpIpDataReadsTheProfileAndTheSnapshot)
{
    const struct {
        int32_t MachineNo;
        int32_t Result;
        bool Written;
        std::vector<unsigned char> Quad;
        int32_t Port;
    } cases[] = {
        {2, 1, true, Quad(10, 0, 0, 1), 8193},
        {3, 1, true, Quad(10, 0, 0, 2), 683},
        {0x10002, 1, true, Quad(10, 0, 0, 1), 8193}, // the low 16 bits are the number
        {1, 1, false, {}, 0},                        // TCP9: no slot of that name
        {5, 0, false, {}, 0},                        // COM1
        {4, 0, false, {}, 0},                        // MREA3
        {6, 0, false, {}, 0},                        // no section
        {0, 0, false, {}, 0},
        {256, 0, false, {}, 0},
        {-1, 0, false, {}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.MachineNo);
        uint8_t ip[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        int32_t port = -99;
        ASSERT_EQ(zavGetConfigTCPIPData(c.MachineNo, ip, &port), c.Result);
        EXPECT_EQ(HostBytes(ip), c.Written ? c.Quad : Quad(0xEE, 0xEE, 0xEE, 0xEE));
        EXPECT_EQ(port, c.Written ? c.Port : -99);
    }

    // The profile as it is at the call: "TCP" names the default host in slot 0, and a
    // machine that is no TCP machine any more gives 0.
    FakeSetProfile("[Machine0a]\nDevice=TCP\n[Machine02]\nDevice=COM2\n");
    uint8_t ip[4] = {};
    int32_t port = 0;
    EXPECT_EQ(zavGetConfigTCPIPData(0x0A, ip, &port), 1);
    EXPECT_EQ(HostBytes(ip), Quad(192, 168, 100, 1));
    EXPECT_EQ(port, 683);
    EXPECT_EQ(zavGetConfigTCPIPData(2, ip, &port), 0);

    EXPECT_EQ(zavGetConfigTCPIPData(0x0A, nullptr, &port), 0);
    EXPECT_EQ(zavGetConfigTCPIPData(0x0A, ip, nullptr), 0);
}

// --- comparisons with the configuration as loaded ---

TEST_F(RegisterTest, ComparisonsWithTheLoadedConfiguration)
{
    const AddDeviceInfo added = Tcp("10.0.0.9", 1);
    ASSERT_EQ(zavAddDeviceTbl(Addr(0x0A), &added), 1);
    const uint8_t fresh[4] = {10, 3, 3, 3};
    ASSERT_EQ(zavSetTCPIPByAddr(Addr(2), fresh, 3), 1); // new slot
    const uint8_t tcp2[4] = {10, 0, 0, 2};
    ASSERT_EQ(zavSetTCPIPByAddr(Addr(3), fresh, 3), 1);  // moved away ...
    ASSERT_EQ(zavSetTCPIPByAddr(Addr(3), tcp2, 683), 1); // ... and back
    const AddDeviceInfo link = Link("MREA3", 1, 2, 3, "192.168.1.10");
    ASSERT_EQ(zavAddDeviceTbl(Addr(5), &link), 1); // serial machine becomes a link
    ASSERT_EQ(Shared().Header.DevCount, kDevCount);

    const struct {
        int32_t Address;
        int32_t IsAdd, IsChange;
    } cases[] = {
        {Addr(1), 0, 0},    {Addr(2), 0, 1},    {0x02FFFFFF, 0, 1}, {Addr(3), 0, 0},
        {Addr(4), 0, 0},    {Addr(5), 0, 1},    {Addr(7), 0, 0},    {Addr(0x0A), 1, 1},
        {Addr(0x0B), 1, 1}, {0x0A00FFFF, 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Address);
        EXPECT_EQ(zavIsAddDeviceByAddr(c.Address), c.IsAdd);
        EXPECT_EQ(zavIsChangeDeviceByAddr(c.Address), c.IsChange);
    }
}

// --- before attach ---

TEST_F(RegisterFixture, NothingAnswersBeforeAttach)
{
    const AddDeviceInfo info = Tcp("10.0.0.1", 1);
    uint8_t ip[4] = {7, 7, 7, 7};
    int32_t port = 7;
    EXPECT_EQ(zavAddDeviceTbl(Addr(1), &info), 0);
    EXPECT_EQ(zavGetTCPIPByAddr(Addr(1), ip, &port), 0);
    EXPECT_EQ(zavSetTCPIPByAddr(Addr(1), ip, 1), 0);
    EXPECT_EQ(zavGetConfigTCPIPData(1, ip, &port), 0);
    EXPECT_EQ(zavIsAddDeviceByAddr(Addr(1)), 0);
    EXPECT_EQ(zavIsChangeDeviceByAddr(Addr(1)), 0);
    EXPECT_EQ(HostBytes(ip), Quad(7, 7, 7, 7));
    EXPECT_EQ(port, 7);
    EXPECT_EQ(g_Fake.LockWaits, 0);
}

} // namespace
