// The hosts table: slot 0 the built-in default host, then the TCP hosts of section
// "HOSTS", then whatever the link registration and run-time registration add.
#include "load/hosts.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "load/load.h"
#include "platform/zw.h"
#include "store/cfgstate.h"
#include "store/text.h"

namespace
{

constexpr size_t HOST_NAME_WIDTH = sizeof(HostEntry::Name);
constexpr size_t TCP_LEN = sizeof DEFAULT_HOST_NAME - 1;
constexpr int32_t KEY_NUMBER_MAX = HOSTSTBL_MAX - 1; // TCP255

// The key number of a host name of `len` characters: 0 for "TCP", n for "TCP" followed
// by n (1..255) in plain decimal, as the hosts loader names its slots; -1 for any
// other name.
int32_t KeyNumberOf(const char *name, size_t len)
{
    if (len < TCP_LEN || std::memcmp(name, DEFAULT_HOST_NAME, TCP_LEN) != 0 || len > TCP_LEN + 3)
        return -1;
    if (len == TCP_LEN)
        return 0;
    if (name[TCP_LEN] == '0')
        return -1; // a leading zero: no name the loader writes
    int32_t n = 0;
    for (size_t i = TCP_LEN; i < len; ++i) {
        if (name[i] < '0' || name[i] > '9')
            return -1;
        n = n * 10 + (name[i] - '0');
    }
    return n <= KEY_NUMBER_MAX ? n : -1;
}

// Builds the host index from the working table as it stands.  It can answer for the
// table (Regular) when every Name that begins with "TCP" is one the hosts loader could
// have written ("TCP" and a key number) and slot 0, which a link never takes, holds
// none above 0; otherwise the searches walk the table until it changes.
void BuildHostIndex(CfgHostIndex &index)
{
    const CfgPtrSet &ws = g_Cfg.WorkSet;
    std::fill(std::begin(index.SlotOf), std::end(index.SlotOf), int16_t(-1));
    index.Regular = 1;
    const int32_t used = CfgUsedHostSlots(ws);
    for (int32_t s = 0; s < used && index.Regular != 0; ++s) {
        const char *name = ws.HostsTbl[s].Name;
        if (std::memcmp(name, DEFAULT_HOST_NAME, TCP_LEN) != 0)
            continue;
        const int32_t n = KeyNumberOf(name, FieldLen(name, HOST_NAME_WIDTH));
        if (n < 0 || (s == 0 && n != 0))
            index.Regular = 0;
        else if (index.SlotOf[n] < 0)
            index.SlotOf[n] = static_cast<int16_t>(s); // the first slot of that name
    }
    index.Table = ws.HostsTbl;
}

// The host index of the working table, built when it describes another or none; null
// when it cannot answer for the table (or there is no table).
CfgHostIndex *CurrentHostIndex()
{
    CfgHostIndex &index = g_Cfg.HostIndex;
    const HostEntry *table = g_Cfg.WorkSet.HostsTbl;
    if (table == nullptr)
        return nullptr;
    if (index.Table != table)
        BuildHostIndex(index);
    return index.Regular != 0 ? &index : nullptr;
}

// The 8 bytes of a Name as one word.
uint64_t NameWord(const char *field)
{
    static_assert(sizeof(HostEntry::Name) == sizeof(uint64_t));
    uint64_t word = 0;
    std::memcpy(&word, field, sizeof word);
    return word;
}

// The whole slot: name (zero-padded, all zero when none), address and param.
void FillSlot(HostEntry &host, const char *name, const uint8_t address[4], int32_t param)
{
    g_Cfg.HostIndex.Table = nullptr; // any name may come here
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

size_t FormatDecimal(char *out, uint32_t value)
{
    char digits[10];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10u);
        value /= 10u;
    } while (value != 0);
    for (size_t i = 0; i < n; ++i)
        out[i] = digits[n - 1 - i];
    return n;
}

