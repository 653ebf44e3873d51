// Controller links: the link-name checks, the link entries of section "HOSTS", the
// dotted-address check and the registration of link machines at load.
//
// A link name is "MR", a two-letter link type and the hosts index (1..255), e.g.
// MREA1.  Its profile entry is the key "MR" + type + index in section "HOSTS" with the
// value "byte1,byte2,byte3,address,byte4".
//
// None of these functions takes CfgLock.  The exported ones touch no part of the
// configuration region, so they work whether or not attach succeeded; they refuse
// null texts rather than crash on them.
#include "link/link.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "load/hosts.h"
#include "load/load.h"
#include "platform/zw.h"
#include "store/cfgstate.h"
#include "store/text.h"

namespace
{

inline constexpr const char LINK_PREFIX[] = "MR";
inline constexpr const char LINK_TYPE_DT[] = "DT";
constexpr size_t LINK_TYPE_LEN = 2;
constexpr size_t LINK_KEY_PREFIX_LEN = 4; // "MR" and the link type
constexpr int32_t HOSTS_INDEX_MAX = 255;
constexpr size_t LINK_FIELDS = 5;
constexpr size_t IP_TEXT_MAX = 15;

// The link types, in the order they are tested.
inline constexpr const char *const LINK_TYPES[] = {"EA", "EB", "EC", "ED", "EE",
                                                   "EF", "UA", "UB", "UC", "UD"};

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}
bool IsSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// True when the text has at least `n` characters; reads no further than that.
bool HasChars(const char *text, size_t n)
{
    return FieldLen(text, n) == n;
}

// Characters 3-4 of a text that is known to have at least two characters.
bool IsLinkTypeAt(const char *type)
{
    return std::any_of(std::begin(LINK_TYPES), std::end(LINK_TYPES),
                       [type](const char *t) { return ZwStrNCmp(type, t, LINK_TYPE_LEN) == 0; });
}

// The hosts index of a link name: the decimal value from its fifth character on.  0
// when the text has fewer than four characters: it carries no index then, and
// nothing past its terminator is read.  Digits beyond 32 bits wrap modulo 2^32.
int32_t HostsIndexOf(const char *text)
{
    if (text == nullptr || !HasChars(text, LINK_KEY_PREFIX_LEN))
        return 0;
    return DecimalValue(text + LINK_KEY_PREFIX_LEN);
}

bool IsHostsIndex(int32_t index)
{
    return index >= 1 && index <= HOSTS_INDEX_MAX;
}

// A field that is a whole number (optional leading white space, an optional sign,
// one or more digits and nothing else) within 0..maxValue gives that number;
// anything else gives `def`.  A number too large for 32 bits is simply out of range
// here: it is not wrapped back into it.
uint8_t LinkByteField(const char *field, uint32_t maxValue, int32_t def)
{
    const char *p = field;
    while (IsSpace(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (!IsDigit(*p))
        return static_cast<uint8_t>(def);
    uint32_t value = 0;
    for (; IsDigit(*p); ++p) {
        if (value <= maxValue) // once above the range it stays there; no overflow
            value = value * 10u + static_cast<uint32_t>(*p - '0');
    }
    if (*p != '\0' || value > maxValue || (negative && value != 0))
        return static_cast<uint8_t>(def);
    return static_cast<uint8_t>(value);
}

void CopyText(char *dst, const char *src)
{
    std::memcpy(dst, src, ZwStrLen(src) + 1);
}

} // namespace

int32_t CheckIpAddrText(const char *text)
{
    // Read at most 16 characters: a longer text is refused without reading on.
    if (text == nullptr || HasChars(text, IP_TEXT_MAX + 1))
        return -1;
    int32_t digits = 0;
    int32_t value = 0;
    int32_t dots = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (IsDigit(*p)) {
            if (++digits > 3)
                return -1;
            value = value * 10 + (*p - '0');
        } else if (*p == '.') {
            if (digits == 0 || value > 255 || ++dots > 3)
                return -1;
            digits = 0;
            value = 0;
        } else {
            return -1;
        }
    }
    return digits >= 1 && value <= 255 && dots == 3 ? 0 : -1;
}

int32_t RegisterLinkHost(const char *device)
{
    if (zavCheckConnectTypeKavrel(device) != 0)
        return 0;

    int32_t index = 0;
    uint8_t b1 = 0, b2 = 0, b3 = 0, b4 = 0;
    char addr[HOSTS_VALUE_LEN] = {};
    if (zavGetHostsKavrel(device, &index, &b1, &b2, &b3, addr, &b4) != 0)
        return DEVNO_MR_BASE;

    // Take over the slot that the hosts loader made from the key "TCP" + this index;
    // slot 0, the built-in host, is never taken.
    //
    // Link slots are not shared: the slots written below keep only "MR" and the link
    // type in their Name, never the index, so every link machine of the load gets a
    // slot of its own even when several name the same link.  For that reason no "MR"
    // slot is compared with the index here: the loader writes only "TCP" names and
    // this function only four-character "MR" names, so the index read after the
    // first four characters of an "MR" Name would always be 0, never 1..255, and
    // such a comparison could not match during the load.
    const CfgPtrSet &ws = g_Cfg.WorkSet;
    int32_t slot = FindTcpSlotOfIndex(index);
    if (slot < 0) {
        int32_t used = *ws.HostCount;
        if (used > HOSTSTBL_MAX)
            used = HOSTSTBL_MAX;
        if (used >= HOSTSTBL_MAX || used < 0)
            return DEVNO_MR_BASE;
        slot = used;
        *ws.HostCount = used + 1;
    }

    // The link-type check above has seen characters 3-4, so the text has four.
    char name[LINK_KEY_PREFIX_LEN + 1] = {};
    std::memcpy(name, device, LINK_KEY_PREFIX_LEN);
    NameHostSlot(slot, name);
    HostEntry &host = ws.HostsTbl[slot];
    ParseDottedQuad(addr, host.IpAddr);
    host.Param = PackLinkBytes(b1, b2, b3, b4);
    return DEVNO_MR_BASE + slot;
}

