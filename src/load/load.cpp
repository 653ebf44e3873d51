// The configuration load and the machine sections.
#include "load/load.h"

#include <cstdio>
#include <cstring>

#include "link/link.h"
#include "load/hosts.h"
#include "platform/zw.h"
#include "store/cfgstate.h"
#include "store/text.h"
#include "system/system.h"

namespace
{

void FormatSection(uint16_t machineNo, char *section)
{
    std::snprintf(section, MACHINE_TEXT_LEN, "Machine%02x", static_cast<unsigned>(machineNo));
}

// Controller and Device of the machine whose section is `section`.
int32_t ReadMachineKeys(const char *section, char *controller, char *device)
{
    ZwProfileGetString(section, "Controller", PROFILE_NONE, controller, MACHINE_TEXT_LEN,
                       PROFILE_FILE);
    if (ZwStrCmp(controller, PROFILE_NONE) == 0)
        return 0;
    ZwProfileGetString(section, "Device", PROFILE_NONE, device, MACHINE_TEXT_LEN, PROFILE_FILE);
    return ZwStrCmp(device, PROFILE_NONE) == 0 ? 0 : 1;
}

// Port number of a "COM" text: one or two decimal digits and nothing else, 1..99.
int32_t ParseComPort(const char *device)
{
    const char *p = device + 3;
    int32_t value = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9' && digits < 3) {
        value = value * 10 + (*p - '0');
        ++digits;
        ++p;
    }
    if (digits == 0 || digits > 2 || *p != '\0')
        return 0;
    return value >= 1 && value <= 99 ? value : 0;
}

// DeviceNo of a "TCP" text: 48 + the first host slot named exactly like the text.
int32_t FindTcpHost(const char *device)
{
    const CfgPtrSet &ws = g_Cfg.WorkSet;
    const int32_t count = *ws.HostCount;
    for (int32_t j = 0; j < count && j < HOSTSTBL_MAX; ++j) {
        if (FieldEquals(ws.HostsTbl[j].Name, device))
            return DEVNO_TCP_BASE + j;
    }
    return 0;
}

uint32_t AsUnsigned(int32_t v)
{
    return static_cast<uint32_t>(v);
}

// The five cache and timeout values of a machine section, corrected.
void ReadMachineValues(const char *section, DevEntry &dev)
{
    dev.CacheEnable = ZwProfileGetInt(section, "CacheEnable", 0, PROFILE_FILE);

    int32_t v = ZwProfileGetInt(section, "CacheCount", 256, PROFILE_FILE);
    dev.CacheCount = v == 0 ? 256 : v;

    v = ZwProfileGetInt(section, "CacheCancelUnit", 20, PROFILE_FILE);
    dev.CacheCancelUnit = (v == 0 || AsUnsigned(v) > AsUnsigned(dev.CacheCount)) ? 20 : v;

    v = ZwProfileGetInt(section, "ExclusiveTimeOut", 600, PROFILE_FILE);
    dev.ExclusiveTimeOut = AsUnsigned(v) > 5000u ? 600 : v;

    v = ZwProfileGetInt(section, "CommConfirmTimeOut", 5, PROFILE_FILE);
    dev.CommConfirmTimeOut = (AsUnsigned(v) < 5u || AsUnsigned(v) > 250u) ? 5 : v;
}

} // namespace

int32_t ReadMachineSection(uint16_t machineNo, char *controller, char *device, char *section)
{
    FormatSection(machineNo, section);
    return ReadMachineKeys(section, controller, device);
}

int32_t SetAddrAndName(uint16_t machineNo, uint32_t *address, char *devName)
{
    *address = static_cast<uint32_t>(machineNo) << 24;
    std::snprintf(devName, sizeof(DevEntry::DevName), "M%02X", static_cast<unsigned>(machineNo));
    return 1;
}

int32_t ParseCardNo(const char *device)
{
    if (StartsWith(device, "ISA")) {
        const char c = device[3];
        return c >= '1' && c <= '8' ? c - '0' : 0;
    }
    if (StartsWith(device, "PCI")) {
        const char c = device[3];
        if (c >= '0' && c <= '9')
            return DEVNO_PCI_BASE + (c - '0');
        if (c >= 'A' && c <= 'F')
            return DEVNO_PCI_BASE + 10 + (c - 'A');
        return 0;
    }
    if (StartsWith(device, "PCCD"))
        return DEVNO_PCCD;
    return -1;
}

int32_t ParseDeviceCode(const char *device)
{
    if (ParseCardNo(device) >= 0)
        return DEVCODE_CARD;
    if (StartsWith(device, "COM"))
        return DEVCODE_COM;
    if (StartsWith(device, "TCP"))
        return DEVCODE_TCP;
    if (StartsWith(device, "MR"))
        return DEVCODE_MR;
    return DEVCODE_NONE;
}

int32_t ParseDeviceNo(const char *device)
{
    const int32_t card = ParseCardNo(device);
    if (card >= 0)
        return card;
    if (StartsWith(device, "COM"))
        return ParseComPort(device);
    if (StartsWith(device, "TCP"))
        return FindTcpHost(device);
    return 0;
}

int32_t ReadChgFile(const char *section, const char *controller, char *file)
{
    ZwProfileGetString(section, controller, PROFILE_NOCHANGE, file, CHGFILE_LEN, PROFILE_FILE);
    if (ZwStrCmp(file, PROFILE_NOCHANGE) == 0) {
        ZwZeroFill(file, CHGFILE_LEN); // an empty field is all zero
        return 0;
    }
    return 1;
}

int32_t LoadConfig()
{
    const CfgPtrSet &ws = g_Cfg.WorkSet;
    ZwZeroFill(ws.DevTbl, sizeof(DevEntry) * DEVTBL_MAX);
    LoadHostsTable();
    *ws.DevCount = 0;

    for (uint16_t m = 1; m <= DEVTBL_MAX; ++m) {
        char controller[MACHINE_TEXT_LEN];
        char device[MACHINE_TEXT_LEN];
        char section[MACHINE_TEXT_LEN];
        if (ReadMachineSection(m, controller, device, section) != 1)
            continue;

        DevEntry &dev = ws.DevTbl[*ws.DevCount];
        SetAddrAndName(m, &dev.Address, dev.DevName);
        dev.DeviceCode = ParseDeviceCode(device);
        dev.DeviceNo = ParseDeviceNo(device);
        FieldSet(dev.Controller, controller);
        FieldSet(dev.Section, section);
        for (int32_t k = 0; k < CHGFILE_KINDS; ++k)
            ReadChgFile(CHGFILE_SECTIONS[k], controller, dev.ChgFile[k]);
        ReadMachineValues(section, dev);

        if (StartsWith(device, "MR")) {
            dev.DeviceNo = RegisterLinkHost(device);
            dev.CacheEnable = 0;
            dev.CacheCount = 1;
            dev.CacheCancelUnit = 0;
            dev.ExclusiveTimeOut = 0;
        }

        if (++*ws.DevCount >= DEVTBL_MAX)
            break;
    }

    LoadSystemSettings(ws.Sys);
    ApplyDisplayLanguage();
    return 1;
}

extern "C" ZAVCFG_API int32_t ZAVCFG_CALL zavGetConfigData(int32_t machineNo, char *controller,
                                                           char *device)
{
    const uint16_t m = static_cast<uint16_t>(static_cast<uint32_t>(machineNo) & 0xFFFFu);
    if (m < 1 || m > DEVTBL_MAX)
        return 0;
    char section[MACHINE_TEXT_LEN];
    return ReadMachineSection(m, controller, device, section);
}
