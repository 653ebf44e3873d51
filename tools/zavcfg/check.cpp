// zavcfg check: every place where the load substitutes, drops or overrides what the
// profile file says, as FILE:LINE: warning: ... / FILE:LINE: error: ... lines.
//
// The file is parsed by the library's own profile reader for its structure (sections,
// keys, lines, duplicates); every value is read through the platform's profile
// functions, as the library reads it; and the library's real load runs on the file
// (into a private region), so that what the load made of a value is compared with
// what the file says instead of being guessed.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <set>

#include "link/link.h"
#include "load/hosts.h"
#include "load/load.h"
#include "platform/profile.h"
#include "platform/zw.h"
#include "report.h"
#include "store/text.h"
#include "tool.h"
#include "zavcfg.h"

namespace
{

inline constexpr const char *const MACHINE_KEYS[] = {
    "Controller",      "Device",           "CacheEnable",        "CacheCount",
    "CacheCancelUnit", "ExclusiveTimeOut", "CommConfirmTimeOut", "PD_Preference",
    "PD_Time_out",     "PD_SubCheck"};
inline constexpr const char *const SYSTEM_KEYS[] = {
    "YearFormat", "EnablePeekWM", "EnableRemoteMode", "ConnectingTimeOut", "PD_Enable",
    "LogType",    "LogDir"};
// The controller types zavSetDefaultController accepts: their change files are read
// at run time even when no machine has them.
inline constexpr const char *const CONTROLLER_TYPES[] = {"QTRA", "QTRB", "V2C",
                                                         "WQ",   "V3WQ", "V4WQ"};
const char SYSTEM_SECTION[] = "System";
const char LOCALE_SECTION[] = "Locale";
const char DEFAULT_LINK_TEXT[] = "0,255,2,192.168.100.1,0";

// --- texts ---

char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameNoCase(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    }
    return true;
}

bool IsBlank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

std::string Trimmed(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// An integer value written as a plain decimal number of 32 bits: an optional sign and
// digits, nothing else.
bool PlainInteger(const std::string &s)
{
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    if (i == s.size())
        return false;
    uint64_t value = 0;
    for (; i < s.size(); ++i) {
        if (!IsDigit(s[i]))
            return false;
        value = value * 10u + static_cast<uint64_t>(s[i] - '0');
        if (value > 0x80000000u)
            return false;
    }
    return negative || value <= 0x7FFFFFFFu;
}

// A link byte field as the link reader takes it: optional leading blanks, an optional
// sign, one or more digits and nothing else, within 0..max.
bool WholeNumberUpTo(const std::string &f, uint32_t max)
{
    size_t i = 0;
    while (i < f.size() && IsBlank(f[i]))
        ++i;
    bool negative = false;
    if (i < f.size() && (f[i] == '+' || f[i] == '-')) {
        negative = f[i] == '-';
        ++i;
    }
    if (i == f.size() || !IsDigit(f[i]))
        return false;
    uint32_t value = 0;
    for (; i < f.size(); ++i) {
        if (!IsDigit(f[i]))
            return false;
        if (value <= max)
            value = value * 10u + static_cast<uint32_t>(f[i] - '0');
    }
    return value <= max && (!negative || value == 0);
}

// The hosts index written without leading zeros: "12" of 1..255.
bool IndexText(const std::string &s, int32_t &index)
{
    if (s.empty() || s.size() > 3 || s[0] == '0')
        return false;
    int32_t v = 0;
    for (const char c : s) {
        if (!IsDigit(c))
            return false;
        v = v * 10 + (c - '0');
    }
    index = v;
    return v >= 1 && v <= 255;
}

std::string Quoted(const std::string &s)
{
    return "\"" + s + "\"";
}

// --- the file ---

// The parsed file and the values as the platform reads them.
class Source
{
  public:
    explicit Source(const Profile &p) : p_(p) {}

    const Profile &P() const { return p_; }

    int32_t Key(const std::string &section, const std::string &key) const
    {
        return ProfileFindKey(p_, section.c_str(), key.c_str());
    }
    bool Given(int32_t k) const { return k >= 0 && p_.Keys[static_cast<size_t>(k)].HasValue; }
    uint32_t Line(int32_t k) const { return p_.Keys[static_cast<size_t>(k)].Line; }
    std::string KeyName(size_t k) const
    {
        return p_.Text.substr(p_.Keys[k].NameOff, p_.Keys[k].NameLen);
    }
    std::string SectionName(size_t s) const
    {
        return p_.Text.substr(p_.Sections[s].NameOff, p_.Sections[s].NameLen);
    }

    // The whole value as the platform reads it, however long.
    std::string Value(const std::string &section, const std::string &key,
                      const char *def = "") const
    {
        const int32_t k = Key(section, key);
        size_t size = std::strlen(def) + 1;
        if (k >= 0 && p_.Keys[static_cast<size_t>(k)].ValueLen + 2 > size)
            size = p_.Keys[static_cast<size_t>(k)].ValueLen + 2;
        std::vector<char> buf(size, '\0');
        ZwProfileGetString(section.c_str(), key.c_str(), def, buf.data(),
                           static_cast<int32_t>(buf.size()), PROFILE_FILE);
        return std::string(buf.data());
    }

    int32_t Int(const std::string &section, const std::string &key, int32_t def) const
    {
        return ZwProfileGetInt(section.c_str(), key.c_str(), def, PROFILE_FILE);
    }

  private:
    const Profile &p_;
};

enum class SectionKind { Unknown, Machine, Hosts, System, Locale, ChgFile };

SectionKind Classify(const std::string &name)
{
    if (SameNoCase(name, HOSTS_SECTION))
        return SectionKind::Hosts;
    if (SameNoCase(name, SYSTEM_SECTION))
        return SectionKind::System;
    if (SameNoCase(name, LOCALE_SECTION))
        return SectionKind::Locale;
    for (const char *s : CHGFILE_SECTIONS) {
        if (SameNoCase(name, s))
            return SectionKind::ChgFile;
    }
    for (int m = 1; m <= DEVTBL_MAX; ++m) {
        if (SameNoCase(name, Format("Machine%02x", static_cast<unsigned>(m))))
            return SectionKind::Machine;
    }
    return SectionKind::Unknown;
}

bool InList(const std::string &name, const char *const *list, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        if (SameNoCase(name, list[i]))
            return true;
    }
    return false;
}

