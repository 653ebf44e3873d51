// The profile file's names and keys, each written once.
//
// Every key the library reads from "zavcfg.ini" has one row in CFG_KEYS (keys.cpp):
// its section kind, name, default, accepted range, what a value outside the range
// becomes, and the kinds of machine it counts for.  The load, the system settings, the
// setters and run-time registration take their defaults and bounds from the rows; the
// zavcfg command takes its key lists, ranges and messages from them.  A key with a
// rule of its own (Rule Own) keeps that rule in the code that reads it; its row still
// names it, its default and its plain range.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/zw.h"
#include "store/cfgmap.h"

// --- names of the profile ---

// The profile file, as every profile read names it.
inline constexpr const char PROFILE_FILE[] = "zavcfg.ini";
inline constexpr const char PROFILE_NONE[] = "NONE";
inline constexpr const char PROFILE_NOCHANGE[] = "NOCHANGE";

inline constexpr const char SYSTEM_SECTION[] = "System";
inline constexpr const char LOCALE_SECTION[] = "Locale";
// Section of the TCP hosts and of the controller links.
inline constexpr const char HOSTS_SECTION[] = "HOSTS";
// Sections of the four change files, by ChgFile index.
inline constexpr const char *const CHGFILE_SECTIONS[CHGFILE_KINDS] = {
    "CHGAPIVL", "NC Alarm Message", "PLC Message", "BACK GROUND"};

// Buffer of one "HOSTS" value: at most 39 characters are read.
constexpr int32_t HOSTS_VALUE_LEN = 40;

// Controller, Device and the machine section names are read into buffers of this size.
constexpr int32_t MACHINE_TEXT_LEN = 40;

// YearFormat and Language are read into buffers of this size.
constexpr int32_t SYSTEM_TEXT_LEN = 40;

// Controller types zavSetDefaultController accepts, in the order they are tried; their
// change files are read at run time even when no machine has them.
inline constexpr const char *const CONTROLLER_TYPES[] = {"QTRA", "QTRB", "V2C",
                                                         "WQ",   "V3WQ", "V4WQ"};
constexpr size_t CONTROLLER_TYPE_COUNT = sizeof CONTROLLER_TYPES / sizeof CONTROLLER_TYPES[0];

// True when `type` is one of CONTROLLER_TYPES, exactly (case counts).
bool CfgKnownControllerType(const char *type);

// --- the key table ---

enum class CfgSection : uint8_t {
    Unknown, // no section the library reads
    Machine, // [Machine01] to [Machineff]
    Hosts,   // [HOSTS]
    System,  // [System]
    Locale,  // [Locale]
    ChgFile, // the four change-file sections
};

// How a row's name makes the key's name.
enum class CfgForm : uint8_t {
    Exact,   // the name itself
    Indexed, // the name and an index Min..Max without leading zeros (TCP1)
    Link,    // the name, two more characters and an index Min..Max (MREA1)
    Type,    // a controller type (the keys of the change-file sections)
};

// What the load makes of an integer value; texts are Text.
enum class CfgRule : uint8_t {
    Any,      // any value, stored as given
    Unsigned, // Min..Max compared as unsigned numbers (a negative value is above Max)
    Signed,   // Min..Max
    Clamp,    // below Min becomes Else, above Max becomes Max
    NotZero,  // 0 becomes Else, every other value is kept (Min..Max is what a setter takes)
    Own,      // a rule of its own in the code that reads the key
    Text,     // a text of at most Len - 1 characters
};

// Machine kinds, by DeviceCode.
constexpr uint8_t CfgKindBit(int32_t deviceCode)
{
    return deviceCode >= DEVCODE_NONE && deviceCode <= DEVCODE_MR
               ? static_cast<uint8_t>(1u << deviceCode)
               : 0;
}
constexpr uint8_t CFG_KINDS_ALL = 0x1F;
constexpr uint8_t CFG_KINDS_TCP = CfgKindBit(DEVCODE_TCP);

// One row per key, in the order of CfgKeyId.
enum class CfgKeyId : uint8_t {
    Controller,
    Device,
    CacheEnable,
    CacheCount,
    CacheCancelUnit,
    ExclusiveTimeOut,
    CommConfirmTimeOut,
    PdPreference,
    PdTimeOut,
    PdSubCheck,
    HostTcp,
    HostLink,
    ChgFile,
    YearFormat,
    EnablePeekWM,
    EnableRemoteMode,
    ConnectingTimeOut,
    PdEnable,
    LogType,
    LogDir,
    Language,
    Count
};

struct CfgKey {
    CfgKeyId Id;
    CfgSection Section;
    const char *Name;
    CfgForm Form;
    CfgRule Rule;
    int32_t Default;  // integer keys: the value of a missing or empty key
    const char *Text; // text keys: the default; hosts keys: what a missing entry means
    int32_t Min, Max; // accepted range (Indexed and Link: of the index)
    int32_t Else;     // what a value outside the range becomes (see the rule)
    int32_t Len;      // text keys: the buffer the value is read into
    uint8_t Kinds;    // machine keys: the kinds of machine it counts for (CfgKindBit)
    bool LinkFixed;   // machine keys: link machines get a fixed value, whatever is given
    int16_t Field;    // machine keys: offset of the int32_t in DevEntry it is stored in, or -1
    const char *Json; // machine keys stored in DevEntry: name in `zavcfg show --json`
                      // ("group.name" inside an object of that group)
};

// A text key has the buffer it is read into; an integer key has none.
constexpr bool CfgIsText(const CfgKey &key)
{
    return key.Len > 0;
}

extern const CfgKey CFG_KEYS[static_cast<size_t>(CfgKeyId::Count)];
constexpr size_t CFG_KEY_COUNT = static_cast<size_t>(CfgKeyId::Count);

inline const CfgKey &CfgKeyOf(CfgKeyId id)
{
    return CFG_KEYS[static_cast<size_t>(id)];
}

// The row of the key `name` (letter case ignored, as profile names compare) in a
// section of kind `section`; null when the library never reads that key there.
const CfgKey *CfgFindKey(CfgSection section, const char *name);

// The kind of the section named `name` (letter case ignored).
CfgSection CfgSectionOf(const char *name);

// The section name a system, locale or hosts key is read from; null for the others.
const char *CfgSectionName(CfgSection section);

// True when `value` lies in the row's range (for Unsigned compared as unsigned).
bool CfgInRange(const CfgKey &key, int32_t value);

// What the row's rule makes of `value` read from the profile.  Any, Own and Text
// rows give `value` unchanged.
int32_t CfgCorrect(const CfgKey &key, int32_t value);

// Reading a key from the profile file: `section` names the section (a machine's
// "Machine%02x"; null for the fixed section of a system or locale key).
int32_t CfgReadRaw(const CfgKey &key, const char *section = nullptr);
int32_t CfgReadValue(const CfgKey &key, const char *section = nullptr); // corrected
// A text key into buf of key.Len bytes; result: characters stored.
int32_t CfgReadText(const CfgKey &key, char *buf, const char *section = nullptr);
// The read of key `id` in a ZwProfileGetKeys call, as CfgReadRaw or CfgReadText reads
// it (a text key's buffer, Buf, is the caller's to set).
ZwProfileKeyRead CfgKeyRead(CfgKeyId id);

// The value a machine key with a Field has in `dev`.
int32_t CfgFieldOf(const CfgKey &key, const DevEntry &dev);
