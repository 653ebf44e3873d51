// Run-time registration of machines and the TCP/IP hosts of machines.
//
// Every change goes to this process's snapshot only; the shared region keeps the
// configuration as loaded and is the reference of the two comparisons at the end.
#include <cstring>

#include "device/lookup.h"
#include "link/link.h"
#include "load/hosts.h"
#include "load/load.h"
#include "platform/zw.h"
#include "store/cfgstate.h"
#include "store/keys.h"
#include "store/text.h"

namespace
{

constexpr int32_t TCP_SLOT_LAST = DEVNO_TCP_BASE + HOSTSTBL_MAX - 1; // 303
constexpr int32_t PORT_MAX = 65535;
constexpr size_t IPTEXT_WIDTH = 16;
constexpr size_t LINKNAME_WIDTH = 8;

uint16_t MachineNumber(uint32_t masked)
{
    return static_cast<uint16_t>(masked >> 24);
}

// True when a field of `width` bytes holds a terminator.
bool Terminated(const char *field, size_t width)
{
    return FieldLen(field, width) < width;
}

// True when a component of a dotted address text, read as a decimal number without
// any wrap-around, is above 255.  Leading white space and a sign are taken as the
// parse takes them; a negative value is never above 255 (-1 stands for 255).
bool ComponentAbove255(const char *p)
{
    bool negative = false;
    p = SkipBlanksAndSign(p, &negative);
    while (*p == '0')
        ++p;
    uint32_t value = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
        if (++digits > 3)
            return !negative; // more than three significant digits: far above 255
        value = value * 10u + static_cast<uint32_t>(*p - '0');
        ++p;
    }
    return !negative && value > 255u;
}

// True when any of the four components that the dotted-quad parse reads is above
// 255.  The parse reads the components up to the fourth dot; components missing at
// the end of the text read as 0.
bool AnyComponentAbove255(const char *text)
{
    const char *p = text;
    for (int i = 0; i < 4; ++i) {
        if (ComponentAbove255(p))
            return true;
        p = std::strchr(p, '.');
        if (p == nullptr)
            return false;
        ++p;
    }
    return false;
}

// Whether a link record may be registered.  Its name and address must be terminated
// within their fields: nothing past the record is ever read, and a host slot's Name
// holds at most 7 characters, so an unterminated name is refused rather than cut.
bool CheckAddDeviceLink(const AddDeviceInfo &info)
{
    const char *name = info.u.Link.LinkName;
    const char *ip = info.u.Link.IpText;
    if (!Terminated(name, LINKNAME_WIDTH) || !Terminated(ip, IPTEXT_WIDTH))
        return false;
    if (zavCheckDeviceNameKavrel(name) != 0 || zavCheckConnectTypeKavrel(name) != 0)
        return false;
    if (ZwStrNCmp(name + 2, "UA", 2) == 0 && ip[0] == '\0')
        return true;
    return CheckIpAddrText(ip) == 0;
}

// Host slot of a TCP record, or -1 when the record is refused or no slot can be had.
int32_t TcpHostSlot(const AddDeviceInfo &info)
{
    const char *ip = info.u.Tcp.IpText;
    const size_t len = FieldLen(ip, IPTEXT_WIDTH);
    if (len < 1 || len >= IPTEXT_WIDTH) // empty, or no terminator within the field
        return -1;
    if (AnyComponentAbove255(ip))
        return -1;
    const int32_t port = info.u.Tcp.Port;
    if (port < 0 || port > PORT_MAX)
        return -1;
    uint8_t address[4];
    ParseDottedQuad(ip, address);
    return FindOrAddHost(address, port, nullptr);
}

int32_t LinkHostSlot(const AddDeviceInfo &info)
{
    if (!CheckAddDeviceLink(info))
        return -1;
    uint8_t address[4];
    ParseDottedQuad(info.u.Link.IpText, address);
    const int32_t param =
        PackLinkBytes(info.u.Link.LinkByte1, info.u.Link.LinkByte2, info.u.Link.LinkByte3, 0);
    return FindOrAddHost(address, param, info.u.Link.LinkName);
}

int32_t LinkDtHostSlot()
{
    const char name[LINKNAME_WIDTH] = "MRDT";
    const uint8_t address[4] = {0, 0, 0, 0};
    return FindOrAddHost(address, 0, name);
}