void FormatDottedQuad(const uint8_t address[4], char *text)
{
    size_t n = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0)
            text[n++] = '.';
        n += FormatDecimal(text + n, address[i]);
    }
    text[n] = '\0';
}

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
            const char *at = p;
            value = DecimalValue(p, &at);
            while (*at != '.' && *at != '\0') // the rest of the component
                ++at;
            p = *at == '.' ? at + 1 : nullptr;
        }
        address[i] = static_cast<uint8_t>(static_cast<uint32_t>(value) & 0xFFu);
        if (values != nullptr)
            values[i] = value;
    }
}

namespace
{

// Host slot of key number n (0: the built-in default), named `name` (its key), with
// the value read for it.
void StoreHost(int32_t n, const char *name, char *value, size_t len)
{
    const CfgPtrSet &ws = g_Cfg.WorkSet;
    g_Cfg.HostIndex.SlotOf[n] = static_cast<int16_t>(*ws.HostCount);
    HostEntry &host = ws.HostsTbl[*ws.HostCount];
    FieldSet(host.Name, name);

    // "address,port": the port is the decimal value after the first comma (no
    // range check; digits beyond 32 bits wrap modulo 2^32), and the address is
    // what stands before it.
    char *comma = static_cast<char *>(std::memchr(value, ',', len));
    if (comma != nullptr) {
        host.Param = DecimalValue(comma + 1);
        *comma = '\0';
    } else {
        host.Param = DEFAULT_TCP_PORT;
    }
    ParseDottedQuad(value, host.IpAddr);
    ++*ws.HostCount;
}

} // namespace

void LoadHostsTable()
{
    const CfgPtrSet &ws = g_Cfg.WorkSet;
    CfgHostIndex &index = g_Cfg.HostIndex;
    index.Table = nullptr;
    std::fill(std::begin(index.SlotOf), std::end(index.SlotOf), int16_t(-1));
    *ws.HostCount = 0;

    // The built-in default host; no key TCP0 is ever read.
    char value[HOSTS_VALUE_LEN];
    static_assert(sizeof DEFAULT_HOST_ADDR <= sizeof value);
    std::memcpy(value, DEFAULT_HOST_ADDR, sizeof DEFAULT_HOST_ADDR);
    StoreHost(0, DEFAULT_HOST_NAME, value, sizeof DEFAULT_HOST_ADDR - 1);

    // The keys TCP1 to TCP255, a batch at a time from one look-up of the section.
    // "TCP" and the key number: at most "TCP255" and the terminator.
    constexpr int32_t BATCH = 32;
    char keys[BATCH][HOST_NAME_WIDTH];
    static_assert(TCP_LEN + 3 < HOST_NAME_WIDTH);
    char values[BATCH][HOSTS_VALUE_LEN];
    ZwProfileKeyRead reads[BATCH];
    for (int32_t first = 1; first < HOSTSTBL_MAX; first += BATCH) {
        const int32_t count = HOSTSTBL_MAX - first < BATCH ? HOSTSTBL_MAX - first : BATCH;
        for (int32_t i = 0; i < count; ++i) {
            char *key = keys[i];
            std::memcpy(key, DEFAULT_HOST_NAME, TCP_LEN);
            const size_t len =
                TCP_LEN + FormatDecimal(key + TCP_LEN, static_cast<uint32_t>(first + i));
            key[len] = '\0';
            reads[i] = {key, static_cast<int32_t>(len), "", values[i], HOSTS_VALUE_LEN, 0, 0};
        }
        ZwProfileGetKeys(HOSTS_SECTION, reads, count, PROFILE_FILE);
        for (int32_t i = 0; i < count; ++i) {
            // The count the read gives is the length of the text it stored.
            const int32_t got = reads[i].Result;
            if (got <= 0 || values[i][0] == '\0')
                continue; // missing or empty: no slot, and no hole either
            const size_t len = got < HOSTS_VALUE_LEN ? static_cast<size_t>(got) : 0;
            StoreHost(first + i, keys[i], values[i], len);
        }
    }
    index.Regular = 1;
    index.Table = ws.HostsTbl;
}

