// The table of profile keys and its lookups.
#include "store/keys.h"

#include <climits>
#include <cstring>

#include "platform/zw.h"
#include "store/text.h"

namespace
{

using S = CfgSection;
using F = CfgForm;
using R = CfgRule;
using K = CfgKeyId;

// Keeps one constant row per profile key and answers questions about a key from that row: where it
// is read, what its default is, which values it takes and what others become. A section name
// becomes a kind in CfgSectionOf, and CfgFindKey then matches a key name among that kind's rows as
// each row's Form says. For reading, a row supplies the arguments of the platform's profile call,
// and CfgReadValue passes the result through CfgCorrect. CfgKeyOf indexes the table by id, so the
// order and shape of the rows are checked while compiling. The table is constant, so the functions
// need no order of calls.
constexpr uint8_t ALL = CFG_KINDS_ALL;
constexpr uint8_t TCP = CFG_KINDS_TCP;

// The texts are read into buffers of these sizes.
constexpr int32_t MACHINE_TEXT = MACHINE_TEXT_LEN;
// Taken from the field itself, so the row's Len follows when the width of Preference changes.
constexpr int32_t PREFERENCE_TEXT = static_cast<int32_t>(sizeof(PcDirectData::Preference));
constexpr int32_t HOSTS_TEXT = HOSTS_VALUE_LEN;
constexpr int32_t SYSTEM_TEXT = SYSTEM_TEXT_LEN;
// What a link without an entry in [HOSTS] uses.
constexpr char LINK_DEFAULTS[] = "0,255,2,192.168.100.1,0";
constexpr int32_t LOG_DIR_TEXT = static_cast<int32_t>(sizeof(SysInfo::LogDir));

} // namespace

// Where a machine key is stored in its record.
#define DEV(field) static_cast<int16_t>(offsetof(DevEntry, field))