bool InList(const std::string &name, const std::vector<std::string> &list)
{
    for (const std::string &s : list) {
        if (SameNoCase(name, s))
            return true;
    }
    return false;
}

// --- the check ---

struct Takeover {
    std::string Link;    // the link's Device text
    std::string Section; // of the link machine
    uint32_t Line;       // of its Device key
};

class Checker
{
  public:
    Checker(const Profile &p, Report &r) : src_(p), r_(r) {}

    void Run()
    {
        Hosts();
        Links();
        for (int32_t m = 1; m <= DEVTBL_MAX; ++m)
            Machine(m);
        Structure();
        System();
        Locale();
        if (PrivateMap().Header.DevCount == 0)
            r_.Warn(1, "no-machines", "no machine is defined: the device table is empty");
    }

  private:
    const DevEntry *Record(int32_t m) const
    {
        const CfgMap &map = PrivateMap();
        const uint32_t address = static_cast<uint32_t>(m) << 24;
        for (int32_t i = 0; i < map.Header.DevCount && i < DEVTBL_MAX; ++i) {
            if (map.DevTbl[i].Address == address)
                return &map.DevTbl[i];
        }
        return nullptr;
    }

    int32_t DevIdOf(const DevEntry *rec) const
    {
        return static_cast<int32_t>(rec - PrivateMap().DevTbl);
    }

    void Cut(uint32_t line, const std::string &what, const std::string &value, size_t max)
    {
        if (value.size() > max)
            r_.Warn(line, "cut",
                    Format("%s is longer than %u characters: only %s is read", what.c_str(),
                           static_cast<unsigned>(max), Quoted(value.substr(0, max)).c_str()));
    }

    // An integer key that is given: a value that is no plain number reads as whatever
    // the profile functions make of it.
    void Number(const std::string &section, const char *key, int32_t def)
    {
        const int32_t k = src_.Key(section, key);
        if (!src_.Given(k))
            return;
        const std::string raw = src_.Value(section, key);
        if (raw.empty() || PlainInteger(raw))
            return;
        r_.Warn(src_.Line(k), "not-a-number",
                Format("%s: %s %s is not a whole number: it reads as %d", section.c_str(), key,
                       Quoted(raw).c_str(), static_cast<int>(src_.Int(section, key, def))));
    }

    // --- [HOSTS] ---

    void Hosts()
    {
        int32_t slot = 1;
        for (int32_t n = 1; n < HOSTSTBL_MAX; ++n) {
            const std::string key = Format("TCP%d", static_cast<int>(n));
            const int32_t k = src_.Key(HOSTS_SECTION, key);
            if (!src_.Given(k))
                continue;
            const std::string value = src_.Value(HOSTS_SECTION, key);
            const std::string read = value.substr(0, HOSTS_VALUE_LEN - 1);
            const uint32_t line = src_.Line(k);
            if (read.empty()) {
                r_.Warn(line, "host-value", key + " is empty: it gets no host slot");
                continue;
            }
            tcpSlot_[n] = slot++;
            Cut(line, key, value, HOSTS_VALUE_LEN - 1);
            HostValue(key, line, read, PrivateMap().HostsTbl[tcpSlot_[n]]);
        }
    }

    // The machines whose Device names the host `key`, as a text: "M01 and M02".
    std::string MachinesOn(const std::string &key) const
    {
        std::vector<std::string> names;
        const CfgMap &map = PrivateMap();
        for (int32_t i = 0; i < map.Header.DevCount && i < DEVTBL_MAX; ++i) {
            const DevEntry &d = map.DevTbl[i];
            const std::string sec = FieldText(d.Section, sizeof d.Section);
            if (d.DeviceCode == DEVCODE_TCP &&
                src_.Value(sec, "Device", PROFILE_NONE).substr(0, MACHINE_TEXT_LEN - 1) == key)
                names.push_back(FieldText(d.DevName, sizeof d.DevName));
        }
        std::string out;
        for (size_t i = 0; i < names.size(); ++i)
            out += (i == 0 ? "" : (i + 1 == names.size() ? " and " : ", ")) + names[i];
        return out;
    }