int32_t FindHostNamed(const char *text)
{
    const size_t len = FieldLen(text, HOST_NAME_WIDTH);
    const CfgPtrSet &ws = g_Cfg.WorkSet;
    if (len >= HOST_NAME_WIDTH || ws.HostsTbl == nullptr || ws.HostCount == nullptr)
        return -1; // no text a Name can hold, or no table
    if (const CfgHostIndex *index = CurrentHostIndex()) {
        // In a table the index answers for, every Name that begins with "TCP" is "TCP"
        // and a key number, and the first of each is in the index.
        if (len >= TCP_LEN && std::memcmp(text, DEFAULT_HOST_NAME, TCP_LEN) == 0) {
            const int32_t n = KeyNumberOf(text, len);
            return n >= 0 ? index->SlotOf[n] : -1;
        }
    }
    // A Name holds the text exactly when its first len + 1 bytes are the text and a
    // terminator; those bytes are compared as one word.
    uint64_t want = 0;
    std::memcpy(&want, text, len); // the terminator and the bytes behind it stay 0
    const uint64_t mask =
        len + 1 == sizeof want ? ~uint64_t(0) : (uint64_t(1) << (8 * (len + 1))) - 1;
    const int32_t used = CfgUsedHostSlots(ws);
    for (int32_t s = 0; s < used; ++s) {
        if ((NameWord(ws.HostsTbl[s].Name) & mask) == want)
            return s;
    }
    return -1;
}

int32_t FindTcpSlotOfIndex(int32_t index)
{
    const CfgPtrSet &ws = g_Cfg.WorkSet;
    if (index < 1 || index > KEY_NUMBER_MAX || ws.HostsTbl == nullptr || ws.HostCount == nullptr)
        return -1;
    if (const CfgHostIndex *hostIndex = CurrentHostIndex()) {
        // Every "TCP" name is "TCP" and a key number in plain decimal, so the first one
        // whose value is the index is the index's own; slot 0 never holds one above 0.
        return hostIndex->SlotOf[index];
    }

    // The walk compares the common names in place: a number in plain decimal after
    // "TCP" (what the hosts loader writes) is the index exactly when its digits are the
    // index's digits; at most five of them fit the field and they cannot wrap.  Any
    // other name (blanks, a sign, leading zeros) goes through the decimal value of a
    // terminated copy.
    int32_t used = *ws.HostCount;
    if (used > HOSTSTBL_MAX)
        used = HOSTSTBL_MAX;
    char digits[16];
    const size_t indexLen = FormatDecimal(digits, static_cast<uint32_t>(index));
    for (int32_t s = 1; s < used; ++s) {
        const char *field = ws.HostsTbl[s].Name;
        if (std::memcmp(field, DEFAULT_HOST_NAME, TCP_LEN) != 0)
            continue;
        bool same = false;
        if (field[TCP_LEN] >= '1' && field[TCP_LEN] <= '9') {
            size_t end = TCP_LEN + 1;
            while (end < HOST_NAME_WIDTH && field[end] >= '0' && field[end] <= '9')
                ++end;
            same = end - TCP_LEN == indexLen && std::memcmp(field + TCP_LEN, digits, indexLen) == 0;
        } else {
            char name[HOST_NAME_WIDTH + 1] = {};
            std::memcpy(name, field, HOST_NAME_WIDTH);
            same = DecimalValue(name + TCP_LEN) == index;
        }
        if (same)
            return s;
    }
    return -1;
}

void NameHostSlot(int32_t slot, const char *name)
{
    if (slot < 0 || slot >= HOSTSTBL_MAX)
        return;
    HostEntry &host = g_Cfg.WorkSet.HostsTbl[slot];
    if (CfgHostIndex *index = CurrentHostIndex()) {
        // The slot's old name leaves the index; a new name of the "TCP" kind would
        // need the whole table looked at again, so the index is dropped for it.
        const int32_t old = KeyNumberOf(host.Name, FieldLen(host.Name));
        if (old >= 0 && index->SlotOf[old] == slot)
            index->SlotOf[old] = -1;
        if (StartsWith(name, DEFAULT_HOST_NAME))
            index->Table = nullptr;
    }
    FieldSet(host.Name, name);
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