// clang-format off
constexpr CfgKey CFG_KEYS[CFG_KEY_COUNT] = {
//   Id                     Section     Name                  Form        Rule         DefaultText                       Min        Max        Else Len              KindsLink   Field                    Json
    {K::Controller,         S::Machine, "Controller",         F::Exact,   R::Text,     0,   PROFILE_NONE,              0,         0,         0,   MACHINE_TEXT,    ALL, false, -1,                      nullptr},
    {K::Device,             S::Machine, "Device",             F::Exact,   R::Text,     0,   PROFILE_NONE,              0,         0,         0,   MACHINE_TEXT,    ALL, false, -1,                      nullptr},
    {K::CacheEnable,        S::Machine, "CacheEnable",        F::Exact,   R::Any,      0,   nullptr,                   INT32_MIN, INT32_MAX, 0,   0,               ALL, true,  DEV(CacheEnable),        "cache.enable"},
    {K::CacheCount,         S::Machine, "CacheCount",         F::Exact,   R::NotZero,  256, nullptr,                   1,         INT32_MAX, 256, 0,               ALL, true,  DEV(CacheCount),         "cache.count"},
    {K::CacheCancelUnit,    S::Machine, "CacheCancelUnit",    F::Exact,   R::Own,      20,  nullptr,                   1,         INT32_MAX, 20,  0,               ALL, true,  DEV(CacheCancelUnit),    "cache.cancel_unit"},
    {K::ExclusiveTimeOut,   S::Machine, "ExclusiveTimeOut",   F::Exact,   R::Unsigned, 600, nullptr,                   0,         5000,      600, 0,               TCP, true,  DEV(ExclusiveTimeOut),   "exclusive_timeout"},
    {K::CommConfirmTimeOut, S::Machine, "CommConfirmTimeOut", F::Exact,   R::Unsigned, 5,   nullptr,                   5,         250,       5,   0,               TCP, false, DEV(CommConfirmTimeOut), "comm_confirm_timeout"},
    {K::PdPreference,       S::Machine, "PD_Preference",      F::Exact,   R::Text,     0,   "MEMORY",                  0,         0,         0,   PREFERENCE_TEXT, ALL, false, -1,                      nullptr},
    {K::PdTimeOut,          S::Machine, "PD_Time_out",        F::Exact,   R::Clamp,    30,  nullptr,                   1,         300,       30,  0,               ALL, false, -1,                      nullptr},
    {K::PdSubCheck,         S::Machine, "PD_SubCheck",        F::Exact,   R::Own,      0,   nullptr,                   0,         1,         0,   0,               ALL, false, -1,                      nullptr},
    {K::HostTcp,            S::Hosts,   "TCP",                F::Indexed, R::Text,     0,   "",                        1,         255,       0,   HOSTS_TEXT,      0,   false, -1,                      nullptr},
    {K::HostLink,           S::Hosts,   "MR",                 F::Link,    R::Text,     0,   LINK_DEFAULTS,             1,         255,       0,   HOSTS_TEXT,      0,   false, -1,                      nullptr},
    {K::ChgFile,            S::ChgFile, "",                   F::Type,    R::Text,     0,   PROFILE_NOCHANGE,          0,         0,         0,   CHGFILE_LEN,     0,   false, -1,                      nullptr},
    {K::YearFormat,         S::System,  "YearFormat",         F::Exact,   R::Text,     0,   "AD",                      0,         0,         0,   SYSTEM_TEXT,     0,   false, -1,                      nullptr},
    {K::EnablePeekWM,       S::System,  "EnablePeekWM",       F::Exact,   R::Signed,   0,   nullptr,                   0,         1,         0,   0,               0,   false, -1,                      nullptr},
    {K::EnableRemoteMode,   S::System,  "EnableRemoteMode",   F::Exact,   R::Signed,   0,   nullptr,                   0,         1,         0,   0,               0,   false, -1,                      nullptr},
    {K::ConnectingTimeOut,  S::System,  "ConnectingTimeOut",  F::Exact,   R::Signed,   5,   nullptr,                   1,         10000,     5,   0,               0,   false, -1,                      nullptr},
    {K::PdEnable,           S::System,  "PD_Enable",          F::Exact,   R::Signed,   1,   nullptr,                   0,         1,         1,   0,               0,   false, -1,                      nullptr},
    {K::LogType,            S::System,  "LogType",            F::Exact,   R::Signed,   0,   nullptr,                   -1,        1,         0,   0,               0,   false, -1,                      nullptr},
    {K::LogDir,             S::System,  "LogDir",             F::Exact,   R::Own,      0,   "",                        0,         0,         0,   LOG_DIR_TEXT,    0,   false, -1,                      nullptr},
    {K::Language,           S::Locale,  "Language",           F::Exact,   R::Text,     0,   "",                        0,         0,         0,   SYSTEM_TEXT,     0,   false, -1,                      nullptr},
};
// clang-format on
#undef DEV