    // The address and port of a TCP host entry, and what the load made of them: an
    // address that reads as another host than written is an error (its machines talk
    // to that host); a sloppy one that still reads as the host written, and a port
    // that is not the one written, are warnings that say which host results.
    void HostValue(const std::string &key, uint32_t line, const std::string &read,
                   const HostEntry &got)
    {
        const Where at = At(HOSTS_SECTION, key, read);
        const std::string result = Format("the host is %s, port %d", IpText(got.IpAddr).c_str(),
                                          static_cast<int>(got.Param));
        const size_t comma = read.find(',');
        const std::string addrText = read.substr(0, comma);
        const std::string addr = Trimmed(addrText);
        // The four numbers as written: a different host when one is missing or is no
        // byte, since the load then reads 0 or the number modulo 256.
        int32_t values[4] = {};
        uint8_t ip[4] = {};
        ParseDottedQuad(addrText.c_str(), ip, values);
        std::vector<std::string> parts;
        size_t at0 = 0;
        for (;;) {
            const size_t dot = addr.find('.', at0);
            parts.push_back(addr.substr(at0, dot == std::string::npos ? dot : dot - at0));
            if (dot == std::string::npos || parts.size() == 4)
                break;
            at0 = dot + 1;
        }
        bool sameHost = parts.size() == 4;
        for (size_t i = 0; i < parts.size() && i < 4 && sameHost; ++i) {
            const std::string part = Trimmed(parts[i]);
            sameHost = !part.empty() && IsDigit(part[0]) && values[i] >= 0 && values[i] <= 255;
        }
        if (addr.empty()) {
            r_.Error(line, "host-address", at,
                     "no address: it reads as " + IpText(ip) + ": " + Talks(key, got));
        } else if (!sameHost) {
            r_.Error(line, "host-address", at,
                     "the address " + addr + " reads as " + IpText(ip) +
                         " (each number is read modulo 256, a missing one as 0): " +
                         Talks(key, got) + ", not to the host written");
        } else if (CheckIpAddrText(addr.c_str()) != 0) {
            const bool colon = comma == std::string::npos && addr.find(':') != std::string::npos;
            r_.Warn(line, "host-value", at,
                    "the address " + Quoted(addr) + " is not a dotted IPv4 address: it reads as " +
                        IpText(ip) +
                        (colon ? ", and without a comma the port is the default: " + result +
                                     " (write " + IpText(ip) + "," +
                                     addr.substr(addr.find(':') + 1) + ")"
                               : ": " + result));
        }
        if (comma == std::string::npos)
            return;
        const std::string port = Trimmed(read.substr(comma + 1));
        bool digits = !port.empty();
        for (const char c : port)
            digits = digits && IsDigit(c);
        if (port.empty())
            r_.Warn(line, "host-value", at, "no port after the comma: " + result);
        else if (!digits)
            r_.Warn(line, "host-value", at,
                    "the port " + Quoted(port) + " is not a number: " + result);
        else if (port.size() > 5 || DecimalValue(port.c_str()) > 65535)
            r_.Warn(line, "host-value", at, "the port " + port + " is above 65535: " + result);
    }

    // "M01 and M02 talk to 10.0.0.44, port 8000".
    std::string Talks(const std::string &key, const HostEntry &got) const
    {
        const std::string on = MachinesOn(key);
        const std::string host =
            Format("%s, port %d", IpText(got.IpAddr).c_str(), static_cast<int>(got.Param));
        if (on.empty())
            return "a machine on " + key + " would talk to " + host;
        return on + (on.find(' ') == std::string::npos ? " talks to " : " talk to ") + host;
    }

    // Which TCP host slots the link machines of the load take over: the first link
    // machine (in section order) with hosts index n takes the slot of key TCPn.
    void Links()
    {
        for (int32_t m = 1; m <= DEVTBL_MAX; ++m) {
            const DevEntry *rec = Record(m);
            if (rec == nullptr || rec->DeviceCode != DEVCODE_MR)
                continue;
            const std::string section = Format("Machine%02x", static_cast<unsigned>(m));
            const std::string dev = src_.Value(section, "Device", PROFILE_NONE);
            int32_t index = 0;
            uint8_t b[4];
            char addr[HOSTS_VALUE_LEN];
            if (rec->DeviceNo <= DEVNO_MR_BASE ||
                zavGetHostsKavrel(dev.c_str(), &index, &b[0], &b[1], &b[2], addr, &b[3]) != 0)
                continue;
            const auto it = tcpSlot_.find(index);
            if (it != tcpSlot_.end() && rec->DeviceNo - DEVNO_MR_BASE == it->second &&
                takeover_.count(index) == 0)
                takeover_[index] = {dev, section, src_.Line(src_.Key(section, "Device"))};
        }
    }

    // --- machine sections ---

    void Machine(int32_t m)
    {
        const std::string section = Format("Machine%02x", static_cast<unsigned>(m));
        const int32_t si = ProfileFindSection(src_.P(), section.c_str());
        if (si < 0)
            return;
        const ProfileSection &sec = src_.P().Sections[static_cast<size_t>(si)];
        const int32_t kc = src_.Key(section, "Controller");
        const int32_t kd = src_.Key(section, "Device");
        const std::string controller = src_.Value(section, "Controller", PROFILE_NONE);
        const std::string device = src_.Value(section, "Device", PROFILE_NONE);
        const DevEntry *rec = Record(m);

        if (rec == nullptr) {
            const bool c = controller.substr(0, MACHINE_TEXT_LEN - 1) != PROFILE_NONE;
            const bool d = device.substr(0, MACHINE_TEXT_LEN - 1) != PROFILE_NONE;
            if (c && !src_.Given(kd))
                r_.Warn(src_.Line(kc), "incomplete-machine",
                        section + ": Controller " + Quoted(controller) +
                            " but no Device: the machine is not loaded");
            else if (d && !src_.Given(kc))
                r_.Warn(src_.Line(kd), "incomplete-machine",
                        section + ": Device " + Quoted(device) +
                            " but no Controller: the machine is not loaded");
            else if (!src_.Given(kc) && !src_.Given(kd) && sec.KeyCount > 0)
                r_.Warn(sec.Line, "incomplete-machine",
                        section + " has neither Controller nor Device: it defines no machine, "
                                  "and its keys are never read");
            return;
        }
        defined_.insert(m);
        controllers_.insert(controller.substr(0, MACHINE_TEXT_LEN - 1));

        Cut(src_.Line(kc), section + ": Controller", controller, MACHINE_TEXT_LEN - 1);
        Cut(src_.Line(kd), section + ": Device", device, MACHINE_TEXT_LEN - 1);
        const std::string dev = device.substr(0, MACHINE_TEXT_LEN - 1);
        const uint32_t devLine = src_.Line(kd);
        switch (rec->DeviceCode) {
        case DEVCODE_CARD:
            Card(section, dev, devLine, *rec);
            break;
        case DEVCODE_COM:
            if (rec->DeviceNo == 0)
                r_.Error(devLine, "no-connection",
                         section + ": Device " + Quoted(dev) +
                             ": serial ports are COM1 to COM99: the machine has no usable "
                             "connection");
            else if (rec->DeviceNo >= DEVNO_TCP_BASE)
                SerialHostSlot(section, dev, devLine, *rec);
            break;
        case DEVCODE_TCP:
            Tcp(section, dev, devLine, *rec);
            break;
        case DEVCODE_MR:
            Link(section, dev, devLine, *rec);
            break;
        default: {
            std::string upper = dev;
            for (char &ch : upper)
                ch = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
            const bool caseOnly = ParseDeviceCode(upper.c_str()) != DEVCODE_NONE;
            r_.Error(devLine, "unknown-device",
                     section + ": Device " + Quoted(dev) +
                         " is of no known form (ISA, PCI, PCCD, COM, TCP or MR" +
                         (caseOnly ? ", in capitals" : "") +
                         "): the machine has no usable connection");
            break;
        }
        }
        Values(section, *rec);
    }

