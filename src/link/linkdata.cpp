// Link data of a machine given by its machine address: what its link slot holds, and
// pointing the machine at a slot that holds given data.
#include <cstring>

#include "device/lookup.h"
#include "link/link.h"
#include "load/hosts.h"
#include "store/cfgstate.h"
#include "store/text.h"

namespace
{

constexpr int32_t MR_SLOT_LAST = DEVNO_MR_BASE + HOSTSTBL_MAX - 1; // 4351
constexpr size_t NAME_WIDTH = sizeof(HostEntry::Name);

uint8_t ByteOf(int32_t param, unsigned shift)
{
    return static_cast<uint8_t>((static_cast<uint32_t>(param) >> shift) & 0xFFu);
}

// True when the slot's Name, read as a text, names a link (or the "DT" slot).
bool IsLinkSlot(const HostEntry &host)
{
    char name[NAME_WIDTH + 1];
    FieldCopyOut(name, sizeof name, host.Name, NAME_WIDTH);
    return zavCheckDeviceKavrel(name) == 0;
}

} // namespace

extern "C" {

ZAVCFG_API int32_t ZAVCFG_CALL zavGetKavrelDataByAddr(int32_t address, char *name,
                                                      uint8_t *linkByte1, uint8_t *linkByte2,
                                                      uint8_t *linkByte3, char *ipText,
                                                      uint8_t *linkByte4)
{
    // Only the fourth link byte may be left out.
    if (name == nullptr || linkByte1 == nullptr || linkByte2 == nullptr || linkByte3 == nullptr ||
        ipText == nullptr || !CfgReady())
        return 0;
    const uint32_t key = CfgMasked(address);
    CfgLockGuard lock;
    const CfgPtrSet &ws = g_Cfg.WorkSet;
    const int32_t count = CfgUsedRecords(ws);
    for (int32_t i = 0; i < count; ++i) {
        const DevEntry &dev = ws.DevTbl[i];
        if (dev.Address != key || dev.DeviceNo < DEVNO_MR_BASE || dev.DeviceNo > MR_SLOT_LAST)
            continue;
        // Slot 0 is the default TCP host: a DeviceNo of 4096 means the machine has no
        // link slot.  Such machines, and slots that hold no link, report the defaults.
        const HostEntry &host = ws.HostsTbl[dev.DeviceNo - DEVNO_MR_BASE];
        if (dev.DeviceNo == DEVNO_MR_BASE || !IsLinkSlot(host)) {
            zavGetDefaultDataKavrel(name, linkByte1, linkByte2, linkByte3, ipText, linkByte4);
            return 1;
        }
        std::memcpy(name, host.Name, NAME_WIDTH);
        FormatDottedQuad(host.IpAddr, ipText);
        *linkByte1 = ByteOf(host.Param, 24);
        *linkByte2 = ByteOf(host.Param, 16);
        *linkByte3 = ByteOf(host.Param, 8);
        if (linkByte4 != nullptr)
            *linkByte4 = ByteOf(host.Param, 0);
        return 1;
    }
    return 0;
}

ZAVCFG_API int32_t ZAVCFG_CALL zavSetKavrelDataByAddr(int32_t address, const char *name,
                                                      uint8_t linkByte1, uint8_t linkByte2,
                                                      uint8_t linkByte3, const char *ipText,
                                                      uint8_t linkByte4)
{
    // The name may be null: the slot then gets an empty Name.
    if (ipText == nullptr || !CfgReady())
        return 0;
    const uint32_t key = CfgMasked(address);
    CfgLockGuard lock;
    DevEntry *dev = CfgFindAddress(key);
    if (dev == nullptr)
        return 0;
    // The caller's address text is only read, never extended or cut: its buffer may
    // hold no more than the text and its terminator.
    uint8_t ip[4];
    ParseDottedQuad(ipText, ip);
    // The fourth byte is stored as given; the profile's range 0..2 is not applied.
    const int32_t param = PackLinkBytes(linkByte1, linkByte2, linkByte3, linkByte4);
    // A slot's Name holds at most 7 characters: a longer name is cut to 7.
    char slotName[NAME_WIDTH] = {};
    if (name != nullptr) {
        for (size_t n = 0; n < NAME_WIDTH - 1 && name[n] != '\0'; ++n)
            slotName[n] = name[n];
    }
    const int32_t slot = FindOrAddHost(ip, param, name != nullptr ? slotName : nullptr);
    if (slot < 0)
        return 0; // the machine keeps its DeviceNo
    // The slot referred to before stays as it is: other machines may share it.
    dev->DeviceNo = DEVNO_MR_BASE + slot; // the connection kind stays as it is
    CfgIndexStale();
    return 1;
}

} // extern "C"