namespace
{

// CfgKeyOf takes a row by position without looking at its Id, so a misplaced row would hand out
// another key's default and bounds. A row missing from the list leaves a zeroed one at the end,
// whose Id 0 does not match its position and fails here too.
constexpr bool RowsInIdOrder()
{
    for (size_t i = 0; i < CFG_KEY_COUNT; ++i) {
        if (static_cast<size_t>(CFG_KEYS[i].Id) != i)
            return false;
    }
    return true;
}
static_assert(RowsInIdOrder(), "row i is the key of CfgKeyId i");

// Addresses are no constants under every build (sanitizers), so the texts and JSON
// names of the rows are checked by the unit test instead.
constexpr bool RowsWellFormed()
{
    for (const CfgKey &k : CFG_KEYS) {
        const bool text = CfgIsText(k);
        if (k.Rule == CfgRule::Text && !text)
            return false; // a text key has a buffer
        // Own may stand on either side: LogDir has a buffer and the rule Own, CacheCancelUnit has
        // the rule Own and no buffer.
        if (text && k.Rule != CfgRule::Text && k.Rule != CfgRule::Own)
            return false; // and no integer rule
        // Text rows are exempt because their Min and Max are either unused zeros or the bounds of
        // an index.
        if (!text && k.Min > k.Max)
            return false;
        // CfgFieldOf copies four bytes from this offset unchecked, so the whole int32_t must lie
        // inside DevEntry. A Field of -1 skips the test.
        if (k.Field >= 0 && (k.Section != CfgSection::Machine ||
                             static_cast<size_t>(k.Field) + sizeof(int32_t) > sizeof(DevEntry)))
            return false;
        // Kinds and LinkFixed describe machines, so rows of other sections must leave them 0 and
        // false.
        if (k.Section != CfgSection::Machine && (k.Kinds != 0 || k.LinkFixed))
            return false;
    }
    return true;
}
static_assert(RowsWellFormed(), "every row is complete for its kind");

// `s` is `len` characters giving a decimal number lo..hi without leading zeros.
bool IndexText(const char *s, size_t len, int32_t lo, int32_t hi)
{
    // Three digits are enough for the table's largest index, 255, and keep v at 999 or less, so it
    // cannot overflow. The test for a leading zero refuses "0" as well as "01".
    if (len == 0 || len > 3 || s[0] == '0')
        return false;
    int32_t v = 0;
    for (size_t i = 0; i < len; ++i) {
        if (!IsDecimalDigit(s[i]))
            return false;
        v = v * 10 + (s[i] - '0');
    }
    // With 1..255, "255" builds up as 2, 25, 255 and is accepted, while "256" is refused.
    return v >= lo && v <= hi;
}

// Does not look at the section, so the caller must compare that first; a Type row would otherwise
// claim a controller type's name in any section.
bool NameMatches(const CfgKey &k, const char *name, size_t len)
{
    const size_t stem = std::strlen(k.Name);
    switch (k.Form) {
    case CfgForm::Exact:
        return SameNoCase(name, len, k.Name, stem);
    case CfgForm::Indexed:
        // The length test comes first: it keeps the comparison inside the name and refuses a bare
        // "TCP". "TCP12" leaves "12" for IndexText.
        return len > stem && SameNoCase(name, stem, k.Name, stem) &&
               IndexText(name + stem, len - stem, k.Min, k.Max);
    case CfgForm::Link:
        // The two characters after the stem may be anything. In "MREA1" the stem takes 2 of the 5
        // characters, "EA" is passed over and the index "1" starts at offset 4.
        return len > stem + 2 && SameNoCase(name, stem, k.Name, stem) &&
               IndexText(name + stem + 2, len - stem - 2, k.Min, k.Max);
    case CfgForm::Type:
        // The row's own Name is empty and is not used; the names come from CONTROLLER_TYPES, here
        // without regard to letter case.
        for (const char *type : CONTROLLER_TYPES) {
            if (SameNoCase(name, len, type, std::strlen(type)))
                return true;
        }
        return false;
    }
    return false;
}

// "Machine" and two hexadecimal digits of 1..255, letter case ignored.
bool MachineSectionName(const char *name, size_t len)
{
    constexpr char STEM[] = "Machine";
    constexpr size_t STEM_LEN = sizeof STEM - 1;
    // Exactly nine characters, so "Machine1" is no machine section but "Machine01" is.
    if (len != STEM_LEN + 2 || !SameNoCase(name, STEM_LEN, STEM, STEM_LEN))
        return false;
    for (size_t i = STEM_LEN; i < len; ++i) {
        // Folding first means only a to f need testing below.
        const char c = FoldAscii(name[i]);
        if (!IsDecimalDigit(c) && !(c >= 'a' && c <= 'f'))
            return false;
    }
    // Two hexadecimal digits cannot exceed 255, so only "00" is left to exclude.
    return !(name[STEM_LEN] == '0' && name[STEM_LEN + 1] == '0');
}

} // namespace

bool CfgKnownControllerType(const char *type)
{
    for (const char *known : CONTROLLER_TYPES) {
        if (ZwStrCmp(type, known) == 0)
            return true;
    }
    return false;
}

// All indexes of a hosts key share one row: "TCP1" and "TCP9" give the same pointer, and the
// caller takes the index from the name. The pointer leads into the constant table and stays valid;
// `name` must not be null.
const CfgKey *CfgFindKey(CfgSection section, const char *name)
{
    const size_t len = std::strlen(name);
    for (const CfgKey &k : CFG_KEYS) {
        if (k.Section == section && NameMatches(k, name, len))
            return &k;
    }
    return nullptr;
}