    // Serial ports 48 to 99 have the numbers of host slots 0 to 51, and
    // zavGetTCPIPByAddr looks at the number only: it answers such a machine with the
    // host of that slot.
    void SerialHostSlot(const std::string &section, const std::string &dev, uint32_t line,
                        const DevEntry &rec)
    {
        const CfgMap &map = PrivateMap();
        const int32_t slot = rec.DeviceNo - DEVNO_TCP_BASE;
        const HostEntry &h = map.HostsTbl[slot];
        const std::string host =
            slot < map.Header.HostCount
                ? Format("the host of slot %d (%s: %s, port %d)", static_cast<int>(slot),
                         FieldText(h.Name, sizeof h.Name).c_str(), IpText(h.IpAddr).c_str(),
                         static_cast<int>(h.Param))
                : Format("the empty host slot %d (0.0.0.0, port 0)", static_cast<int>(slot));
        r_.Warn(line, "serial-host-slot", At(section, "Device", dev),
                Format("serial port %d is also the number of host slot %d: zavGetTCPIPByAddr "
                       "answers this serial machine with %s, as if it were a TCP machine",
                       static_cast<int>(rec.DeviceNo), static_cast<int>(slot), host.c_str()));
    }

    void Card(const std::string &section, const std::string &dev, uint32_t line,
              const DevEntry &rec)
    {
        const bool isa = StartsWith(dev.c_str(), "ISA");
        const bool pci = StartsWith(dev.c_str(), "PCI");
        if (rec.DeviceNo == 0) {
            r_.Error(line, "no-connection",
                     section + ": Device " + Quoted(dev) +
                         (isa ? ": ISA cards are ISA1 to ISA8"
                              : ": PCI cards are PCI0 to PCI9 and PCIA to PCIF") +
                         ": the machine has no usable connection");
            return;
        }
        if (dev.size() <= 4)
            return;
        if (isa || pci)
            r_.Warn(line, "device-suffix",
                    section + ": Device " + Quoted(dev) + ": only the character after " +
                        dev.substr(0, 3) + " counts: this is " + dev.substr(0, 4));
        else
            r_.Warn(line, "device-suffix",
                    section + ": Device " + Quoted(dev) +
                        " is the PC card: " + Quoted(dev.substr(4)) + " is ignored");
    }

    void Tcp(const std::string &section, const std::string &dev, uint32_t line, const DevEntry &rec)
    {
        int32_t index = 0;
        const bool form = dev.size() > 3 && IndexText(dev.substr(3), index);
        if (rec.DeviceNo != 0) {
            const int32_t slot = rec.DeviceNo - DEVNO_TCP_BASE;
            const auto it = takeover_.find(index);
            const HostEntry &h = PrivateMap().HostsTbl[slot < HOSTSTBL_MAX ? slot : 0];
            if (slot > 0 && form && it != takeover_.end() && FieldStartsWith(h.Name, "MR")) {
                r_.Warn(line, "host-takeover",
                        Format("%s: host %s was taken over by link %s of %s (line %u): this "
                               "machine reaches %s, port %d (the link's address and bytes)",
                               section.c_str(), dev.c_str(), it->second.Link.c_str(),
                               it->second.Section.c_str(), static_cast<unsigned>(it->second.Line),
                               IpText(h.IpAddr).c_str(), static_cast<int>(h.Param)));
            }
            return;
        }
        std::string why;
        const int32_t k = src_.Key(HOSTS_SECTION, dev);
        const auto it = form ? takeover_.find(index) : takeover_.end();
        if (it != takeover_.end())
            why = Format("the host %s was taken over by link %s of %s (line %u), which comes "
                         "first",
                         dev.c_str(), it->second.Link.c_str(), it->second.Section.c_str(),
                         static_cast<unsigned>(it->second.Line));
        else if (!form)
            why = "names the host " + dev + ", but hosts are TCP1 to TCP255 (no leading zeros)";
        else if (!src_.Given(k))
            why = "names the host " + dev + ", which [HOSTS] does not have";
        else
            why = Format("names the host %s, whose entry (line %u) is empty", dev.c_str(),
                         static_cast<unsigned>(src_.Line(k)));
        r_.Error(line, "missing-host",
                 section + ": Device " + Quoted(dev) + " " + why +
                     ": the machine has no usable connection");
    }

