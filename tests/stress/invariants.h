// The invariants of a configuration region, checked field by field.  Shared by the
// stress tests and the fuzz targets: the first broken invariant is described, an
// intact region gives an empty text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "store/cfgmap.h"

namespace invariants
{

// True when a field holds a terminator and nothing but zeros after it.
inline bool AllZero(const void *p, size_t n)
{
    const auto *b = static_cast<const unsigned char *>(p);
    size_t at = 0;
    uint64_t any = 0;
    for (; at + 8 <= n; at += 8) {
        uint64_t w;
        std::memcpy(&w, b + at, sizeof w);
        any |= w;
    }
    for (; at < n; ++at)
        any |= b[at];
    return any == 0;
}

inline bool TerminatedAndPadded(const char *field, size_t width)
{
    const void *nul = std::memchr(field, '\0', width);
    if (nul == nullptr)
        return false;
    const size_t at = static_cast<size_t>(static_cast<const char *>(nul) - field);
    return AllZero(field + at, width - at);
}

// DevName and Section of every machine number, as the library forms them.
struct Names {
    char DevName[256][8];
    char Section[256][40];
    Names() : DevName(), Section()
    {
        for (unsigned m = 0; m < 256; ++m) {
            std::snprintf(DevName[m], sizeof DevName[m], "M%02X", m);
            std::snprintf(Section[m], sizeof Section[m], "Machine%02x", m);
        }
    }
};

// A DeviceNo of a TCP or link machine names a used host slot, or is 0.
inline bool ReferenceInTable(int32_t deviceNo, int32_t hostCount)
{
    if (deviceNo == 0)
        return true;
    if (deviceNo >= DEVNO_TCP_BASE && deviceNo < DEVNO_TCP_BASE + hostCount)
        return true;
    return deviceNo >= DEVNO_MR_BASE && deviceNo < DEVNO_MR_BASE + hostCount;
}

// `shared`: the region as the load left it (every record from DevCount on is zero
// and the machines are in ascending order).  Otherwise a snapshot, where the record
// at DevCount may hold what a refused registration wrote into it.
inline std::string Check(const CfgMap &map, bool shared)
{
    static const Names names;
    char why[160];
    const CfgMapHeader &h = map.Header;
    if (h.DevCount < 0 || h.DevCount > DEVTBL_MAX)
        return "DevCount " + std::to_string(h.DevCount);
    if (h.HostCount < 1 || h.HostCount > HOSTSTBL_MAX)
        return "HostCount " + std::to_string(h.HostCount);
    if (h.Ready != 1)
        return "Ready " + std::to_string(h.Ready);

    bool seen[256] = {};
    uint32_t previous = 0;
    for (int32_t i = 0; i < h.DevCount; ++i) {
        const DevEntry &d = map.DevTbl[i];
        const uint32_t m = d.Address >> 24;
        if ((d.Address & ~MACHINE_ADDR_MASK) != 0 || m == 0)
            return "record " + std::to_string(i) + ": Address " + std::to_string(d.Address);
        if (seen[m])
            return "machine " + std::to_string(m) + " twice";
        seen[m] = true;
        if (shared && m <= previous)
            return "record " + std::to_string(i) + " out of order";
        previous = m;
        if (std::memcmp(d.DevName, names.DevName[m], sizeof d.DevName) != 0)
            return "record " + std::to_string(i) + ": DevName";
        if (std::memcmp(d.Section, names.Section[m], sizeof d.Section) != 0)
            return "record " + std::to_string(i) + ": Section";
        if (!TerminatedAndPadded(d.Controller, sizeof d.Controller))
            return "record " + std::to_string(i) + ": Controller";
        for (int k = 0; k < CHGFILE_KINDS; ++k) {
            if (!TerminatedAndPadded(d.ChgFile[k], sizeof d.ChgFile[k]))
                return "record " + std::to_string(i) + ": ChgFile " + std::to_string(k);
        }
        if (d.DeviceCode < DEVCODE_NONE || d.DeviceCode > DEVCODE_MR)
            return "record " + std::to_string(i) + ": DeviceCode " + std::to_string(d.DeviceCode);
        if ((d.DeviceCode == DEVCODE_TCP || d.DeviceCode == DEVCODE_MR) &&
            !ReferenceInTable(d.DeviceNo, h.HostCount)) {
            std::snprintf(why, sizeof why, "record %d: DeviceNo %d past %d host slots",
                          static_cast<int>(i), static_cast<int>(d.DeviceNo),
                          static_cast<int>(h.HostCount));
            return why;
        }
    }
    // Unused records: all zero in the shared region; in a snapshot all zero beyond the
    // one a refused registration may have written.
    for (int32_t i = shared ? h.DevCount : h.DevCount + 1; i < DEVTBL_MAX; ++i) {
        if (!AllZero(&map.DevTbl[i], sizeof(DevEntry)))
            return "unused record " + std::to_string(i) + " not zero";
    }

    for (int32_t j = 0; j < HOSTSTBL_MAX; ++j) {
        const HostEntry &host = map.HostsTbl[j];
        if (j < h.HostCount && !TerminatedAndPadded(host.Name, sizeof host.Name))
            return "host slot " + std::to_string(j) + ": Name";
        if (j >= h.HostCount && !AllZero(&host, sizeof host))
            return "unused host slot " + std::to_string(j) + " not zero";
    }

    const SysInfo &s = map.Sys;
    if ((s.Flags & ~0xFu) != 0)
        return "Flags " + std::to_string(s.Flags);
    if (s.LogType < -1 || s.LogType > 1)
        return "LogType " + std::to_string(s.LogType);
    if (!TerminatedAndPadded(s.LogDir, sizeof s.LogDir))
        return "LogDir";
    if (s.ConnectingTimeOut < 10 || s.ConnectingTimeOut > 100000 || s.ConnectingTimeOut % 10 != 0)
        return "ConnectingTimeOut " + std::to_string(s.ConnectingTimeOut);
    return std::string();
}

} // namespace invariants