void SetLinkCacheValues(DevEntry &dev)
{
    dev.CacheEnable = 0;
    dev.CacheCount = 1;
    dev.CacheCancelUnit = 0;
}

} // namespace

extern "C" {

ZAVCFG_API int32_t ZAVCFG_CALL zavAddDeviceTbl(int32_t address, const AddDeviceInfo *info)
{
    const uint32_t masked = CfgMasked(address);
    if (info == nullptr || masked == 0 || !CfgReady())
        return 0;
    CfgLockGuard lock;
    CfgIndexStale(); // the machine's record and DevCount may change below
    const CfgPtrSet &ws = g_Cfg.WorkSet;
    const int32_t count = *ws.DevCount;
    if (count < 0 || count >= DEVTBL_MAX)
        return 0;

    // The machine's own record if it is registered; otherwise the lowest record of
    // the same connection kind with a usable number serves as the template.
    DevEntry *target = nullptr;
    const DevEntry *templ = nullptr;
    for (int32_t i = count - 1; i >= 0; --i) {
        const DevEntry &dev = ws.DevTbl[i];
        if (dev.Address == masked) {
            target = &ws.DevTbl[i];
            break;
        }
        int32_t code;
        if (info->Kind == ZAV_ADDKIND_TCP)
            code = DEVCODE_TCP;
        else if (info->Kind == ZAV_ADDKIND_LINK || info->Kind == ZAV_ADDKIND_LINK_DT)
            code = DEVCODE_MR;
        else
            return 0;
        if (dev.DeviceCode == code && dev.DeviceNo != 0)
            templ = &dev;
    }

    // A new machine goes into the first unused record.  A refusal below leaves what
    // was written here outside the used part of the table, where the next
    // registration of a new machine overwrites it.
    const bool isNew = target == nullptr;
    if (isNew) {
        target = &ws.DevTbl[count];
        if (templ != nullptr)
            std::memcpy(target, templ, sizeof(DevEntry));
        SetAddrAndName(MachineNumber(masked), &target->Address, target->DevName);
        FormatMachineSection(MachineNumber(masked), target->Section);
    }

    switch (info->Kind) {
    case ZAV_ADDKIND_TCP: {
        const int32_t slot = TcpHostSlot(*info);
        if (slot < 0)
            return 0;
        target->DeviceNo = DEVNO_TCP_BASE + slot;
        if (isNew) { // a machine registered again keeps its cache values
            target->CacheEnable = CfgKeyOf(CfgKeyId::CacheEnable).Default;
            target->CacheCount = CfgKeyOf(CfgKeyId::CacheCount).Default;
            target->CacheCancelUnit = CfgKeyOf(CfgKeyId::CacheCancelUnit).Default;
        }
        target->DeviceCode = DEVCODE_TCP;
        break;
    }
    case ZAV_ADDKIND_LINK:
    case ZAV_ADDKIND_LINK_DT: {
        const int32_t slot =
            info->Kind == ZAV_ADDKIND_LINK ? LinkHostSlot(*info) : LinkDtHostSlot();
        if (slot < 0)
            return 0;
        target->DeviceNo = DEVNO_MR_BASE + slot;
        SetLinkCacheValues(*target);
        target->DeviceCode = DEVCODE_MR;
        break;
    }
    default:
        return 0;
    }

    if (isNew)
        ++*ws.DevCount;
    return 1;
}

ZAVCFG_API int32_t ZAVCFG_CALL zavGetTCPIPByAddr(int32_t address, uint8_t *ipAddr, int32_t *port)
{
    if (ipAddr == nullptr || port == nullptr || !CfgReady())
        return 0;
    const uint32_t masked = CfgMasked(address);
    CfgLockGuard lock;
    const CfgPtrSet &ws = g_Cfg.WorkSet;
    int32_t first = 0;
    int32_t count = CfgUsedRecords(ws);
    // When no two machines share an address, the first with this one is the only one
    // that can be it.
    const CfgDevIndex *x = CfgIndexCurrent();
    if (x != nullptr && x->AddrsUnique != 0) {
        first = static_cast<int32_t>(x->FirstByAddr[masked >> 24]) - 1;
        count = first + 1;
    }
    for (int32_t i = first; i >= 0 && i < count; ++i) {
        const DevEntry &dev = ws.DevTbl[i];
        if (dev.Address != masked || dev.DeviceNo < DEVNO_TCP_BASE || dev.DeviceNo > TCP_SLOT_LAST)
            continue;
        const HostEntry &host = ws.HostsTbl[dev.DeviceNo - DEVNO_TCP_BASE];
        std::memcpy(ipAddr, host.IpAddr, sizeof host.IpAddr);
        *port = host.Param;
        return 1;
    }
    return 0;
}

ZAVCFG_API int32_t ZAVCFG_CALL zavSetTCPIPByAddr(int32_t address, const uint8_t *ipAddr,
                                                 int32_t port)
{
    if (ipAddr == nullptr || !CfgReady())
        return 0;
    CfgLockGuard lock;
    DevEntry *dev = CfgFindAddress(CfgMasked(address));
    if (dev == nullptr)
        return 0;
    // No slot to be had (every slot in use and referenced): the call is refused and
    // nothing changes.  Rewriting the slot the machine uses now would move every other
    // machine that shares it as well.
    const int32_t slot = FindOrAddHost(ipAddr, port, nullptr);
    if (slot < 0)
        return 0;
    dev->DeviceNo = DEVNO_TCP_BASE + slot; // the connection kind stays as it is
    CfgIndexStale();
    return 1;
}

ZAVCFG_API int32_t ZAVCFG_CALL zavGetConfigTCPIPData(int32_t machineNo, uint8_t *ipAddr,
                                                     int32_t *port)
{
    // The machine number travels as a 16-bit value in a 32-bit argument.
    const uint16_t m = static_cast<uint16_t>(static_cast<uint32_t>(machineNo) & 0xFFFFu);
    if (m < 1 || m > DEVTBL_MAX || ipAddr == nullptr || port == nullptr || !CfgReady())
        return 0;
    char section[MACHINE_TEXT_LEN];
    FormatMachineSection(m, section);
    char device[MACHINE_TEXT_LEN];
    CfgReadText(CfgKeyOf(CfgKeyId::Device), device, section);
    if (ZwStrNCmp(device, "TCP", 3) != 0)
        return 0;

    CfgLockGuard lock;
    const int32_t slot = FindHostNamed(device);
    if (slot >= 0) {
        const HostEntry &host = g_Cfg.WorkSet.HostsTbl[slot];
        std::memcpy(ipAddr, host.IpAddr, sizeof host.IpAddr);
        *port = host.Param;
    }
    return 1; // also when no slot has that name; the outputs are then untouched
}

ZAVCFG_API int32_t ZAVCFG_CALL zavIsAddDeviceByAddr(int32_t address)
{
    if (!CfgReady())
        return 0;
    const uint32_t masked = CfgMasked(address);
    CfgLockGuard lock;
    if (CfgSharedView() == nullptr)
        return 0; // the region as loaded cannot be read
    const CfgPtrSet &ss = g_Cfg.SharedSet;
    const int32_t count = CfgUsedRecords(ss);
    for (int32_t i = 0; i < count; ++i) {
        if (ss.DevTbl[i].Address == masked)
            return 0;
    }
    return 1;
}

ZAVCFG_API int32_t ZAVCFG_CALL zavIsChangeDeviceByAddr(int32_t address)
{
    if (!CfgReady())
        return 0;
    const uint32_t masked = CfgMasked(address);
    CfgLockGuard lock;
    if (CfgSharedView() == nullptr)
        return 0; // the region as loaded cannot be read
    const CfgPtrSet &ss = g_Cfg.SharedSet;
    const CfgPtrSet &ws = g_Cfg.WorkSet;
    // Loaded records keep their DevId in the snapshot, so record i of the snapshot is
    // the same machine as record i of the shared region.
    const int32_t count = CfgUsedRecords(ss);
    for (int32_t i = 0; i < count; ++i) {
        if (ss.DevTbl[i].Address == masked && ss.DevTbl[i].DeviceNo == ws.DevTbl[i].DeviceNo)
            return 0;
    }
    return 1;
}

} // extern "C"