    void Link(const std::string &section, const std::string &dev, uint32_t line,
              const DevEntry &rec)
    {
        if (zavCheckConnectTypeKavrel(dev.c_str()) != 0) {
            const std::string type = dev.substr(2, 2);
            r_.Error(
                line, "no-connection",
                section + ": Device " + Quoted(dev) + ": " + Quoted(type) +
                    " is no link type (EA to EF, UA to UD)" +
                    (type == "DT" ? "; links of type DT are registered at run time only" : "") +
                    ": the machine has no usable connection");
            return;
        }
        int32_t index = 0;
        uint8_t b[4] = {};
        char addr[HOSTS_VALUE_LEN] = {};
        if (zavGetHostsKavrel(dev.c_str(), &index, &b[0], &b[1], &b[2], addr, &b[3]) != 0) {
            r_.Error(line, "no-connection",
                     section + ": link " + Quoted(dev) +
                         " has no hosts index from 1 to 255 after its first four characters: "
                         "it gets no link slot, and the machine reports the default link data");
            return;
        }
        if (rec.DeviceNo == DEVNO_MR_BASE)
            r_.Error(line, "no-connection",
                     section + ": the hosts table is full (256 slots): link " + dev +
                         " gets no slot, and the machine reports the default link data");

        const std::string key = dev.substr(0, 4) + Format("%d", static_cast<int>(index));
        const int32_t k = src_.Key(HOSTS_SECTION, key);
        if (!src_.Given(k)) {
            r_.Warn(line, "link-defaults",
                    section + ": link " + dev + " has no entry " + key +
                        " in [HOSTS]: it uses the defaults " + DEFAULT_LINK_TEXT);
        } else {
            const std::string value = src_.Value(HOSTS_SECTION, key);
            if (value.empty())
                r_.Warn(src_.Line(k), "link-defaults",
                        key + " is empty: link " + dev + " of " + section + " uses the defaults " +
                            DEFAULT_LINK_TEXT);
            else if (linkKeysSeen_.insert(key).second)
                LinkFields(key, src_.Line(k), value, b);
        }

        const auto it = takeover_.find(index);
        if (it != takeover_.end() && it->second.Section == section) {
            const int32_t tk = src_.Key(HOSTS_SECTION, Format("TCP%d", static_cast<int>(index)));
            r_.Warn(line, "host-takeover",
                    Format("%s: link %s takes over the host slot of TCP%d (line %u): machines "
                           "with Device TCP%d reach the link instead of that host",
                           section.c_str(), dev.c_str(), static_cast<int>(index),
                           static_cast<unsigned>(src_.Line(tk)), static_cast<int>(index)));
        }
    }

    // The five fields of a link entry, as the link reader splits them.
    void LinkFields(const std::string &key, uint32_t line, const std::string &value,
                    const uint8_t got[4])
    {
        Cut(line, key, value, HOSTS_VALUE_LEN - 1);
        const std::string read = value.substr(0, HOSTS_VALUE_LEN - 1);
        std::vector<std::string> fields;
        size_t at = 0;
        std::string rest;
        while (fields.size() < 5) {
            const size_t comma = read.find(',', at);
            fields.push_back(read.substr(at, comma == std::string::npos ? comma : comma - at));
            if (comma == std::string::npos) {
                at = read.size();
                break;
            }
            at = comma + 1;
            if (fields.size() == 5)
                rest = read.substr(comma);
        }
        fields.resize(5);
        static const int defaults[3] = {DEFAULT_LINK_BYTE1, DEFAULT_LINK_BYTE2, DEFAULT_LINK_BYTE3};
        for (int i = 0; i < 3; ++i) {
            // The reader's own result decides: a field it took is no finding.
            const std::string &f = fields[static_cast<size_t>(i)];
            if (!f.empty() && !WholeNumberUpTo(f, 255) && got[i] == defaults[i])
                r_.Warn(line, "link-field",
                        Format("%s: LinkByte%d %s is not a whole number from 0 to 255: %u is "
                               "used",
                               key.c_str(), i + 1, Quoted(f).c_str(),
                               static_cast<unsigned>(got[i])));
        }
        if (Trimmed(fields[3]).empty())
            r_.Warn(line, "link-field",
                    key + " has no address (the fourth field): " + DEFAULT_LINK_ADDR + " is used");
        else if (CheckIpAddrText(fields[3].c_str()) != 0)
            r_.Warn(line, "link-field",
                    key + ": address " + Quoted(fields[3]) +
                        " is not a dotted IPv4 address: " + DEFAULT_LINK_ADDR + " is used");
        if (!fields[4].empty() && !WholeNumberUpTo(fields[4], 2) && got[3] == DEFAULT_LINK_BYTE4)
            r_.Warn(line, "link-field",
                    key + ": LinkByte4 " + Quoted(fields[4]) + " is not 0, 1 or 2: 0 is used");
        if (!rest.empty())
            r_.Warn(line, "link-field",
                    key + ": " + Quoted(rest) + " after the fifth field is ignored");
    }

