// The configuration region: the one data structure of the library.
//
// The same 300,180-byte layout exists twice in every attached process: the named
// region shared by all processes (filled once by the loading process) and the
// process's private snapshot of it.  The layout is a binary format between
// processes: fixed offsets, no padding, 32-bit little-endian integers and
// NUL-terminated single-byte texts in fixed-width fields.  It holds no pointer, size_t,
// long, bool or enum, so it is the same in 32-bit and 64-bit builds, and processes of
// both widths share one region; the asserts below hold in both.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zavcfg.h"

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the configuration region is little-endian"
#endif

constexpr uint32_t CFGMAP_SIZE = 300180;
constexpr int32_t DEVTBL_MAX = 255;
constexpr int32_t HOSTSTBL_MAX = 256;

constexpr int32_t DEVCODE_NONE = ZAV_DEVCODE_NONE;
constexpr int32_t DEVCODE_CARD = ZAV_DEVCODE_CARD;
constexpr int32_t DEVCODE_COM = ZAV_DEVCODE_COM;
constexpr int32_t DEVCODE_TCP = ZAV_DEVCODE_TCP;
constexpr int32_t DEVCODE_MR = ZAV_DEVCODE_MR;

constexpr int32_t DEVNO_PCI_BASE = 16;
constexpr int32_t DEVNO_PCCD = 32;
constexpr int32_t DEVNO_TCP_BASE = 48;
constexpr int32_t DEVNO_MR_BASE = 4096;

constexpr uint32_t SYSF_YEAR1900 = 1u << 0;
constexpr uint32_t SYSF_PEEKWM = 1u << 1;
constexpr uint32_t SYSF_REMOTE = 1u << 2;
constexpr uint32_t SYSF_PCDIRECT = 1u << 3;

constexpr uint32_t MACHINE_ADDR_MASK = 0xFF000000u;

constexpr int32_t CHGFILE_KINDS = 4;
constexpr int32_t CHGFILE_LEN = 260;

// One machine.
struct DevEntry {
    char Controller[40];                      // controller type, at most 39 characters
    uint32_t Address;                         // MachineAddr: machine number in bits 24..31
    char DevName[8];                          // "M%02X" of the machine number
    int32_t DeviceCode;                       // DEVCODE_*
    int32_t DeviceNo;                         // connection number, 0 = no usable connection
    char ChgFile[CHGFILE_KINDS][CHGFILE_LEN]; // change files of the controller type
    char Section[40];                         // "Machine%02x" of the machine number
    int32_t CacheEnable;
    int32_t CacheCount;
    int32_t CacheCancelUnit;
    int32_t ExclusiveTimeOut;
    int32_t CommConfirmTimeOut;
};

// System-wide settings.
struct SysInfo {
    uint32_t Flags;            // SYSF_*
    int32_t ConnectingTimeOut; // ten times the configured timeout
    int32_t LogType;           // -1, 0 or 1
    char LogDir[260];          // API log directory, lower case
};

// One network host or controller link.
struct HostEntry {
    char Name[8];      // key text, at most 7 characters
    uint8_t IpAddr[4]; // dotted address in text order
    int32_t Param;     // TCP port, or the packed link bytes
};

struct CfgMapHeader {
    int32_t DevCount;
    int32_t HostCount;
    int32_t Ready;
};

struct CfgMap {
    CfgMapHeader Header;
    DevEntry DevTbl[DEVTBL_MAX];
    SysInfo Sys;
    HostEntry HostsTbl[HOSTSTBL_MAX];
};

static_assert(offsetof(DevEntry, Controller) == 0);
static_assert(offsetof(DevEntry, Address) == 40);
static_assert(offsetof(DevEntry, DevName) == 44);
static_assert(offsetof(DevEntry, DeviceCode) == 52);
static_assert(offsetof(DevEntry, DeviceNo) == 56);
static_assert(offsetof(DevEntry, ChgFile) == 60);
static_assert(offsetof(DevEntry, Section) == 1100);
static_assert(offsetof(DevEntry, CacheEnable) == 1140);
static_assert(offsetof(DevEntry, CacheCount) == 1144);
static_assert(offsetof(DevEntry, CacheCancelUnit) == 1148);
static_assert(offsetof(DevEntry, ExclusiveTimeOut) == 1152);
static_assert(offsetof(DevEntry, CommConfirmTimeOut) == 1156);
static_assert(sizeof(DevEntry) == 1160);

static_assert(offsetof(SysInfo, Flags) == 0);
static_assert(offsetof(SysInfo, ConnectingTimeOut) == 4);
static_assert(offsetof(SysInfo, LogType) == 8);
static_assert(offsetof(SysInfo, LogDir) == 12);
static_assert(sizeof(SysInfo) == 272);

static_assert(offsetof(HostEntry, Name) == 0);
static_assert(offsetof(HostEntry, IpAddr) == 8);
static_assert(offsetof(HostEntry, Param) == 12);
static_assert(sizeof(HostEntry) == 16);

static_assert(offsetof(CfgMapHeader, DevCount) == 0);
static_assert(offsetof(CfgMapHeader, HostCount) == 4);
static_assert(offsetof(CfgMapHeader, Ready) == 8);
static_assert(sizeof(CfgMapHeader) == 12);

static_assert(offsetof(CfgMap, DevTbl) == 12);
static_assert(offsetof(CfgMap, DevTbl) + sizeof(DevEntry) * 254 + sizeof(DevEntry) == 295812);
static_assert(offsetof(CfgMap, Sys) == 295812);
static_assert(offsetof(CfgMap, HostsTbl) == 296084);
static_assert(offsetof(CfgMap, HostsTbl) + sizeof(HostEntry) * 255 + sizeof(HostEntry) == 300180);
static_assert(sizeof(CfgMap) == CFGMAP_SIZE);

// The same on every width: no member wider than 32 bits, so nothing is aligned to the
// pointer width and an array of records has no padding between them.
static_assert(alignof(CfgMap) == 4 && alignof(CfgMapHeader) == 4 && alignof(DevEntry) == 4 &&
              alignof(SysInfo) == 4 && alignof(HostEntry) == 4);

// Records exchanged with applications (zavcfg.h).
static_assert(offsetof(AddDeviceInfo, Kind) == 0);
static_assert(offsetof(AddDeviceInfo, u.Tcp.IpText) == 4);
static_assert(offsetof(AddDeviceInfo, u.Tcp.Port) == 20);
static_assert(offsetof(AddDeviceInfo, u.Link.LinkName) == 4);
static_assert(offsetof(AddDeviceInfo, u.Link.LinkByte1) == 12);
static_assert(offsetof(AddDeviceInfo, u.Link.LinkByte2) == 13);
static_assert(offsetof(AddDeviceInfo, u.Link.LinkByte3) == 14);
static_assert(offsetof(AddDeviceInfo, u.Link.IpText) == 20);
static_assert(sizeof(AddDeviceInfo) == 36);

static_assert(offsetof(PcDirectData, Preference) == 0);
static_assert(offsetof(PcDirectData, Reserved) == 512);
static_assert(offsetof(PcDirectData, TimeOut) == 516);
static_assert(offsetof(PcDirectData, SubCheck) == 520);
static_assert(sizeof(PcDirectData) == 524);
static_assert(alignof(AddDeviceInfo) == 4 && alignof(PcDirectData) == 4);