extern "C" ZAVCFG_API int32_t ZAVCFG_CALL zavCheckDeviceNameKavrel(const char *text)
{
    if (text == nullptr)
        return -1;
    return ZwStrNCmp(text, LINK_PREFIX, ZwStrLen(LINK_PREFIX)) == 0 ? 0 : -1;
}

extern "C" ZAVCFG_API int32_t ZAVCFG_CALL zavCheckConnectTypeKavrel(const char *text)
{
    // Characters 1-2 are not looked at, but they must exist: a shorter text has no
    // characters 3-4 and is not read past its terminator.
    if (text == nullptr || !HasChars(text, 2))
        return -1;
    return IsLinkTypeAt(text + 2) ? 0 : -1;
}

extern "C" ZAVCFG_API int32_t ZAVCFG_CALL zavCheckDeviceKavrel(const char *text)
{
    if (zavCheckDeviceNameKavrel(text) != 0)
        return -1;
    if (zavCheckConnectTypeKavrel(text) == 0)
        return 0;
    // "MR" followed by "DT": the name run-time registration gives a link of that type.
    return ZwStrNCmp(text + 2, LINK_TYPE_DT, LINK_TYPE_LEN) == 0 ? 0 : -1;
}

extern "C" ZAVCFG_API int32_t ZAVCFG_CALL zavGetHostsIndexKavrel(const char *text)
{
    // A text without an index in 1..255 (a null or short text included) gives 1.
    const int32_t index = HostsIndexOf(text);
    return IsHostsIndex(index) ? index : 1;
}

extern "C" ZAVCFG_API int32_t ZAVCFG_CALL zavGetHostsKavrel(const char *text, int32_t *index,
                                                            uint8_t *linkByte1, uint8_t *linkByte2,
                                                            uint8_t *linkByte3, char *address,
                                                            uint8_t *linkByte4)
{
    if (index == nullptr || linkByte1 == nullptr || linkByte2 == nullptr || linkByte3 == nullptr ||
        address == nullptr || linkByte4 == nullptr)
        return -1;
    const int32_t hostsIndex = HostsIndexOf(text);
    if (!IsHostsIndex(hostsIndex))
        return -1;

    // Key: the first four characters, whatever they are, and the index without
    // leading zeros (MREA01 reads MREA1).
    char key[LINK_KEY_PREFIX_LEN + 11];
    std::memcpy(key, text, LINK_KEY_PREFIX_LEN);
    const size_t digits =
        FormatDecimal(key + LINK_KEY_PREFIX_LEN, static_cast<uint32_t>(hostsIndex));
    key[LINK_KEY_PREFIX_LEN + digits] = '\0';
    char value[HOSTS_VALUE_LEN];
    ZwProfileGetString(HOSTS_SECTION, key, "", value, sizeof value, PROFILE_FILE);

    // Up to five comma-separated fields; the fifth comma ends the fifth field and
    // the rest is ignored.  Missing fields are empty.
    const char *fields[LINK_FIELDS] = {"", "", "", "", ""};
    char *p = value;
    for (size_t k = 0; k < LINK_FIELDS && p != nullptr; ++k) {
        fields[k] = p;
        char *comma = std::strchr(p, ',');
        if (comma != nullptr) {
            *comma = '\0';
            p = comma + 1;
        } else {
            p = nullptr;
        }
    }

    *index = hostsIndex;
    *linkByte1 = LinkByteField(fields[0], 255, DEFAULT_LINK_BYTE1);
    *linkByte2 = LinkByteField(fields[1], 255, DEFAULT_LINK_BYTE2);
    *linkByte3 = LinkByteField(fields[2], 255, DEFAULT_LINK_BYTE3);
    CopyText(address, CheckIpAddrText(fields[3]) == 0 ? fields[3] : DEFAULT_LINK_ADDR);
    *linkByte4 = LinkByteField(fields[4], 2, DEFAULT_LINK_BYTE4);
    return 0;
}

extern "C" ZAVCFG_API void ZAVCFG_CALL zavGetDefaultDataKavrel(char *name, uint8_t *linkByte1,
                                                               uint8_t *linkByte2,
                                                               uint8_t *linkByte3, char *address,
                                                               uint8_t *linkByte4)
{
    // Only linkByte4 may be null; without any of the others nothing is written.
    if (name == nullptr || linkByte1 == nullptr || linkByte2 == nullptr || linkByte3 == nullptr ||
        address == nullptr)
        return;
    CopyText(name, DEFAULT_LINK_NAME);
    *linkByte1 = static_cast<uint8_t>(DEFAULT_LINK_BYTE1);
    *linkByte2 = static_cast<uint8_t>(DEFAULT_LINK_BYTE2);
    *linkByte3 = static_cast<uint8_t>(DEFAULT_LINK_BYTE3);
    CopyText(address, DEFAULT_LINK_ADDR);
    if (linkByte4 != nullptr)
        *linkByte4 = static_cast<uint8_t>(DEFAULT_LINK_BYTE4);
}