    // The cache, timeout and PC-direct values of a loaded machine.
    void Values(const std::string &section, const DevEntry &rec)
    {
        for (const char *key : {"CacheEnable", "CacheCount", "CacheCancelUnit", "ExclusiveTimeOut",
                                "CommConfirmTimeOut", "PD_Time_out", "PD_SubCheck"})
            Number(section, key, 0);

        const bool link = rec.DeviceCode == DEVCODE_MR;
        const bool tcp = rec.DeviceCode == DEVCODE_TCP;
        const int32_t kCount = src_.Key(section, "CacheCount");
        const int32_t kUnit = src_.Key(section, "CacheCancelUnit");
        const int32_t kExcl = src_.Key(section, "ExclusiveTimeOut");
        const int32_t kComm = src_.Key(section, "CommConfirmTimeOut");

        if (link) {
            struct Forced {
                const char *Key;
                int32_t Value, Default;
            };
            for (const Forced &f :
                 {Forced{"CacheEnable", 0, 0}, Forced{"CacheCount", 1, 256},
                  Forced{"CacheCancelUnit", 0, 20}, Forced{"ExclusiveTimeOut", 0, 600}}) {
                const int32_t k = src_.Key(section, f.Key);
                if (!src_.Given(k))
                    continue;
                const int32_t v = src_.Int(section, f.Key, f.Default);
                if (v != f.Value)
                    r_.Warn(src_.Line(k), "link-override",
                            Format("%s is a link machine: its %s is always %d, the %d given is "
                                   "not used",
                                   section.c_str(), f.Key, static_cast<int>(f.Value),
                                   static_cast<int>(v)));
            }
            if (src_.Given(kComm))
                r_.Warn(src_.Line(kComm), "tcp-only",
                        section + ": CommConfirmTimeOut counts for TCP machines only: no "
                                  "function reports it for a link machine");
        } else {
            if (src_.Given(kCount)) {
                const int32_t v = src_.Int(section, "CacheCount", 256);
                if (v != rec.CacheCount)
                    r_.Warn(src_.Line(kCount), "out-of-range",
                            Format("%s: CacheCount %d becomes %d", section.c_str(),
                                   static_cast<int>(v), static_cast<int>(rec.CacheCount)));
                else if (v < 0)
                    r_.Warn(src_.Line(kCount), "out-of-range",
                            Format("%s: CacheCount %d is negative: it is kept as it is, and "
                                   "counts as larger than any cancel unit",
                                   section.c_str(), static_cast<int>(v)));
            }
            if (src_.Given(kUnit)) {
                const int32_t v = src_.Int(section, "CacheCancelUnit", 20);
                if (v != rec.CacheCancelUnit)
                    r_.Warn(src_.Line(kUnit), "out-of-range",
                            v == 0 ? Format("%s: CacheCancelUnit 0 becomes %d", section.c_str(),
                                            static_cast<int>(rec.CacheCancelUnit))
                                   : Format("%s: CacheCancelUnit %d is above CacheCount %d and "
                                            "becomes %d",
                                            section.c_str(), static_cast<int>(v),
                                            static_cast<int>(rec.CacheCount),
                                            static_cast<int>(rec.CacheCancelUnit)));
            }
            if (static_cast<uint32_t>(rec.CacheCancelUnit) >
                static_cast<uint32_t>(rec.CacheCount)) {
                const int32_t k = src_.Given(kUnit) ? kUnit : kCount;
                r_.Warn(
                    src_.Given(k) ? src_.Line(k) : 0, "cache-unit",
                    Format("%s: the cancel unit %d is above CacheCount %d (the load keeps it so)",
                           section.c_str(), static_cast<int>(rec.CacheCancelUnit),
                           static_cast<int>(rec.CacheCount)));
            }
            if (tcp) {
                if (src_.Given(kExcl)) {
                    const int32_t v = src_.Int(section, "ExclusiveTimeOut", 600);
                    if (v != rec.ExclusiveTimeOut)
                        r_.Warn(src_.Line(kExcl), "out-of-range",
                                Format("%s: ExclusiveTimeOut %d is outside 0 to 5000 and becomes "
                                       "%d",
                                       section.c_str(), static_cast<int>(v),
                                       static_cast<int>(rec.ExclusiveTimeOut)));
                }
                if (src_.Given(kComm)) {
                    const int32_t v = src_.Int(section, "CommConfirmTimeOut", 5);
                    if (v != rec.CommConfirmTimeOut)
                        r_.Warn(src_.Line(kComm), "out-of-range",
                                Format("%s: CommConfirmTimeOut %d is outside 5 to 250 and "
                                       "becomes %d",
                                       section.c_str(), static_cast<int>(v),
                                       static_cast<int>(rec.CommConfirmTimeOut)));
                }
            } else {
                for (const int32_t k : {kExcl, kComm}) {
                    if (src_.Given(k))
                        r_.Warn(src_.Line(k), "tcp-only",
                                section + ": " + src_.KeyName(static_cast<size_t>(k)) +
                                    " counts for TCP machines only: no function reports it "
                                    "for this machine");
                }
            }
        }

        // PC-direct data, as the function reads it at run time.
        PcDirectData pc = {};
        zavGetCardNumByPCData(DevIdOf(&rec), &pc);
        const int32_t kTime = src_.Key(section, "PD_Time_out");
        if (src_.Given(kTime)) {
            const int32_t v = src_.Int(section, "PD_Time_out", 30);
            if (v != pc.TimeOut)
                r_.Warn(src_.Line(kTime), "out-of-range",
                        Format("%s: PD_Time_out %d is outside 1 to 300 and becomes %d",
                               section.c_str(), static_cast<int>(v), static_cast<int>(pc.TimeOut)));
        }
        const int32_t kSub = src_.Key(section, "PD_SubCheck");
        if (src_.Given(kSub)) {
            const int32_t v = src_.Int(section, "PD_SubCheck", 0);
            if (v != pc.SubCheck)
                r_.Warn(src_.Line(kSub), "out-of-range",
                        Format("%s: PD_SubCheck %d becomes %d (its low 16 bits count, and "
                               "they must be 0 or 1)",
                               section.c_str(), static_cast<int>(v),
                               static_cast<int>(pc.SubCheck)));
        }
        const int32_t kPref = src_.Key(section, "PD_Preference");
        if (src_.Given(kPref))
            Cut(src_.Line(kPref), section + ": PD_Preference", src_.Value(section, "PD_Preference"),
                sizeof pc.Preference - 1);
    }

    // --- the whole file: sections and keys never read ---

    bool KnownHostsKey(const std::string &name, std::string &hint) const
    {
        int32_t index = 0;
        if (name.size() > 3 && SameNoCase(name.substr(0, 3), "TCP")) {
            if (IndexText(name.substr(3), index))
                return true;
            hint = ": hosts are TCP1 to TCP255, without leading zeros";
            return false;
        }
        if (name.size() > 4 && SameNoCase(name.substr(0, 2), "MR")) {
            if (IndexText(name.substr(4), index))
                return true;
            hint = ": a link's key is its first four characters and its hosts index from 1 to "
                   "255 without leading zeros, such as MREA1";
            return false;
        }
        return false;
    }

    bool KnownChgFileKey(const std::string &name) const
    {
        for (const std::string &c : controllers_) {
            if (SameNoCase(Trimmed(c), name))
                return true;
        }
        return InList(name, CONTROLLER_TYPES, std::size(CONTROLLER_TYPES));
    }

    // The names a key of a section of that kind may have, for "did you mean".
    std::vector<std::string> KeysOf(SectionKind kind) const
    {
        switch (kind) {
        case SectionKind::Machine:
            return {std::begin(MACHINE_KEYS), std::end(MACHINE_KEYS)};
        case SectionKind::System:
            return {std::begin(SYSTEM_KEYS), std::end(SYSTEM_KEYS)};
        case SectionKind::Locale:
            return {"Language"};
        default:
            return {};
        }
    }

