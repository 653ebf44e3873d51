// Device lookup: the device table listed and searched by name, address and DevId.
#include "device/lookup.h"

#include <cstring>

#include "store/cfgstate.h"
#include "store/text.h"

namespace
{

// Key of zavSearchDevIdByName: up to 5 characters before ':' or the end, upper-cased.
void SearchKey(const char *name, char *key)
{
    size_t n = 0;
    for (; n < 5 && name[n] != '\0' && name[n] != ':'; ++n) {
        const char c = name[n];
        key[n] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    key[n] = '\0';
}

// Key of zavGetControllerByName: the whole name upper-cased, at most 7 characters.
bool ControllerKey(const char *name, char *key)
{
    size_t n = 0;
    for (; name[n] != '\0'; ++n) {
        if (n == 7)
            return false;
        const char c = name[n];
        key[n] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    key[n] = '\0';
    return true;
}

// Value of an upper-case hexadecimal digit, or -1.
int32_t HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The machine number of a name of the form "M" and two upper-case hexadecimal digits
// (what SetAddrAndName writes for 0..255), read from a field of `width` bytes; -1 for
// any other text.
int32_t RegularNumber(const char *name, size_t width)
{
    if (width < 4 || name[0] != 'M' || name[3] != '\0')
        return -1;
    const int32_t hi = HexDigit(name[1]);
    const int32_t lo = HexDigit(name[2]);
    return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

void BuildIndex(CfgDevIndex &x, const CfgPtrSet &ws, int32_t count)
{
    std::memset(x.ByName, 0, sizeof x.ByName);
    std::memset(x.ByAddr, 0, sizeof x.ByAddr);
    std::memset(x.FirstByAddr, 0, sizeof x.FirstByAddr);
    x.NamesRegular = 1;
    x.AddrsUnique = 1;
    for (int32_t i = 0; i < count; ++i) {
        const DevEntry &dev = ws.DevTbl[i];
        const uint8_t id = static_cast<uint8_t>(i + 1);
        const int32_t n = RegularNumber(dev.DevName, sizeof dev.DevName);
        if (n < 0)
            x.NamesRegular = 0;
        else if (x.ByName[n] == 0)
            x.ByName[n] = id;
        if ((dev.Address & ~MACHINE_ADDR_MASK) != 0)
            continue; // no masked address equals it
        const uint32_t a = dev.Address >> 24;
        if (x.FirstByAddr[a] == 0)
            x.FirstByAddr[a] = id;
        else
            x.AddrsUnique = 0;
        if (dev.DeviceNo != 0 && x.ByAddr[a] == 0)
            x.ByAddr[a] = id;
    }
    x.Count = count;
    x.Table = ws.DevTbl;
}

// DevId of the first entry with the address and a usable connection, or -1.
int32_t FindByAddr(uint32_t masked)
{
    if (const CfgDevIndex *x = CfgIndexCurrent())
        return static_cast<int32_t>(x->ByAddr[masked >> 24]) - 1;
    const CfgPtrSet &ws = g_Cfg.WorkSet;
    for (int32_t i = 0; i < *ws.DevCount; ++i) {
        if (ws.DevTbl[i].Address == masked && ws.DevTbl[i].DeviceNo != 0)
            return i;
    }
    return -1;
}

int32_t FindByName(const char *key)
{
    const CfgDevIndex *x = CfgIndexCurrent();
    if (x != nullptr && x->NamesRegular != 0) {
        // Every name is regular: only a regular key can equal one.
        const int32_t n = RegularNumber(key, std::strlen(key) + 1);
        return n < 0 ? -1 : static_cast<int32_t>(x->ByName[n]) - 1;
    }
    const CfgPtrSet &ws = g_Cfg.WorkSet;
    for (int32_t i = 0; i < *ws.DevCount; ++i) {
        if (FieldEquals(ws.DevTbl[i].DevName, key))
            return i;
    }
    return -1;
}

void CopyController(const DevEntry &dev, char *controller)
{
    FieldCopyOut(controller, sizeof dev.Controller, dev.Controller, sizeof dev.Controller);
}

} // namespace

const CfgDevIndex *CfgIndexCurrent()
{
    const CfgPtrSet &ws = g_Cfg.WorkSet;
    if (ws.DevTbl == nullptr || ws.DevCount == nullptr)
        return nullptr;
    const int32_t count = *ws.DevCount;
    if (count < 0 || count > DEVTBL_MAX)
        return nullptr;
    CfgDevIndex &x = g_Cfg.DevIndex;
    if (x.Table != ws.DevTbl || x.Count != count)
        BuildIndex(x, ws, count);
    return &x;
}

DevEntry *CfgFindAddress(uint32_t masked)
{
    const CfgPtrSet &ws = g_Cfg.WorkSet;
    const int32_t count = *ws.DevCount;
    if (count < 0 || count > DEVTBL_MAX)
        return nullptr;
    for (int32_t i = 0; i < count; ++i) {
        if (ws.DevTbl[i].Address == masked)
            return &ws.DevTbl[i];
    }
    return nullptr;
}

extern "C" {

ZAVCFG_API int32_t ZAVCFG_CALL zavGetDevTbl(char *list)
{
    if (list == nullptr)
        return 0;
    list[0] = '\0';
    if (!CfgReady())
        return 0;
    CfgLockGuard lock;
    const CfgPtrSet &ws = g_Cfg.WorkSet;
    for (int32_t i = 0; i < *ws.DevCount; ++i) {
        // Each name takes 5 bytes: 3 characters and the terminator; the fifth stays.
        const DevEntry &dev = ws.DevTbl[i];
        FieldCopyOut(list + 5 * i, 4, dev.DevName, sizeof dev.DevName);
    }
    return *ws.DevCount;
}

ZAVCFG_API int32_t ZAVCFG_CALL zavSearchDevIdByName(const char *name)
{
    if (name == nullptr)
        return -1;
    char key[6];
    SearchKey(name, key);
    if (!CfgReady())
        return -1;
    CfgLockGuard lock;
    return FindByName(key);
}

ZAVCFG_API int32_t ZAVCFG_CALL zavSearchDevIdByAddr(int32_t address)
{
    if (!CfgReady())
        return -1;
    CfgLockGuard lock;
    return FindByAddr(CfgMasked(address));
}

ZAVCFG_API int32_t ZAVCFG_CALL zavGetDeviceCode(int32_t devId, int32_t *deviceCode,
                                                int32_t *deviceNo)
{
    if (deviceCode == nullptr || deviceNo == nullptr || !CfgReady())
        return 0;
    CfgLockGuard lock;
    if (!CfgValidDevId(devId))
        return 0;
    const DevEntry &dev = g_Cfg.WorkSet.DevTbl[devId];
    if (dev.DeviceCode == DEVCODE_NONE || dev.DeviceNo == 0)
        return 0;
    *deviceCode = dev.DeviceCode;
    *deviceNo = dev.DeviceCode == DEVCODE_MR ? 0 : dev.DeviceNo;
    return 1;
}

ZAVCFG_API int32_t ZAVCFG_CALL zavGetControllerByAddr(int32_t address, char *controller)
{
    if (controller == nullptr)
        return 0;
    controller[0] = '\0';
    if (!CfgReady())
        return 0;
    CfgLockGuard lock;
    const int32_t i = FindByAddr(CfgMasked(address));
    if (i < 0)
        return 0;
    CopyController(g_Cfg.WorkSet.DevTbl[i], controller);
    return 1;
}

ZAVCFG_API int32_t ZAVCFG_CALL zavGetControllerByName(const char *name, char *controller)
{
    char key[8];
    if (name == nullptr || controller == nullptr || !ControllerKey(name, key) || !CfgReady())
        return 0;
    CfgLockGuard lock;
    const int32_t i = FindByName(key);
    if (i < 0)
        return 0;
    CopyController(g_Cfg.WorkSet.DevTbl[i], controller);
    return 1;
}

ZAVCFG_API int32_t ZAVCFG_CALL zavGetAddressByName(const char *name)
{
    if (name == nullptr)
        return 0;
    char copy[8] = {};
    size_t n = 0;
    for (; n < 7 && name[n] != '\0'; ++n)
        copy[n] = name[n];
    char *colon = std::strchr(copy, ':');
    if (colon == nullptr || copy[1] == ':')
        return 0;
    *colon = '\0';
    uint32_t value = 0;
    for (const char *p = copy + 1; *p != '\0'; ++p) {
        char c = *p;
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        uint32_t digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<uint32_t>(c - 'A' + 10);
        value = value * 16u + digit;
    }
    return static_cast<int32_t>((value << 24) & MACHINE_ADDR_MASK);
}

} // extern "C"
