// The configuration load and the machine sections.
#include "load/load.h"

#include <cstring>

#include "link/link.h"
#include "load/hosts.h"
#include "platform/zw.h"
#include "store/cfgstate.h"
#include "store/text.h"
#include "system/language.h"
#include "system/settings.h"

namespace
{

// `value` in hexadecimal with at least two digits, as "%02x" (or "%02X") writes it,
// into out; the number of characters written (2 to 4), without a terminator.
size_t FormatHex2(char *out, uint16_t value, bool upper)
{
    const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    size_t n = 2;
    while (n < 4 && (value >> (4 * n)) != 0)
        ++n;
    for (size_t i = 0; i < n; ++i)
        out[i] = digits[(value >> (4 * (n - 1 - i))) & 0xFu];
    return n;
}

// Controller and Device of the machine whose section is `section`.
int32_t ReadMachineKeys(const char *section, char *controller, char *device)
{
    CfgReadText(CfgKeyOf(CfgKeyId::Controller), controller, section);
    if (TextIs(controller, PROFILE_NONE))
        return 0;
    CfgReadText(CfgKeyOf(CfgKeyId::Device), device, section);
    return TextIs(device, PROFILE_NONE) ? 0 : 1;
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
    const int32_t slot = FindHostNamed(device);
    return slot >= 0 ? DEVNO_TCP_BASE + slot : 0;
}

// StartsWith for the fixed prefixes of the Device texts, compared in place: the text
// is read no further than its first byte that differs, its terminator included.
template <size_t N>
bool HasPrefix(const char *text, const char (&prefix)[N])
{
    for (size_t i = 0; i + 1 < N; ++i) {
        if (text[i] != prefix[i])
            return false;
    }
    return true;
}

uint32_t AsUnsigned(int32_t v)
{
    return static_cast<uint32_t>(v);
}

// The reads of a machine section: its controller, its device and its five cache and
// timeout values, in the order of MachineRead.
enum MachineRead : size_t {
    READ_CONTROLLER,
    READ_DEVICE,
    READ_CACHE_ENABLE,
    READ_CACHE_COUNT,
    READ_CACHE_CANCEL_UNIT,
    READ_EXCLUSIVE_TIMEOUT,
    READ_COMM_CONFIRM_TIMEOUT,
    MACHINE_READS
};

// The reads of a machine section as the load makes them for every machine: the names
// measured once, the controller and the device read into the buffers of the load.
struct MachineReads {
    ZwProfileKeyRead Reads[MACHINE_READS];
};

MachineReads MachineReadsOfTheLoad(char *controller, char *device)
{
    MachineReads m{};
    m.Reads[READ_CONTROLLER] = CfgKeyRead(CfgKeyId::Controller);
    m.Reads[READ_DEVICE] = CfgKeyRead(CfgKeyId::Device);
    m.Reads[READ_CACHE_ENABLE] = CfgKeyRead(CfgKeyId::CacheEnable);
    m.Reads[READ_CACHE_COUNT] = CfgKeyRead(CfgKeyId::CacheCount);
    m.Reads[READ_CACHE_CANCEL_UNIT] = CfgKeyRead(CfgKeyId::CacheCancelUnit);
    m.Reads[READ_EXCLUSIVE_TIMEOUT] = CfgKeyRead(CfgKeyId::ExclusiveTimeOut);
    m.Reads[READ_COMM_CONFIRM_TIMEOUT] = CfgKeyRead(CfgKeyId::CommConfirmTimeOut);
    m.Reads[READ_CONTROLLER].Buf = controller;
    m.Reads[READ_DEVICE].Buf = device;
    return m;
}

// The five cache and timeout values read, corrected as their rows say.
void StoreMachineValues(const ZwProfileKeyRead (&reads)[MACHINE_READS], DevEntry &dev)
{
    const auto corrected = [&reads](size_t at, CfgKeyId id) {
        return CfgCorrect(CfgKeyOf(id), reads[at].Result);
    };
    dev.CacheEnable = corrected(READ_CACHE_ENABLE, CfgKeyId::CacheEnable);
    dev.CacheCount = corrected(READ_CACHE_COUNT, CfgKeyId::CacheCount);

    // The cancel unit is bounded by the count (compared as unsigned numbers).
    const int32_t v = reads[READ_CACHE_CANCEL_UNIT].Result;
    dev.CacheCancelUnit = (v == 0 || AsUnsigned(v) > AsUnsigned(dev.CacheCount))
                              ? CfgKeyOf(CfgKeyId::CacheCancelUnit).Default
                              : v;

    dev.ExclusiveTimeOut = corrected(READ_EXCLUSIVE_TIMEOUT, CfgKeyId::ExclusiveTimeOut);
    dev.CommConfirmTimeOut = corrected(READ_COMM_CONFIRM_TIMEOUT, CfgKeyId::CommConfirmTimeOut);
}

} // namespace

void FormatMachineSection(uint16_t machineNo, char *section)
{
    // At most 11 characters and the terminator; the buffer holds 40.
    std::memcpy(section, "Machine", 7);
    section[7 + FormatHex2(section + 7, machineNo, false)] = '\0';
}

int32_t ReadMachineSection(uint16_t machineNo, char *controller, char *device, char *section)
{
    FormatMachineSection(machineNo, section);
    return ReadMachineKeys(section, controller, device);
}

int32_t SetAddrAndName(uint16_t machineNo, uint32_t *address, char *devName)
{
    *address = static_cast<uint32_t>(machineNo) << 24;
    // "M%02X": at most 5 characters and the terminator in the 8-byte field.
    devName[0] = 'M';
    devName[1 + FormatHex2(devName + 1, machineNo, true)] = '\0';
    return 1;
}