    static std::vector<std::string> SectionNames()
    {
        std::vector<std::string> out = {SYSTEM_SECTION, LOCALE_SECTION, HOSTS_SECTION};
        out.insert(out.end(), std::begin(CHGFILE_SECTIONS), std::end(CHGFILE_SECTIONS));
        for (int m = 1; m <= DEVTBL_MAX; ++m)
            out.push_back(Format("Machine%02x", static_cast<unsigned>(m)));
        return out;
    }

    static std::string DidYouMean(const std::string &name, const std::vector<std::string> &names,
                                  const char *open = "", const char *close = "")
    {
        const std::string near = Nearest(name, names);
        return near.empty() ? std::string() : ": did you mean " + (open + near + close) + "?";
    }

    // A section the load never reads.  When it has a Controller and a Device it looks
    // like a machine section, and the machine it describes is not loaded: an error.
    void UnknownSection(const std::string &name, const ProfileSection &sec)
    {
        const bool machineLike = name.size() >= 7 && SameNoCase(name.substr(0, 7), "Machine");
        std::string hint = DidYouMean(name, SectionNames(), "[", "]");
        if (hint.empty() && machineLike)
            hint = ": machine sections are Machine01 to Machineff";
        const bool machine = src_.Given(src_.Key(name, "Controller")) &&
                             src_.Given(src_.Key(name, "Device"));
        if (machine)
            r_.Error(sec.Line, "unknown-section", At(name),
                     "this section is never read, so the machine it describes is not loaded" +
                         hint);
        else
            r_.Warn(sec.Line, "unknown-section", At(name), "this section is never read" + hint);
    }

    // Key lines before the first section header: the load never reads them.
    void BeforeFirstSection()
    {
        const Profile &p = src_.P();
        const std::string &t = p.Text;
        size_t end = t.size();
        if (!p.Sections.empty()) {
            end = p.Sections.front().NameOff;
            while (end > 0 && t[end - 1] != '\n' && t[end - 1] != '\r')
                --end;
        }
        size_t at = t.size() >= 3 && t.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
        uint32_t line = 1;
        while (at < end) {
            size_t eol = at;
            while (eol < end && t[eol] != '\n' && t[eol] != '\r')
                ++eol;
            const std::string text = Trimmed(t.substr(at, eol - at));
            if (!text.empty() && text[0] != ';' && text[0] != '\x1A') {
                const size_t eq = text.find('=');
                const std::string name = Trimmed(text.substr(0, eq));
                std::string where;
                for (const SectionKind k :
                     {SectionKind::System, SectionKind::Locale, SectionKind::Machine}) {
                    const std::vector<std::string> keys = KeysOf(k);
                    if (InList(name, keys))
                        where = k == SectionKind::System   ? " (it is a key of [System])"
                                : k == SectionKind::Locale ? " (it is a key of [Locale])"
                                                           : " (it is a key of a machine section)";
                }
                const Where w = eq == std::string::npos
                                    ? At("", name)
                                    : At("", name, Trimmed(text.substr(eq + 1)));
                r_.Warn(line, "outside-section", w,
                        "before the first section header: never read" + where);
            }
            // One line ends at LF, CR or CR LF.
            if (eol < end && t[eol] == '\r' && eol + 1 < t.size() && t[eol + 1] == '\n')
                ++eol;
            at = eol + 1;
            ++line;
        }
    }

    void Structure()
    {
        BeforeFirstSection();
        const Profile &p = src_.P();
        for (size_t si = 0; si < p.Sections.size(); ++si) {
            const ProfileSection &sec = p.Sections[si];
            const std::string name = src_.SectionName(si);
            const int32_t first = ProfileFindSection(p, name.c_str());
            if (first != static_cast<int32_t>(si)) {
                r_.Warn(sec.Line, "duplicate",
                        Format("[%s] again (first at line %u): this one is never read",
                               name.c_str(),
                               static_cast<unsigned>(p.Sections[static_cast<size_t>(first)].Line)));
                continue;
            }
            const SectionKind kind = Classify(name);
            if (kind == SectionKind::Unknown) {
                UnknownSection(name, sec);
                continue;
            }
            // An undefined machine's keys are never read; its section was reported.
            if (kind == SectionKind::Machine && defined_.count(MachineOf(name)) == 0)
                continue;
            for (uint32_t i = 0; i < sec.KeyCount; ++i) {
                const size_t k = sec.FirstKey + i;
                const ProfileKey &key = p.Keys[k];
                const std::string keyName = src_.KeyName(k);
                if (keyName.empty()) {
                    r_.Warn(key.Line, "unknown-key",
                            "[" + name + "]: a key without a name is never read");
                    continue;
                }
                const int32_t firstKey = ProfileFindKey(p, name.c_str(), keyName.c_str());
                if (firstKey != static_cast<int32_t>(k)) {
                    r_.Warn(
                        key.Line, "duplicate",
                        Format("[%s]: %s again (first at line %u): this one is never read",
                               name.c_str(), keyName.c_str(),
                               static_cast<unsigned>(p.Keys[static_cast<size_t>(firstKey)].Line)));
                    continue;
                }
                std::string hint;
                bool known = true;
                switch (kind) {
                case SectionKind::Machine:
                    known = InList(keyName, MACHINE_KEYS, std::size(MACHINE_KEYS));
                    break;
                case SectionKind::System:
                    known = InList(keyName, SYSTEM_KEYS, std::size(SYSTEM_KEYS));
                    break;
                case SectionKind::Locale:
                    known = SameNoCase(keyName, "Language");
                    break;
                case SectionKind::Hosts:
                    known = KnownHostsKey(keyName, hint);
                    break;
                case SectionKind::ChgFile:
                    known = KnownChgFileKey(keyName);
                    if (!known)
                        hint = ": no machine has that controller type";
                    else if (key.HasValue)
                        Cut(key.Line, "[" + name + "]: " + keyName, src_.Value(name, keyName),
                            CHGFILE_LEN - 1);
                    break;
                default:
                    break;
                }
                if (!known && hint.empty())
                    hint = DidYouMean(keyName, KeysOf(kind));
                if (!known)
                    r_.Warn(key.Line, "unknown-key",
                            "[" + name + "]: " + keyName + " is never read" + hint);
                else if (!key.HasValue)
                    r_.Warn(key.Line, "no-value",
                            "[" + name + "]: " + keyName +
                                " has no '=': it reads as if it were missing");
            }
        }
    }

