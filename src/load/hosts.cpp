// The hosts table: slot 0 the built-in default host, then the TCP hosts of section
// "HOSTS", then whatever the link registration and run-time registration add.
#include "load/hosts.h"

#include <cstdio>
#include <cstring>

#include "load/load.h"
#include "platform/zw.h"
#include "store/cfgstate.h"
#include "store/text.h"

namespace
{

constexpr size_t HOST_NAME_WIDTH = sizeof(HostEntry::Name);

// The whole slot: name (zero-padded, all zero when none), address and param.
void FillSlot(HostEntry &host, const char *name, const uint8_t address[4], int32_t param)
{
    if (name != nullptr)
        FieldSet(host.Name, name);
    else
        std::memset(host.Name, 0, sizeof host.Name);
    std::memcpy(host.IpAddr, address, sizeof host.IpAddr);
    host.Param = param;
}

// Name rule of FindOrAddHost: no name given, a slot that is no link slot, or a link
// slot whose Name begins with the given name (its characters only, so MREA12 matches
// MREA1).  `nameLen` is at most 8, the width of a Name: a longer name can match no
// terminated Name field.
bool NameMatches(const HostEntry &host, const char *name, size_t nameLen)
{
    if (name == nullptr || !FieldStartsWith(host.Name, "MR"))
        return true;
    return FieldLen(host.Name) >= nameLen && std::memcmp(host.Name, name, nameLen) == 0;
}

} // namespace

void ParseDottedQuad(const char *text, uint8_t address[4], int32_t values[4])
{
    // The classic parse appends ".0.0.0." to a copy of the text and reads the four
    // components before its first four dots.  The text is read in place here instead:
    // a component ends at the next '.' or at the terminator (DecimalValue stops at
    // either), and once the text has run out the components the copy would have
    // found in the appended ".0.0.0." are 0.  Components beyond the fourth are
    // ignored either way.
    const char *p = text;
    for (int i = 0; i < 4; ++i) {
        int32_t value = 0;
        if (p != nullptr) {
            // Digits beyond the 32-bit range wrap modulo 2^32, as the classic
            // conversion does on this target; the byte is the low 8 bits.
            value = DecimalValue(p);
            const char *dot = std::strchr(p, '.');
            p = dot != nullptr ? dot + 1 : nullptr;
        }
        address[i] = static_cast<uint8_t>(static_cast<uint32_t>(value) & 0xFFu);
        if (values != nullptr)
            values[i] = value;
    }
}

void LoadHostsTable()
{
    const CfgPtrSet &ws = g_Cfg.WorkSet;
    *ws.HostCount = 0;

    for (int32_t n = 0; n < HOSTSTBL_MAX; ++n) {
        char key[HOST_NAME_WIDTH];
        char value[HOSTS_VALUE_LEN];
        if (n == 0) {
            // The built-in default host; no key TCP0 is ever read.
            std::snprintf(key, sizeof key, "%s", DEFAULT_HOST_NAME);
            std::snprintf(value, sizeof value, "%s", DEFAULT_HOST_ADDR);
        } else {
            std::snprintf(key, sizeof key, "%s%d", DEFAULT_HOST_NAME, static_cast<int>(n));
            ZwProfileGetString(HOSTS_SECTION, key, "", value, sizeof value, PROFILE_FILE);
            if (value[0] == '\0')
                continue; // missing or empty: no slot, and no hole either
        }

        HostEntry &host = ws.HostsTbl[*ws.HostCount];
        FieldSet(host.Name, key);

        // "address,port": the port is the decimal value after the first comma (no
        // range check; digits beyond 32 bits wrap modulo 2^32), and the address is
        // what stands before it.
        char *comma = std::strchr(value, ',');
        if (comma != nullptr) {
            host.Param = DecimalValue(comma + 1);
            *comma = '\0';
        } else {
            host.Param = DEFAULT_TCP_PORT;
        }
        ParseDottedQuad(value, host.IpAddr);
        ++*ws.HostCount;
    }
}

int32_t FindUnusedHostSlot()
{
    // Every record of DevTbl counts, in use or not: a record above DevCount may hold
    // what a refused run-time registration left in it.
    const CfgPtrSet &ws = g_Cfg.WorkSet;
    bool referenced[HOSTSTBL_MAX] = {};
    for (int32_t i = 0; i < DEVTBL_MAX; ++i) {
        const DevEntry &dev = ws.DevTbl[i];
        int32_t base;
        if (dev.DeviceCode == DEVCODE_TCP)
            base = DEVNO_TCP_BASE;
        else if (dev.DeviceCode == DEVCODE_MR)
            base = DEVNO_MR_BASE;
        else
            continue;
        // Compared as DeviceNo >= base first, so that no subtraction can overflow.
        if (dev.DeviceNo >= base && dev.DeviceNo - base < HOSTSTBL_MAX)
            referenced[dev.DeviceNo - base] = true;
    }
    for (int32_t s = 1; s < HOSTSTBL_MAX; ++s) {
        if (!referenced[s])
            return s;
    }
    return -1;
}

int32_t FindOrAddHost(const uint8_t address[4], int32_t param, const char *name)
{
    const CfgPtrSet &ws = g_Cfg.WorkSet;
    const size_t nameLen = name != nullptr ? FieldLen(name, HOST_NAME_WIDTH) : 0;

    const int32_t used = CfgUsedHostSlots(ws);
    for (int32_t s = 0; s < used; ++s) {
        const HostEntry &host = ws.HostsTbl[s];
        if (std::memcmp(host.IpAddr, address, sizeof host.IpAddr) == 0 && host.Param == param &&
            NameMatches(host, name, nameLen))
            return s;
    }

    // A name is stored with at most 7 characters, zero-padded.
    char stored[HOST_NAME_WIDTH] = {};
    if (name != nullptr)
        std::memcpy(stored, name, nameLen < HOST_NAME_WIDTH ? nameLen : HOST_NAME_WIDTH - 1);
    const char *newName = name != nullptr ? stored : nullptr;

    if (used < HOSTSTBL_MAX) {
        FillSlot(ws.HostsTbl[used], newName, address, param);
        *ws.HostCount = used + 1;
        return used;
    }

    // Full table: reuse the lowest slot that no machine refers to (never slot 0).
    const int32_t s = FindUnusedHostSlot();
    if (s < 0)
        return -1;
    FillSlot(ws.HostsTbl[s], newName, address, param);
    return s;
}

void StoreHost(int32_t slot, const uint8_t address[4], int32_t param)
{
    // The slot is not checked against HostCount, only kept inside the table.
    if (slot < 0 || slot >= HOSTSTBL_MAX)
        return;
    HostEntry &host = g_Cfg.WorkSet.HostsTbl[slot];
    std::memcpy(host.IpAddr, address, sizeof host.IpAddr);
    host.Param = param;
}