CfgSection CfgSectionOf(const char *name)
{
    const size_t len = std::strlen(name);
    if (SameNoCase(name, HOSTS_SECTION))
        return CfgSection::Hosts;
    if (SameNoCase(name, SYSTEM_SECTION))
        return CfgSection::System;
    if (SameNoCase(name, LOCALE_SECTION))
        return CfgSection::Locale;
    // All four names give the same kind, so the kind alone no longer tells which change file was
    // meant.
    for (const char *s : CHGFILE_SECTIONS) {
        if (SameNoCase(name, s))
            return CfgSection::ChgFile;
    }
    return MachineSectionName(name, len) ? CfgSection::Machine : CfgSection::Unknown;
}

const char *CfgSectionName(CfgSection section)
{
    switch (section) {
    case CfgSection::System:
        return SYSTEM_SECTION;
    case CfgSection::Locale:
        return LOCALE_SECTION;
    case CfgSection::Hosts:
        return HOSTS_SECTION;
    // Machine and ChgFile each cover several sections, so no single name can stand for them.
    default:
        return nullptr;
    }
}

bool CfgInRange(const CfgKey &key, int32_t value)
{
    // For ExclusiveTimeOut, 0..5000, a value of -1 compares as 4294967295 and is out of range.
    if (key.Rule == CfgRule::Unsigned)
        return static_cast<uint32_t>(value) >= static_cast<uint32_t>(key.Min) &&
               static_cast<uint32_t>(value) <= static_cast<uint32_t>(key.Max);
    return value >= key.Min && value <= key.Max;
}

int32_t CfgCorrect(const CfgKey &key, int32_t value)
{
    switch (key.Rule) {
    case CfgRule::Unsigned:
    case CfgRule::Signed:
        // Both ends fall back to Else, not to the nearer bound: CommConfirmTimeOut takes 5..250,
        // and 300 becomes 5.
        return CfgInRange(key, value) ? value : key.Else;
    case CfgRule::Clamp:
        // The two ends differ: for PD_Time_out, 1..300 with Else 30, 0 becomes 30 but 500 becomes
        // 300.
        return value < key.Min ? key.Else : value > key.Max ? key.Max : value;
    case CfgRule::NotZero:
        // The range is not applied here: for CacheCount 0 becomes 256, while -4 stays -4.
        return value == 0 ? key.Else : value;
    // For an Own row the caller still has to apply the key's rule to what it gets back.
    default:
        return value;
    }
}

// Asks for the row's Name as it stands, which is the whole key name only for Exact rows. A machine
// key needs `section`, since CfgSectionName gives null for its kind.
int32_t CfgReadRaw(const CfgKey &key, const char *section)
{
    return ZwProfileGetInt(section != nullptr ? section : CfgSectionName(key.Section), key.Name,
                           key.Default, PROFILE_FILE);
}

int32_t CfgReadValue(const CfgKey &key, const char *section)
{
    return CfgCorrect(key, CfgReadRaw(key, section));
}

int32_t CfgReadText(const CfgKey &key, char *buf, const char *section)
{
    return ZwProfileGetString(section != nullptr ? section : CfgSectionName(key.Section), key.Name,
                              key.Text, buf, key.Len, PROFILE_FILE);
}

ZwProfileKeyRead CfgKeyRead(CfgKeyId id)
{
    const CfgKey &key = CfgKeyOf(id);
    const auto len = static_cast<int32_t>(std::strlen(key.Name)); // a name without blanks
    // YearFormat gives the default text "AD" and length 40; CacheCount gives a null text, length 0
    // and default 256.
    return {key.Name, len, CfgIsText(key) ? key.Text : nullptr, nullptr, key.Len, key.Default, 0};
}

int32_t CfgFieldOf(const CfgKey &key, const DevEntry &dev)
{
    int32_t v = 0;
    // A key without a Field gives 0, which looks the same as a stored 0, so test Field where the
    // difference matters.
    if (key.Field >= 0)
        std::memcpy(&v, reinterpret_cast<const char *>(&dev) + key.Field, sizeof v);
    return v;
}