int32_t ParseCardNo(const char *device)
{
    if (HasPrefix(device, "ISA")) {
        const char c = device[3];
        return c >= '1' && c <= '8' ? c - '0' : 0;
    }
    if (HasPrefix(device, "PCI")) {
        const char c = device[3];
        if (c >= '0' && c <= '9')
            return DEVNO_PCI_BASE + (c - '0');
        if (c >= 'A' && c <= 'F')
            return DEVNO_PCI_BASE + 10 + (c - 'A');
        return 0;
    }
    if (HasPrefix(device, "PCCD"))
        return DEVNO_PCCD;
    return -1;
}

int32_t ParseDeviceCode(const char *device)
{
    if (ParseCardNo(device) >= 0)
        return DEVCODE_CARD;
    if (HasPrefix(device, "COM"))
        return DEVCODE_COM;
    if (HasPrefix(device, "TCP"))
        return DEVCODE_TCP;
    if (HasPrefix(device, "MR"))
        return DEVCODE_MR;
    return DEVCODE_NONE;
}

int32_t ParseDeviceNo(const char *device)
{
    const int32_t card = ParseCardNo(device);
    if (card >= 0)
        return card;
    if (HasPrefix(device, "COM"))
        return ParseComPort(device);
    if (HasPrefix(device, "TCP"))
        return FindTcpHost(device);
    return 0;
}

int32_t ReadChgFile(const char *section, const char *controller, char *file)
{
    const CfgKey &key = CfgKeyOf(CfgKeyId::ChgFile);
    ZwProfileGetString(section, controller, key.Text, file, key.Len, PROFILE_FILE);
    if (TextIs(file, PROFILE_NOCHANGE)) {
        ZwZeroFill(file, CHGFILE_LEN); // an empty field is all zero
        return 0;
    }
    return 1;
}

int32_t LoadConfig()
{
    // One look at the file for the whole load: every section is read as the file
    // stood when the load began.
    ZwProfileHoldGuard hold;
    const CfgPtrSet &ws = g_Cfg.WorkSet;
    ZwZeroFill(ws.DevTbl, sizeof(DevEntry) * DEVTBL_MAX);
    LoadHostsTable();
    *ws.DevCount = 0;

    // The first machine of each of the first few controller types: a later machine of
    // the same type takes its change files from it, since reading them again (with the
    // same key, from the same state of the file) would give the same bytes.
    constexpr int32_t TYPES_KEPT = 8;
    int32_t firstOfType[TYPES_KEPT] = {};
    int32_t typesKept = 0;

    // A machine's controller, device and five values from one look-up of its section (a
    // section without a controller is no machine: its values go unused); every read
    // gives its result anew.
    char controller[MACHINE_TEXT_LEN];
    char device[MACHINE_TEXT_LEN];
    MachineReads machine = MachineReadsOfTheLoad(controller, device);
    for (uint16_t m = 1; m <= DEVTBL_MAX; ++m) {
        char section[MACHINE_TEXT_LEN];
        FormatMachineSection(m, section);
        ZwProfileGetKeys(section, machine.Reads, MACHINE_READS, PROFILE_FILE);
        if (TextIs(controller, PROFILE_NONE) || TextIs(device, PROFILE_NONE))
            continue;

        DevEntry &dev = ws.DevTbl[*ws.DevCount];
        SetAddrAndName(m, &dev.Address, dev.DevName);
        dev.DeviceCode = ParseDeviceCode(device);
        dev.DeviceNo = ParseDeviceNo(device);
        FieldSet(dev.Controller, controller);
        FieldSet(dev.Section, section);
        const DevEntry *sameType = nullptr;
        // Both fields are zero-filled behind their texts: equal texts are equal fields.
        for (int32_t t = 0; t < typesKept && sameType == nullptr; ++t) {
            if (std::memcmp(ws.DevTbl[firstOfType[t]].Controller, dev.Controller,
                            sizeof dev.Controller) == 0)
                sameType = &ws.DevTbl[firstOfType[t]];
        }
        if (sameType != nullptr) {
            // The table was zero-filled: the texts with their terminators are enough.
            for (int32_t k = 0; k < CHGFILE_KINDS; ++k) {
                const char *from = sameType->ChgFile[k];
                std::memcpy(dev.ChgFile[k], from, FieldLen(from, CHGFILE_LEN));
            }
        } else {
            for (int32_t k = 0; k < CHGFILE_KINDS; ++k)
                ReadChgFile(CHGFILE_SECTIONS[k], controller, dev.ChgFile[k]);
            if (typesKept < TYPES_KEPT)
                firstOfType[typesKept++] = *ws.DevCount;
        }
        StoreMachineValues(machine.Reads, dev);

        if (HasPrefix(device, "MR")) {
            dev.DeviceNo = RegisterLinkHost(device);
            dev.CacheEnable = 0;
            dev.CacheCount = 1;
            dev.CacheCancelUnit = 0;
            dev.ExclusiveTimeOut = 0;
        }

        if (++*ws.DevCount >= DEVTBL_MAX)
            break;
    }

    CfgIndexStale(); // the table is new
    LoadSystemSettings(ws.Sys);
    ApplyDisplayLanguage();
    return 1;
}

extern "C" ZAVCFG_API int32_t ZAVCFG_CALL zavGetConfigData(int32_t machineNo, char *controller,
                                                           char *device)
{
    const uint16_t m = static_cast<uint16_t>(static_cast<uint32_t>(machineNo) & 0xFFFFu);
    if (m < 1 || m > DEVTBL_MAX || controller == nullptr || device == nullptr)
        return 0;
    char section[MACHINE_TEXT_LEN];
    ZwProfileHoldGuard hold; // Controller and Device from one state of the file
    return ReadMachineSection(m, controller, device, section);
}