    static int32_t MachineOf(const std::string &name)
    {
        return static_cast<int32_t>(std::strtol(name.substr(7).c_str(), nullptr, 16));
    }

    // --- [System] and [Locale] ---

    void System()
    {
        const std::string s = SYSTEM_SECTION;
        for (const char *key :
             {"EnablePeekWM", "EnableRemoteMode", "ConnectingTimeOut", "PD_Enable", "LogType"})
            Number(s, key, 0);
        const SysInfo &sys = PrivateMap().Sys;

        const int32_t kYear = src_.Key(s, "YearFormat");
        if (src_.Given(kYear)) {
            const std::string v = src_.Value(s, "YearFormat");
            Cut(src_.Line(kYear), "YearFormat", v, 39);
            const std::string read = v.substr(0, 39);
            if (read != "AD" && read != "1900")
                r_.Warn(src_.Line(kYear), "year-format",
                        "YearFormat " + Quoted(read) +
                            " is neither AD nor 1900: the year format "
                            "is not 1900");
        }
        struct Flag {
            const char *Key;
            const char *Off; // what a value other than 0 and 1 gives
        };
        for (const Flag &f : {Flag{"EnablePeekWM", "peeking is off"},
                              Flag{"EnableRemoteMode", "remote mode is off"},
                              Flag{"PD_Enable", "PC-direct mode is on"}}) {
            const int32_t k = src_.Key(s, f.Key);
            if (!src_.Given(k))
                continue;
            const int32_t v = src_.Int(s, f.Key, 0);
            if (v != 0 && v != 1)
                r_.Warn(src_.Line(k), "flag-value",
                        Format("%s %d is neither 0 nor 1: %s", f.Key, static_cast<int>(v), f.Off));
        }
        const int32_t kRemote = src_.Key(s, "EnableRemoteMode");
        if (src_.Given(kRemote) && src_.Int(s, "EnableRemoteMode", 0) == 1 &&
            (sys.Flags & SYSF_REMOTE) == 0) {
            std::string which;
            const CfgMap &map = PrivateMap();
            for (int32_t i = 0; i < map.Header.DevCount && i < DEVTBL_MAX; ++i) {
                if (map.DevTbl[i].DeviceCode != DEVCODE_TCP) {
                    const std::string sec = FieldText(map.DevTbl[i].Section, 40);
                    const int32_t k = src_.Key(sec, "Device");
                    which = Format(", and %s (line %u) is not", sec.c_str(),
                                   static_cast<unsigned>(src_.Given(k) ? src_.Line(k) : 0));
                    break;
                }
            }
            r_.Warn(src_.Line(kRemote), "remote-mode",
                    "EnableRemoteMode is 1, but remote mode needs every machine on TCP" + which +
                        ": remote mode is off");
        }
        const int32_t kConn = src_.Key(s, "ConnectingTimeOut");
        if (src_.Given(kConn)) {
            const int32_t v = src_.Int(s, "ConnectingTimeOut", 5);
            if (static_cast<int64_t>(v) * 10 != sys.ConnectingTimeOut)
                r_.Warn(src_.Line(kConn), "out-of-range",
                        Format("ConnectingTimeOut %d is outside 1 to 10000 and becomes %d",
                               static_cast<int>(v), static_cast<int>(sys.ConnectingTimeOut / 10)));
        }
        const int32_t kType = src_.Key(s, "LogType");
        if (src_.Given(kType)) {
            const int32_t v = src_.Int(s, "LogType", 0);
            if (v != sys.LogType)
                r_.Warn(src_.Line(kType), "out-of-range",
                        Format("LogType %d is not -1, 0 or 1 and becomes %d", static_cast<int>(v),
                               static_cast<int>(sys.LogType)));
        }
        const int32_t kDir = src_.Key(s, "LogDir");
        if (src_.Given(kDir)) {
            const std::string v = src_.Value(s, "LogDir");
            Cut(src_.Line(kDir), "LogDir", v, sizeof sys.LogDir - 1);
            char dir[sizeof sys.LogDir] = {};
            std::memcpy(dir, v.data(), std::min(v.size(), sizeof dir - 1));
            if (dir[0] != '\0') {
                ZwPreparePath(0, dir);
                dir[sizeof dir - 1] = '\0';
                if (ZwIsDirectory(dir) == 0)
                    r_.Warn(src_.Line(kDir), "log-dir", At(s, "LogDir", v),
                            "not a usable directory: the API log goes to the library's "
                            "directory");
            }
        }
    }

    void Locale()
    {
        const int32_t k = src_.Key(LOCALE_SECTION, "Language");
        if (!src_.Given(k))
            return;
        const std::string v = src_.Value(LOCALE_SECTION, "Language");
        Cut(src_.Line(k), "Language", v, 39);
        if (!v.empty() && ZwGetLanguage() == 0)
            r_.Warn(src_.Line(k), "language", At(LOCALE_SECTION, "Language", v.substr(0, 39)),
                    "no known language (names are in capitals, such as ENGLISH or GERMAN): no "
                    "display language is set");
    }

    Source src_;
    Report &r_;
    std::map<int32_t, int32_t> tcpSlot_;   // hosts index -> slot the hosts loader gave it
    std::map<int32_t, Takeover> takeover_; // hosts index -> the link that took its slot
    std::set<int32_t> defined_;            // machine numbers loaded
    std::set<std::string> controllers_;    // controller types of the loaded machines
    std::set<std::string> linkKeysSeen_;
};

} // namespace

void CheckProfile(std::string text, Report &report)
{
    report.NoteEncoding(EncodingOf(text));
    Profile parsed;
    ProfileParse(parsed, std::move(text));
    Checker(parsed, report).Run();
}
