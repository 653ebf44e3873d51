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
#include "platform/profile_string.h"
#include "platform/zw.h"
#include "report.h"
#include "store/keys.h"
#include "store/text.h"
#include "tool.h"
#include "zavcfg.h"

namespace
{

// --- texts ---

// Profile names compare without regard to letter case.
bool SameName(const std::string &a, const char *b)
{
    return SameNoCase(a.data(), a.size(), b, std::strlen(b));
}

// The first `n` characters of `a` are `stem`, letter case ignored.
bool BeginsWithName(const std::string &a, const char *stem)
{
    const size_t n = std::strlen(stem);
    // The length test comes first, so that a name shorter than the stem is refused before
    // SameNoCase looks at `n` characters of it.
    return a.size() >= n && SameNoCase(a.data(), n, stem, n);
}

// Narrows the half-open range b..e from both ends. A text of blanks only ends with b == e and
// gives an empty string, and the bound b < e keeps both loops inside the text.
std::string Trimmed(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && IsBlankChar(s[b]))
        ++b;
    while (e > b && IsBlankChar(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// The most characters a text key's value keeps.
size_t TextMax(const CfgKey &key)
{
    // Len counts one place more than the characters kept, so a key with a Len of 16 keeps 15
    // characters. Callers hand this number to Cut and use it to shorten a value before they
    // compare it.
    return static_cast<size_t>(key.Len - 1);
}

// What a link without an entry uses, as the entry would be written.
const char *LinkDefaults()
{
    return CfgKeyOf(CfgKeyId::HostLink).Text;
}

bool IsInteger(const CfgKey &key)
{
    return !CfgIsText(key);
}

// The accepted values of an integer key in words: "0 to 5000", or "-1, 0 or 1" for
// a range of up to three values.
std::string RangeWords(const CfgKey &key)
{
    // The difference is taken in 64 bits because a key whose range spans most of int32_t would
    // overflow in 32. For -1 to 1 the difference is 2 and the values are listed one by one; for 0
    // to 5000 it is 5000 and only the two ends are named.
    if (static_cast<int64_t>(key.Max) - key.Min > 2)
        return Format("%d to %d", static_cast<int>(key.Min), static_cast<int>(key.Max));
    std::string words;
    // The counter is wider than Max, so the loop still ends when Max is the largest 32-bit number.
    for (int64_t v = key.Min; v <= key.Max; ++v) {
        // Only the last value is joined with "or": 0 to 1 gives "0 or 1", and -1 to 1 gives "-1, 0
        // or 1".
        if (!words.empty())
            words += v == key.Max ? " or " : ", ";
        words += Format("%d", static_cast<int>(v));
    }
    return words;
}

// "outside 0 to 5000" or "neither 0 nor 1" or "not -1, 0 or 1".
std::string OutsideWords(const CfgKey &key)
{
    // The wording follows the width of the range: 0 to 5000 is "outside 0 to 5000", 0 to 1 (a span
    // of 1) is "neither 0 nor 1", and -1 to 1 (a span of 2) is "not -1, 0 or 1". The limits here
    // must stay in step with those of RangeWords, which supplies the words for the first and the
    // last form.
    const int64_t span = static_cast<int64_t>(key.Max) - key.Min;
    if (span > 2)
        return "outside " + RangeWords(key);
    if (span == 1)
        return Format("neither %d nor %d", static_cast<int>(key.Min), static_cast<int>(key.Max));
    return "not " + RangeWords(key);
}

// The machines a key counts for, in words.
std::string KindsWords(uint8_t kinds)
{
    // The texts are picked by device code, so their order has to follow the codes from
    // DEVCODE_NONE to DEVCODE_MR. A new code in that range needs its text here as well, or the
    // loop below reads past the array.
    static const char *const names[] = {"machines without a connection", "card machines",
                                        "serial machines", "TCP machines", "link machines"};
    std::string words;
    for (int32_t code = DEVCODE_NONE; code <= DEVCODE_MR; ++code) {
        if ((kinds & CfgKindBit(code)) == 0)
            continue;
        words += (words.empty() ? "" : " and ") + std::string(names[code]);
    }
    return words;
}

// An integer value written as a plain decimal number of 32 bits: an optional sign and
// digits, nothing else.
bool PlainInteger(const std::string &s)
{
    // Blanks are not skipped, since the callers pass a value that the platform has already
    // trimmed. An empty text and a sign alone are both refused.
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
        if (!IsDecimalDigit(s[i]))
            return false;
        value = value * 10u + static_cast<uint64_t>(s[i] - '0');
        // Checking after each digit keeps the value at or below 0x80000000 before it is multiplied
        // again, so a digit string of any length cannot overflow the 64 bits.
        if (value > 0x80000000u)
            return false;
    }
    // The lowest 32-bit number has no positive counterpart: "-2147483648" is plain, while
    // "2147483648" is refused because it needs the minus sign.
    return negative || value <= 0x7FFFFFFFu;
}

// A link byte field as the link reader takes it: optional leading blanks, an optional
// sign, one or more digits and nothing else, within 0..max.
bool WholeNumberUpTo(const std::string &f, uint32_t max)
{
    size_t i = 0;
    while (i < f.size() && IsBlankChar(f[i]))
        ++i;
    bool negative = false;
    if (i < f.size() && (f[i] == '+' || f[i] == '-')) {
        negative = f[i] == '-';
        ++i;
    }
    if (i == f.size() || !IsDecimalDigit(f[i]))
        return false;
    uint32_t value = 0;
    for (; i < f.size(); ++i) {
        if (!IsDecimalDigit(f[i]))
            return false;
        // Once the value is above max it is left alone, which rules out an overflow while the
        // remaining characters are still checked to be digits. With a max of 255, "300" runs
        // through 3, 30 and 300 and is refused at the end; "007" gives 7 and is accepted.
        if (value <= max)
            value = value * 10u + static_cast<uint32_t>(f[i] - '0');
    }
    // A minus sign is accepted before zero only: "-0" is a value of the range, "-1" is not.
    return value <= max && (!negative || value == 0);
}

// The hosts index written without leading zeros: "12" of 1..255.
bool IndexText(const std::string &s, int32_t &index)
{
    // At most three digits also means that the sum below cannot exceed 999. The test of the first
    // character refuses both "0" and spellings such as "012".
    if (s.empty() || s.size() > 3 || s[0] == '0')
        return false;
    int32_t v = 0;
    for (const char c : s) {
        if (!IsDecimalDigit(c))
            return false;
        v = v * 10 + (c - '0');
    }
    // The number is handed out even when it is above 255 and the result is false, so a caller has
    // to look at the result before it relies on the index.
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
    // Only a reference is kept, so the profile must outlive this object. Sections, keys and lines
    // come from that parsed profile, but Value and Int read PROFILE_FILE through the platform;
    // both have to be the same file, or the values would be reported at the wrong lines.
    explicit Source(const Profile &p) : p_(p) {}

    const Profile &P() const { return p_; }

    int32_t Key(const std::string &section, const std::string &key) const
    {
        // The result is an index into the parsed keys, negative when the key is not there. Given
        // accepts a negative index; Line and KeyName do not check theirs, so callers ask Given
        // first or know by other means that the key exists.
        return ProfileFindKey(p_, section.c_str(), key.c_str());
    }
    // A key line without '=' is in the profile but has no value, and counts here as not given,
    // just as a missing key does.
    bool Given(int32_t k) const { return k >= 0 && p_.Keys[static_cast<size_t>(k)].HasValue; }
    uint32_t Line(int32_t k) const { return p_.Keys[static_cast<size_t>(k)].Line; }
    std::string KeyName(size_t k) const
    {
        return ProfileField(p_, p_.Keys[k].NameOff, p_.Keys[k].NameLen);
    }
    std::string SectionName(size_t s) const
    {
        return ProfileField(p_, p_.Sections[s].NameOff, p_.Sections[s].NameLen);
    }

    // The whole value as the platform reads it, however long.
    std::string Value(const std::string &section, const std::string &key,
                      const char *def = "") const
    {
        // The buffer is made large enough for the longer of the default and the value as it stands
        // in the file, so the platform function has no reason to shorten the result. Cut depends
        // on this: it can only report a value as too long if it gets the whole of it.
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

// --- the check ---

struct Takeover {
    std::string Link;    // the link's Device text
    std::string Section; // of the link machine
    uint32_t Line;       // of its Device key
};

// Compares what the file says, read through src_, with what the load stored in the private map,
// and reports the differences to r_. The maps and sets at the end are filled by the earlier steps
// of Run and read by the later ones, so one object serves for one run.
class Checker
{
  public:
    Checker(const Profile &p, Report &r) : src_(p), r_(r) {}

    void Run()
    {
        // The order matters. Hosts records the slot of each TCP host, Links needs these slots to
        // find the hosts that a link replaced, Machine uses the replaced hosts to explain a
        // connection and notes which machines and controller types are loaded, and Structure needs
        // those two sets to tell known keys from unknown ones.
        Hosts();
        Links();
        for (int32_t m = 1; m <= DEVTBL_MAX; ++m)
            Machine(m);
        Structure();
        System();
        Locale();
        if (PrivateMap().Header.DevCount == 0)
            r_.Warn(1, "no-machines", Where{}, "no machine is defined: the device table is empty");
    }

  private:
    // Finds the record of a machine by its address, which carries the machine number in the top
    // byte: machine 5 has 0x05000000. Null means that the load did not take the machine, and that
    // is how Machine recognises an incomplete section.
    const DevEntry *Record(int32_t m) const
    {
        const CfgMap &map = PrivateMap();
        const uint32_t address = static_cast<uint32_t>(m) << 24;
        // The second bound keeps the search inside the table whatever the count in the header
        // says.
        for (int32_t i = 0; i < map.Header.DevCount && i < DEVTBL_MAX; ++i) {
            if (map.DevTbl[i].Address == address)
                return &map.DevTbl[i];
        }
        return nullptr;
    }

    int32_t DevIdOf(const DevEntry *rec) const
    {
        // The position in the table is the device id that the library's functions take, so `rec`
        // must point into the DevTbl of the private map and not to a copy.
        return static_cast<int32_t>(rec - PrivateMap().DevTbl);
    }

    // A value longer than the library reads; `at` holds the whole value.
    void Cut(uint32_t line, const Where &at, size_t max)
    {
        // A value of exactly `max` characters is read in full and gives no warning.
        if (at.Value.size() > max)
            r_.Warn(line, "cut", at,
                    Format("longer than %u characters: only %s is read", static_cast<unsigned>(max),
                           Quoted(at.Value.substr(0, max)).c_str()));
    }

    // The value of a key as the file gives it (trimmed, quotes removed).
    Where AtKey(const std::string &section, const std::string &key) const
    {
        return At(section, key, src_.Value(section, key));
    }

    // The section of machine m as the file spells it; empty when it has none.
    std::string MachineSection(int32_t m) const
    {
        // The number is written as two hexadecimal digits, so machine 10 is looked up as Machine0a
        // and machine 255 as Machineff. The name returned is the spelling in the file, which is
        // what the messages show.
        const int32_t si =
            ProfileFindSection(src_.P(), Format("Machine%02x", static_cast<unsigned>(m)).c_str());
        return si < 0 ? std::string() : src_.SectionName(static_cast<size_t>(si));
    }

    // An integer key that is given: a value that is no plain number reads as whatever
    // the profile functions make of it.
    void Number(const std::string &section, const CfgKey &key)
    {
        const int32_t k = src_.Key(section, key.Name);
        if (!src_.Given(k))
            return;
        const std::string raw = src_.Value(section, key.Name);
        // An empty value is passed over, and a plain number is left to the range checks of Values
        // and System, which know what the load made of it. Only a text such as "12x" is reported
        // here, with the number that the platform really reads from it.
        if (raw.empty() || PlainInteger(raw))
            return;
        r_.Warn(src_.Line(k), "not-a-number", At(section, key.Name, raw),
                Format("not a whole number: it reads as %d",
                       static_cast<int>(src_.Int(section, key.Name, key.Default))));
    }

    // Every integer key of a section kind that is given, as Number.
    void Numbers(const std::string &section, CfgSection kind)
    {
        for (const CfgKey &key : CFG_KEYS) {
            if (key.Section == kind && IsInteger(key))
                Number(section, key);
        }
    }

    // --- [HOSTS] ---

    void Hosts()
    {
        // Recounts the slots as the hosts loader hands them out: in the order of the key numbers,
        // from 1, and only for entries that have a value. If TCP2 and TCP5 are the only such
        // entries, they get the slots 1 and 2, not 2 and 5.
        int32_t slot = 1;
        for (int32_t n = 1; n < HOSTSTBL_MAX; ++n) {
            const std::string key = Format("TCP%d", static_cast<int>(n));
            const int32_t k = src_.Key(HOSTS_SECTION, key);
            if (!src_.Given(k))
                continue;
            const std::string value = src_.Value(HOSTS_SECTION, key);
            // The checks below judge the part that the library reads; the whole value is used only
            // to report that it was cut.
            const std::string read = value.substr(0, HOSTS_VALUE_LEN - 1);
            const uint32_t line = src_.Line(k);
            if (read.empty()) {
                r_.Warn(line, "host-value", At(HOSTS_SECTION, key, read),
                        "empty: it gets no host slot");
                continue;
            }
            // The counter moves on for entries with a value only. Counting an empty one as well
            // would shift the later hosts, and each would then be compared with the slot of its
            // neighbour.
            tcpSlot_[n] = slot++;
            Cut(line, At(HOSTS_SECTION, key, value), HOSTS_VALUE_LEN - 1);
            // What the load stored in the slot is passed along, so that the messages can name the
            // address and port that result.
            HostValue(key, line, read, PrivateMap().HostsTbl[tcpSlot_[n]]);
        }
    }

    // The machines whose Device names the host `key`, as a text: "M01 and M02".
    std::string MachinesOn(const std::string &key) const
    {
        // Goes through the loaded records rather than the sections of the file, so a machine that
        // was not loaded is not named. The Device text is read again from the record's section and
        // cut to the length the library keeps; the comparison with `key` respects letter case.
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
        // The last name is joined with "and" and the others with commas: "M01, M02 and M03". With
        // no machine the text is empty, which Talks handles on its own.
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
        // Works in two parts: first the address, where the most serious finding that applies is
        // reported and the others are left out, then the port if there is a comma. One entry can
        // therefore give two lines.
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
        // The text goes in untrimmed and up to the comma. `ip` receives the bytes used for the
        // message, and `values` the four numbers before they are reduced to bytes, which is what
        // the range test below needs.
        ParseDottedQuad(addrText.c_str(), ip, values);
        std::vector<std::string> parts;
        size_t at0 = 0;
        // Splits the address at the dots into at most four parts. Of "1.2.3.4.5" the parts are 1,
        // 2, 3 and 4; the surplus does not change the host and is left to the format check further
        // down.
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
            sameHost =
                !part.empty() && IsDecimalDigit(part[0]) && values[i] >= 0 && values[i] <= 255;
        }
        // The cases go from worst to mildest: no address, an address that leads to another host,
        // and one that is badly written but still leads to the host meant. The first two are
        // errors, the last is a warning.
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
        // Without a comma no port was written, so there is nothing to compare.
        if (comma == std::string::npos)
            return;
        // Everything after the first comma counts as the port, so a second comma ends up in this
        // text and makes it "not a number".
        const std::string port = Trimmed(read.substr(comma + 1));
        bool digits = !port.empty();
        for (const char c : port)
            digits = digits && IsDecimalDigit(c);
        // The order of the cases ensures that DecimalValue gets a text of one to five digits: an
        // empty text, other characters and longer texts have been dealt with by then.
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
        // The entry may have no machine yet; the message then says what would happen to one that
        // uses it.
        if (on.empty())
            return "a machine on " + key + " would talk to " + host;
        // Singular or plural is decided by a blank in the list of names: "M01" has none, "M01 and
        // M02" has. This holds as long as the machine names themselves contain no blank.
        return on + (on.find(' ') == std::string::npos ? " talks to " : " talk to ") + host;
    }

    // Which TCP host slots the link machines of the load take over: the first link
    // machine (in section order) with hosts index n takes the slot of key TCPn.
    void Links()
    {
        // Counting up the machine numbers gives the section order, so the first link found for an
        // index is the one that took the slot.
        for (int32_t m = 1; m <= DEVTBL_MAX; ++m) {
            const DevEntry *rec = Record(m);
            if (rec == nullptr || rec->DeviceCode != DEVCODE_MR)
                continue;
            const std::string section = MachineSection(m);
            const std::string dev = src_.Value(section, "Device", PROFILE_NONE);
            int32_t index = 0;
            uint8_t b[4];
            char addr[HOSTS_VALUE_LEN];
            // A device number at or below DEVNO_MR_BASE means that the link has no slot of its own
            // and so cannot have replaced a host. The bytes and the address are only needed to
            // satisfy the call; the index is all that is used here.
            if (rec->DeviceNo <= DEVNO_MR_BASE ||
                zavGetHostsKavrel(dev.c_str(), &index, &b[0], &b[1], &b[2], addr, &b[3]) != 0)
                continue;
            // A takeover is established by the slot number and not just by the equal index. If
            // TCP5 was given slot 2, a link with index 5 has taken it over only when its device
            // number is DEVNO_MR_BASE + 2. A link whose index has no TCP entry finds nothing in
            // the map. Later links with the same index leave the first one in place.
            const auto it = tcpSlot_.find(index);
            if (it != tcpSlot_.end() && rec->DeviceNo - DEVNO_MR_BASE == it->second &&
                takeover_.count(index) == 0)
                takeover_[index] = {dev, section, src_.Line(src_.Key(section, "Device"))};
        }
    }

    // --- machine sections ---

    void Machine(int32_t m)
    {
        // Checks one machine: whether it is loaded at all, then its connection by device kind,
        // then its values. A number without a section is normal and passes without a word.
        const int32_t si =
            ProfileFindSection(src_.P(), Format("Machine%02x", static_cast<unsigned>(m)).c_str());
        if (si < 0)
            return;
        const std::string section = src_.SectionName(static_cast<size_t>(si));
        const ProfileSection &sec = src_.P().Sections[static_cast<size_t>(si)];
        const int32_t kc = src_.Key(section, "Controller");
        const int32_t kd = src_.Key(section, "Device");
        // With PROFILE_NONE as the default, a missing key can be told from a key that is there but
        // empty.
        const std::string controller = src_.Value(section, "Controller", PROFILE_NONE);
        const std::string device = src_.Value(section, "Device", PROFILE_NONE);
        const DevEntry *rec = Record(m);

        // No record means that the load passed the section over. The tests find out which of the
        // two keys is to blame and place the warning at the line of the other one, since a missing
        // key has no line. A section without any keys is not reported.
        if (rec == nullptr) {
            const bool c = controller.substr(0, MACHINE_TEXT_LEN - 1) != PROFILE_NONE;
            const bool d = device.substr(0, MACHINE_TEXT_LEN - 1) != PROFILE_NONE;
            if (c && !src_.Given(kd))
                r_.Warn(src_.Line(kc), "incomplete-machine", At(section, "Controller", controller),
                        "no Device: the machine is not loaded");
            else if (d && !src_.Given(kc))
                r_.Warn(src_.Line(kd), "incomplete-machine", At(section, "Device", device),
                        "no Controller: the machine is not loaded");
            else if (!src_.Given(kc) && !src_.Given(kd) && sec.KeyCount > 0)
                r_.Warn(sec.Line, "incomplete-machine", At(section),
                        "neither Controller nor Device: it defines no machine, and its keys "
                        "are never read");
            return;
        }
        // Structure reads both sets later: a machine that is not entered here has only its
        // misspelled keys reported, and a controller type that is not entered does not count as a
        // key of the controller sections.
        defined_.insert(m);
        controllers_.insert(controller.substr(0, MACHINE_TEXT_LEN - 1));

        // A loaded machine has both keys, which is why their lines are taken without asking Given.
        Cut(src_.Line(kc), At(section, "Controller", controller), MACHINE_TEXT_LEN - 1);
        Cut(src_.Line(kd), At(section, "Device", device), MACHINE_TEXT_LEN - 1);
        const std::string dev = device.substr(0, MACHINE_TEXT_LEN - 1);
        const uint32_t devLine = src_.Line(kd);
        switch (rec->DeviceCode) {
        case DEVCODE_CARD:
            Card(section, dev, devLine, *rec);
            break;
        case DEVCODE_COM:
            // The device number 0 stands for a port the load did not accept. From DEVNO_TCP_BASE
            // on, the number falls into the range of the TCP host slots, which is allowed but has
            // a side effect worth a warning.
            if (rec->DeviceNo == 0)
                r_.Error(devLine, "no-connection", At(section, "Device", dev),
                         "serial ports are COM1 to COM99: the machine has no usable connection");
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
            // Tries the text again in capitals to see whether letter case is the only mistake:
            // "com1" becomes "COM1", is recognised, and the message gains the hint "in capitals".
            // The conversion covers a to z only and so does not depend on the language settings.
            std::string upper = dev;
            for (char &ch : upper)
                ch = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
            const bool caseOnly = ParseDeviceCode(upper.c_str()) != DEVCODE_NONE;
            r_.Error(devLine, "unknown-device", At(section, "Device", dev),
                     std::string("of no known form (ISA, PCI, PCCD, COM, TCP or MR") +
                         (caseOnly ? ", in capitals" : "") +
                         "): the machine has no usable connection");
            break;
        }
        }
        // The values are checked even for a machine without a usable connection, so that one run
        // shows all its findings.
        Values(section, *rec);
    }

    // Serial ports 48 to 99 have the numbers of host slots 0 to 51, and
    // zavGetTCPIPByAddr looks at the number only: it answers such a machine with the
    // host of that slot.
    void SerialHostSlot(const std::string &section, const std::string &dev, uint32_t line,
                        const DevEntry &rec)
    {
        const CfgMap &map = PrivateMap();
        // Serial port 50 gives slot 50 - 48 = 2. The caller has made sure that the number is not
        // below DEVNO_TCP_BASE, so the slot is never negative.
        const int32_t slot = rec.DeviceNo - DEVNO_TCP_BASE;
        const HostEntry &h = map.HostsTbl[slot];
        // A slot below HostCount holds a host that can be named; above it the table is empty and
        // the answer is the zero address.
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
        // Whatever is neither ISA nor PCI is a PC card at this point, because the load has already
        // classed the device as a card.
        const bool isa = StartsWith(dev.c_str(), "ISA");
        const bool pci = StartsWith(dev.c_str(), "PCI");
        const Where at = At(section, "Device", dev);
        if (rec.DeviceNo == 0) {
            r_.Error(line, "no-connection", at,
                     std::string(isa ? "ISA cards are ISA1 to ISA8"
                                     : "PCI cards are PCI0 to PCI9 and PCIA to PCIF") +
                         ": the machine has no usable connection");
            return;
        }
        // The device is decided by the first four characters, so a longer text works but may not
        // mean what it says: "ISA12" is the card ISA1. The warning shows the part that counts.
        if (dev.size() <= 4)
            return;
        if (isa || pci)
            r_.Warn(line, "device-suffix", at,
                    "only the character after " + dev.substr(0, 3) + " counts: this is " +
                        dev.substr(0, 4));
        else
            r_.Warn(line, "device-suffix", at,
                    "the PC card: " + Quoted(dev.substr(4)) + " is ignored");
    }

    void Tcp(const std::string &section, const std::string &dev, uint32_t line, const DevEntry &rec)
    {
        int32_t index = 0;
        // The part after the first three characters must be a number from 1 to 255 without leading
        // zeros: "TCP12" gives 12, while "TCP012" has no valid form. When `form` is false the
        // index must not be trusted.
        const bool form = dev.size() > 3 && IndexText(dev.substr(3), index);
        // The machine did get a slot. That slot is remarkable only if a link now sits in it, which
        // shows in a name that begins with MR; the machine then reaches the link's address instead
        // of its host.
        if (rec.DeviceNo != 0) {
            const int32_t slot = rec.DeviceNo - DEVNO_TCP_BASE;
            const auto it = takeover_.find(index);
            // The fallback to slot 0 only keeps the reference inside the table.
            const HostEntry &h = PrivateMap().HostsTbl[slot < HOSTSTBL_MAX ? slot : 0];
            if (slot > 0 && form && it != takeover_.end() && FieldStartsWith(h.Name, "MR")) {
                r_.Warn(line, "host-takeover", At(section, "Device", dev),
                        Format("the host %s was taken over by link %s of %s (line %u): this "
                               "machine reaches %s, port %d (the link's address and bytes)",
                               dev.c_str(), it->second.Link.c_str(), it->second.Section.c_str(),
                               static_cast<unsigned>(it->second.Line), IpText(h.IpAddr).c_str(),
                               static_cast<int>(h.Param)));
            }
            return;
        }
        // Without a slot the reason has to be found, and the order of the tests matters. A
        // takeover is asked for first, because the entry then exists in [HOSTS] and the last
        // branch would wrongly call it empty. That branch is reached only when the form is right
        // and the entry is given.
        std::string why;
        const int32_t k = src_.Key(HOSTS_SECTION, dev);
        // An index from a text of the wrong form is not looked up.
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
        r_.Error(line, "missing-host", At(section, "Device", dev),
                 why + ": the machine has no usable connection");
    }

    void Link(const std::string &section, const std::string &dev, uint32_t line,
              const DevEntry &rec)
    {
        if (zavCheckConnectTypeKavrel(dev.c_str()) != 0) {
            // A device of this kind begins with MR, so the two characters after it are the type. A
            // bare "MR" gives an empty type and no exception, since position 2 is then the end of
            // the text.
            const std::string type = dev.substr(2, 2);
            r_.Error(
                line, "no-connection", At(section, "Device", dev),
                Quoted(type) + " is no link type (EA to EF, UA to UD)" +
                    (type == "DT" ? "; links of type DT are registered at run time only" : "") +
                    ": the machine has no usable connection");
            return;
        }
        // Cleared beforehand because the bytes go on to LinkFields, which compares them with the
        // defaults.
        int32_t index = 0;
        uint8_t b[4] = {};
        char addr[HOSTS_VALUE_LEN] = {};
        if (zavGetHostsKavrel(dev.c_str(), &index, &b[0], &b[1], &b[2], addr, &b[3]) != 0) {
            r_.Error(line, "no-connection", At(section, "Device", dev),
                     "no hosts index from 1 to 255 after the link's first four characters: it "
                     "gets no link slot, and the machine reports the default link data");
            return;
        }
        // There is no return after this error: the entry of the link can still be checked, and its
        // mistakes would otherwise come to light only after the table has room again.
        if (rec.DeviceNo == DEVNO_MR_BASE)
            r_.Error(line, "no-connection", At(section, "Device", dev),
                     "the hosts table is full (256 slots): the link gets no slot, and the machine "
                     "reports the default link data");

        // The key is put together from the first four characters and the index as a plain number,
        // since the entries in [HOSTS] are written without leading zeros. Device MREA5 leads to
        // the key MREA5.
        const std::string key = dev.substr(0, 4) + Format("%d", static_cast<int>(index));
        const int32_t k = src_.Key(HOSTS_SECTION, key);
        if (!src_.Given(k)) {
            r_.Warn(line, "link-defaults", At(section, "Device", dev),
                    "no entry " + key + " in [HOSTS]: the link uses the defaults " +
                        LinkDefaults());
        } else {
            const std::string value = src_.Value(HOSTS_SECTION, key);
            if (value.empty())
                r_.Warn(src_.Line(k), "link-defaults", At(HOSTS_SECTION, key, value),
                        "empty: link " + dev + " of " + section + " uses the defaults " +
                            LinkDefaults());
            else if (linkKeysSeen_.insert(key).second)
                LinkFields(key, src_.Line(k), value, b);
        }

        // Only the link that took the slot reports it. Another link with the same index finds the
        // entry too, but with a different section.
        const auto it = takeover_.find(index);
        if (it != takeover_.end() && it->second.Section == section) {
            // The key is certain to exist: an index gets into the takeovers only if Hosts found a
            // value for its TCP entry.
            const int32_t tk = src_.Key(HOSTS_SECTION, Format("TCP%d", static_cast<int>(index)));
            r_.Warn(line, "host-takeover", At(section, "Device", dev),
                    Format("the link takes over the host slot of TCP%d (line %u): machines "
                           "with Device TCP%d reach the link instead of that host",
                           static_cast<int>(index), static_cast<unsigned>(src_.Line(tk)),
                           static_cast<int>(index)));
        }
    }

    // The five fields of a link entry, as the link reader splits them.
    void LinkFields(const std::string &key, uint32_t line, const std::string &value,
                    const uint8_t got[4])
    {
        Cut(line, At(HOSTS_SECTION, key, value), HOSTS_VALUE_LEN - 1);
        // The fields are split after the cut, so a field that begins beyond the cut is treated as
        // missing, as it is for the library.
        const std::string read = value.substr(0, HOSTS_VALUE_LEN - 1);
        const Where where = At(HOSTS_SECTION, key, read);
        std::vector<std::string> fields;
        size_t at = 0;
        std::string rest;
        while (fields.size() < 5) {
            const size_t comma = read.find(',', at);
            fields.push_back(read.substr(at, comma == std::string::npos ? comma : comma - at));
            if (comma == std::string::npos)
                break;
            at = comma + 1;
            if (fields.size() == 5)
                rest = read.substr(comma);
        }
        // Missing fields become empty texts, so the checks below can use all five positions for a
        // short entry as well.
        fields.resize(5);
        static const int defaults[3] = {DEFAULT_LINK_BYTE1, DEFAULT_LINK_BYTE2, DEFAULT_LINK_BYTE3};
        for (int i = 0; i < 3; ++i) {
            // The reader's own result decides: a field it took is no finding.
            const std::string &f = fields[static_cast<size_t>(i)];
            // Three things must come together for a warning: something is written, it is not a
            // number from 0 to 255, and the reader ended up with the default. An empty field takes
            // the default without comment, as nothing was written that could be lost.
            if (!f.empty() && !WholeNumberUpTo(f, 255) && got[i] == defaults[i])
                r_.Warn(line, "link-field", where,
                        Format("LinkByte%d %s is not a whole number from 0 to 255: %u is used",
                               i + 1, Quoted(f).c_str(), static_cast<unsigned>(got[i])));
        }
        // The address differs from the byte fields in that an empty one is reported too. Blanks
        // alone count as empty.
        if (Trimmed(fields[3]).empty())
            r_.Warn(line, "link-field", where,
                    std::string("no address (the fourth field): ") + DEFAULT_LINK_ADDR +
                        " is used");
        else if (CheckIpAddrText(fields[3].c_str()) != 0)
            r_.Warn(line, "link-field", where,
                    "the address " + Quoted(fields[3]) +
                        " is not a dotted IPv4 address: " + DEFAULT_LINK_ADDR + " is used");
        // The last byte has the smaller range 0 to 2, but the same three conditions apply as for
        // the first three.
        if (!fields[4].empty() && !WholeNumberUpTo(fields[4], 2) && got[3] == DEFAULT_LINK_BYTE4)
            r_.Warn(line, "link-field", where,
                    "LinkByte4 " + Quoted(fields[4]) + " is not 0, 1 or 2: 0 is used");
        if (!rest.empty())
            r_.Warn(line, "link-field", where, Quoted(rest) + " after the fifth field is ignored");
    }

    // The integer values of a loaded machine, row by row: what the load made of each
    // value given (its record, or the row's rule for a key read at call time), then
    // the rules of their own.
    void Values(const std::string &section, const DevEntry &rec)
    {
        // Texts that are no numbers are reported first; the loop then compares the numbers as the
        // platform reads them, so one bad value can give both a "not-a-number" and an
        // "out-of-range" line.
        Numbers(section, CfgSection::Machine);
        const bool link = rec.DeviceCode == DEVCODE_MR;
        for (const CfgKey &key : CFG_KEYS) {
            if (key.Section != CfgSection::Machine || !IsInteger(key))
                continue;
            const int32_t k = src_.Key(section, key.Name);
            if (!src_.Given(k))
                continue;
            const int32_t v = src_.Int(section, key.Name, key.Default);
            // For a link some values are fixed, and the record holds the fixed one. A file that
            // happens to give the same number is not worth a warning. The `continue` keeps the
            // range rules away from a value that is not used at all.
            if (link && key.LinkFixed) {
                const int32_t fixed = CfgFieldOf(key, rec);
                if (v != fixed)
                    r_.Warn(src_.Line(k), "link-override", AtKey(section, key.Name),
                            Format("a link machine's %s is always %d: the value given is not used",
                                   key.Name, static_cast<int>(fixed)));
                continue;
            }
            // Kinds has one bit for each device kind that the key matters to. If the bit of this
            // machine is not set the value has no effect, and its range is not judged.
            if ((key.Kinds & CfgKindBit(rec.DeviceCode)) == 0) {
                r_.Warn(
                    src_.Line(k), "tcp-only", AtKey(section, src_.KeyName(static_cast<size_t>(k))),
                    "counts for " + KindsWords(key.Kinds) + " only: no function reports it for " +
                        (link ? "a link machine" : "this machine"));
                continue;
            }
            // A key with a Field is stored by the load, so its record shows the result. A key
            // without one is read only when a function is called, and CfgCorrect applies the same
            // rule to the value here.
            const int32_t made = key.Field >= 0 ? CfgFieldOf(key, rec) : CfgCorrect(key, v);
            if (v == made)
                continue;
            // The rule only decides the wording, as the difference has been established. A NotZero
            // key has no range to quote, so its message gives just the result.
            switch (key.Rule) {
            case CfgRule::Unsigned:
            case CfgRule::Signed:
            case CfgRule::Clamp:
                r_.Warn(
                    src_.Line(k), "out-of-range", AtKey(section, key.Name),
                    Format("%s: becomes %d", OutsideWords(key).c_str(), static_cast<int>(made)));
                break;
            case CfgRule::NotZero:
                r_.Warn(src_.Line(k), "out-of-range", AtKey(section, key.Name),
                        Format("becomes %d", static_cast<int>(made)));
                break;
            default:
                break; // Any is stored as given; Own follows below
            }
        }
        if (!link)
            CacheRules(section, rec);
        PcDirectRules(section, rec);
    }

    // CacheCount kept negative, and CacheCancelUnit against CacheCount.
    void CacheRules(const std::string &section, const DevEntry &rec)
    {
        const CfgKey &count = CfgKeyOf(CfgKeyId::CacheCount);
        const CfgKey &unit = CfgKeyOf(CfgKeyId::CacheCancelUnit);
        const int32_t kCount = src_.Key(section, count.Name);
        const int32_t kUnit = src_.Key(section, unit.Name);
        if (src_.Given(kCount)) {
            const int32_t v = src_.Int(section, count.Name, count.Default);
            // A negative count equals the stored one, so the general comparison in Values does not
            // notice it; it needs this test of its own.
            if (v == rec.CacheCount && v < 0)
                r_.Warn(src_.Line(kCount), "out-of-range", AtKey(section, count.Name),
                        "negative: it is kept as it is, and counts as larger than any cancel "
                        "unit");
        }
        if (src_.Given(kUnit)) {
            const int32_t v = src_.Int(section, unit.Name, unit.Default);
            // Zero gets a shorter message, because calling it outside the range would not explain
            // the number that replaces it.
            if (v != rec.CacheCancelUnit)
                r_.Warn(src_.Line(kUnit), "out-of-range", AtKey(section, unit.Name),
                        v == 0 ? Format("becomes %d", static_cast<int>(rec.CacheCancelUnit))
                               : Format("outside 1 to CacheCount (%d): becomes %d",
                                        static_cast<int>(rec.CacheCount),
                                        static_cast<int>(rec.CacheCancelUnit)));
        }
        // Both numbers are compared without sign, which is why a negative CacheCount counts as
        // huge: -1 becomes 4294967295, and no cancel unit is above it. A unit of 10 with a count
        // of 5 is reported.
        if (static_cast<uint32_t>(rec.CacheCancelUnit) > static_cast<uint32_t>(rec.CacheCount)) {
            const int32_t k = src_.Given(kUnit) ? kUnit : kCount;
            r_.Warn(
                src_.Given(k) ? src_.Line(k) : 0, "cache-unit",
                src_.Given(k) ? AtKey(section, src_.KeyName(static_cast<size_t>(k))) : At(section),
                Format("the cancel unit %d stays above CacheCount %d (the load keeps it so)",
                       static_cast<int>(rec.CacheCancelUnit), static_cast<int>(rec.CacheCount)));
        }
    }

    // PD_SubCheck and PD_Preference, as the function reads them at run time.
    void PcDirectRules(const std::string &section, const DevEntry &rec)
    {
        PcDirectData pc = {};
        // The result comes from the library's own function, which takes the position of the record
        // in the table. The structure is cleared first, so a call that fills nothing in leaves
        // zeros to compare with.
        zavGetCardNumByPCData(DevIdOf(&rec), &pc);
        const CfgKey &sub = CfgKeyOf(CfgKeyId::PdSubCheck);
        const int32_t kSub = src_.Key(section, sub.Name);
        if (src_.Given(kSub)) {
            // The whole number is compared with the one the function returned. 65537 is 0x10001,
            // so its low 16 bits are 1; if the function answers 1, the message says that it
            // becomes 1.
            const int32_t v = src_.Int(section, sub.Name, sub.Default);
            if (v != pc.SubCheck)
                r_.Warn(src_.Line(kSub), "out-of-range", AtKey(section, sub.Name),
                        Format("becomes %d (its low 16 bits count, and they must be %s)",
                               static_cast<int>(pc.SubCheck), RangeWords(sub).c_str()));
        }
        const CfgKey &pref = CfgKeyOf(CfgKeyId::PdPreference);
        const int32_t kPref = src_.Key(section, pref.Name);
        if (src_.Given(kPref))
            Cut(src_.Line(kPref), AtKey(section, pref.Name), TextMax(pref));
    }

    // --- the whole file: sections and keys never read ---

    bool KnownHostsKey(const std::string &name, std::string &hint) const
    {
        // Returns true for a key the table knows. Otherwise it may set `hint` for names that look
        // like a host or a link with a bad number, such as TCP01; if it stays empty, Structure
        // looks for a similar name instead.
        if (CfgFindKey(CfgSection::Hosts, name.c_str()) != nullptr)
            return true;
        const CfgKey &tcp = CfgKeyOf(CfgKeyId::HostTcp);
        const CfgKey &link = CfgKeyOf(CfgKeyId::HostLink);
        if (name.size() > std::strlen(tcp.Name) && BeginsWithName(name, tcp.Name))
            hint = Format(": hosts are %s%d to %s%d, without leading zeros", tcp.Name,
                          static_cast<int>(tcp.Min), tcp.Name, static_cast<int>(tcp.Max));
        else if (name.size() > std::strlen(link.Name) + 2 && BeginsWithName(name, link.Name))
            hint = Format(": a link's key is its first four characters and its hosts index from "
                          "%d to %d without leading zeros, such as %sEA%d",
                          static_cast<int>(link.Min), static_cast<int>(link.Max), link.Name,
                          static_cast<int>(link.Min));
        return false;
    }

    bool KnownChgFileKey(const std::string &name) const
    {
        // The controller types of the loaded machines are valid key names here, so the answer is
        // right only after Machine has run for all numbers.
        for (const std::string &c : controllers_) {
            if (SameName(name, Trimmed(c).c_str()))
                return true;
        }
        return CfgFindKey(CfgSection::ChgFile, name.c_str()) != nullptr;
    }

    // The names a key of a section of that kind may have, for "did you mean".
    static std::vector<std::string> KeysOf(CfgSection kind)
    {
        std::vector<std::string> out;
        for (const CfgKey &key : CFG_KEYS) {
            // Only keys with a fixed name can be suggested. The others stand for a family of
            // names, and their table text alone would be no useful proposal.
            if (key.Section == kind && key.Form == CfgForm::Exact)
                out.push_back(key.Name);
        }
        return out;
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
        // The answer begins with a colon, so that callers can append it directly to their
        // sentence. It is empty when no name is near enough.
        const std::string near = Nearest(name, names);
        return near.empty() ? std::string() : ": did you mean " + (open + near + close) + "?";
    }

    // A section the load never reads.  When it has a Controller and a Device it looks
    // like a machine section, and the machine it describes is not loaded: an error.
    void UnknownSection(const std::string &name, const ProfileSection &sec)
    {
        // A similar section name makes the better hint. The general rule about machine sections is
        // given only when there is none and the name begins with Machine, as in a number outside
        // the two hexadecimal digits.
        const bool machineLike = BeginsWithName(name, "Machine");
        std::string hint = DidYouMean(name, SectionNames(), "[", "]");
        if (hint.empty() && machineLike)
            hint = ": machine sections are Machine01 to Machineff";
        const bool machine =
            src_.Given(src_.Key(name, "Controller")) && src_.Given(src_.Key(name, "Device"));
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
        // Walks through the raw text line by line, since the lines wanted here belong to no
        // section and cannot be reached through one.
        const std::string t = ProfileString(p.Text);
        size_t end = t.size();
        // Steps back from the name of the first section to the start of its line, so that the
        // opening bracket is not taken for a key. A file without sections is scanned to its end.
        if (!p.Sections.empty()) {
            end = p.Sections.front().NameOff;
            while (end > 0 && t[end - 1] != '\n' && t[end - 1] != '\r')
                --end;
        }
        // The three bytes of a UTF-8 byte order mark are skipped; they would otherwise become part
        // of the first key name, which would then match no known key.
        size_t at = t.size() >= 3 && t.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
        uint32_t line = 1;
        while (at < end) {
            size_t eol = at;
            while (eol < end && t[eol] != '\n' && t[eol] != '\r')
                ++eol;
            const std::string text = Trimmed(t.substr(at, eol - at));
            // Blank lines, comments and a line that starts with the Ctrl-Z character are no keys
            // and are not reported.
            if (!text.empty() && text[0] != ';' && text[0] != '\x1A') {
                const size_t eq = text.find('=');
                const std::string name = Trimmed(text.substr(0, eq));
                std::string where;
                // The sections are asked in turn and the first that knows the name supplies the
                // hint. A name that none of them knows is still reported, but without a hint.
                if (CfgFindKey(CfgSection::System, name.c_str()) != nullptr)
                    where = std::string(" (it is a key of [") + SYSTEM_SECTION + "])";
                else if (CfgFindKey(CfgSection::Locale, name.c_str()) != nullptr)
                    where = std::string(" (it is a key of [") + LOCALE_SECTION + "])";
                else if (CfgFindKey(CfgSection::Machine, name.c_str()) != nullptr)
                    where = " (it is a key of a machine section)";
                const Where w = eq == std::string::npos
                                    ? At("", name)
                                    : At("", name, Trimmed(text.substr(eq + 1)));
                r_.Warn(line, "outside-section", w,
                        "before the first section header: never read" + where);
            }
            // One line ends at LF, CR or CR LF.
            if (eol < end && t[eol] == '\r' && eol + 1 < t.size() && t[eol + 1] == '\n')
                ++eol;
            // Goes past the line end, of which CR LF was already reduced to its last character.
            // The counter grows by one for each line end, which keeps the reported numbers in line
            // with the file.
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
            // The lookup returns the first section of that name. Any other position is a
            // repetition, and none of its keys are examined because the library never gets to
            // them.
            const int32_t first = ProfileFindSection(p, name.c_str());
            if (first != static_cast<int32_t>(si)) {
                r_.Warn(sec.Line, "duplicate", At(name),
                        Format("the section again (first at line %u): this one is never read",
                               static_cast<unsigned>(p.Sections[static_cast<size_t>(first)].Line)));
                continue;
            }
            const CfgSection kind = CfgSectionOf(name.c_str());
            if (kind == CfgSection::Unknown) {
                UnknownSection(name, sec);
                continue;
            }
            // An undefined machine's keys are never read; its section was reported.  A key
            // that no machine section has is still named, with the key it may have been
            // meant as: a misspelled Controller or Device is what leaves a machine undefined.
            const bool undefinedMachine =
                kind == CfgSection::Machine && defined_.count(MachineOf(name)) == 0;
            for (uint32_t i = 0; i < sec.KeyCount; ++i) {
                // The keys of a section lie next to each other in the profile, so the first index
                // and the count are enough to reach them.
                const size_t k = sec.FirstKey + i;
                const ProfileKey &key = p.Keys[k];
                const std::string keyName = src_.KeyName(k);
                // The text is taken from this very key. A lookup by name would return the value of
                // the first key, and a repeated one would be reported with a value that is not its
                // own.
                const std::string value =
                    ProfileField(p, key.ValueOff, key.HasValue != 0 ? key.ValueLen : 0);
                const Where at = key.HasValue != 0 ? At(name, keyName, value) : At(name, keyName);
                // Repetitions and missing values are of no interest in a machine that is not
                // loaded, so only names that no machine section knows are reported here.
                if (undefinedMachine) {
                    if (!keyName.empty() && CfgFindKey(kind, keyName.c_str()) == nullptr)
                        r_.Warn(key.Line, "unknown-key", at,
                                "never read" + DidYouMean(keyName, KeysOf(kind)));
                    continue;
                }
                // This has to come before the search for repetitions, which looks the key up by
                // its name.
                if (keyName.empty()) {
                    r_.Warn(key.Line, "unknown-key", At(name),
                            "a key without a name is never read");
                    continue;
                }
                const int32_t firstKey = ProfileFindKey(p, name.c_str(), keyName.c_str());
                if (firstKey != static_cast<int32_t>(k)) {
                    r_.Warn(
                        key.Line, "duplicate", at,
                        Format("the key again (first at line %u): this one is never read",
                               static_cast<unsigned>(p.Keys[static_cast<size_t>(firstKey)].Line)));
                    continue;
                }
                std::string hint;
                bool known = true;
                switch (kind) {
                case CfgSection::Hosts:
                    known = KnownHostsKey(keyName, hint);
                    break;
                case CfgSection::ChgFile:
                    known = KnownChgFileKey(keyName);
                    if (!known)
                        hint = ": no machine has that controller type";
                    else if (key.HasValue)
                        Cut(key.Line, AtKey(name, keyName), TextMax(CfgKeyOf(CfgKeyId::ChgFile)));
                    break;
                default:
                    known = CfgFindKey(kind, keyName.c_str()) != nullptr;
                    break;
                }
                // The search for a similar name is the fallback, used when the section kind has
                // offered no better explanation.
                if (!known && hint.empty())
                    hint = DidYouMean(keyName, KeysOf(kind));
                if (!known)
                    r_.Warn(key.Line, "unknown-key", at, "never read" + hint);
                else if (!key.HasValue)
                    r_.Warn(key.Line, "no-value", at, "no '=': it reads as if it were missing");
            }
        }
    }

    static int32_t MachineOf(const std::string &name)
    {
        // The number follows the seven letters of "Machine" and is hexadecimal: "Machine0a" gives
        // 10. Only names that CfgSectionOf has recognised as machine sections may be passed, since
        // substr throws on a text shorter than seven characters.
        return static_cast<int32_t>(std::strtol(name.substr(7).c_str(), nullptr, 16));
    }

    // --- [System] and [Locale] ---

    // What a flag outside 0 and 1 gives, in words.
    static std::string FlagWords(const CfgKey &key)
    {
        // Three flags have an effect that can be said in words; the others are described by the
        // number that the table gives for a value out of range.
        switch (key.Id) {
        case CfgKeyId::EnablePeekWM:
            return "peeking is off";
        case CfgKeyId::EnableRemoteMode:
            return "remote mode is off";
        case CfgKeyId::PdEnable:
            return "PC-direct mode is on";
        default:
            return Format("it counts as %d", static_cast<int>(key.Else));
        }
    }

    void System()
    {
        const std::string s = SYSTEM_SECTION;
        // Each setting below is compared with the result of the load where the private map holds
        // one. Text values are cut as the library cuts them before they are judged.
        Numbers(s, CfgSection::System);
        const SysInfo &sys = PrivateMap().Sys;

        const CfgKey &year = CfgKeyOf(CfgKeyId::YearFormat);
        const int32_t kYear = src_.Key(s, year.Name);
        if (src_.Given(kYear)) {
            const std::string v = src_.Value(s, year.Name);
            Cut(src_.Line(kYear), At(s, year.Name, v), TextMax(year));
            const std::string read = v.substr(0, TextMax(year));
            // The comparison respects letter case, and the default text of the key and 1900 pass
            // without a warning.
            if (read != year.Text && read != "1900")
                r_.Warn(src_.Line(kYear), "year-format", At(s, year.Name, read),
                        "neither AD nor 1900: the year format is not 1900");
        }
        // The flags: the system keys of 0 and 1.
        for (const CfgKey &key : CFG_KEYS) {
            // The flags are chosen by their range, so a new system key with the range 0 to 1 is
            // covered without a change here.
            if (key.Section != CfgSection::System || !IsInteger(key) || key.Min != 0 ||
                key.Max != 1)
                continue;
            const int32_t k = src_.Key(s, key.Name);
            if (!src_.Given(k))
                continue;
            const int32_t v = src_.Int(s, key.Name, key.Default);
            if (!CfgInRange(key, v))
                r_.Warn(src_.Line(k), "flag-value", AtKey(s, key.Name),
                        OutsideWords(key) + ": " + FlagWords(key));
        }
        const CfgKey &remote = CfgKeyOf(CfgKeyId::EnableRemoteMode);
        const int32_t kRemote = src_.Key(s, remote.Name);
        // The file asks for remote mode, but the load did not set the flag. The cause is looked
        // for in the device table, and the first machine that is not on TCP is named as an
        // example.
        if (src_.Given(kRemote) && src_.Int(s, remote.Name, remote.Default) == 1 &&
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
            r_.Warn(src_.Line(kRemote), "remote-mode", AtKey(s, remote.Name),
                    "remote mode needs every machine on TCP" + which + ": remote mode is off");
        }
        // The load keeps ten times the connecting timeout.
        const CfgKey &conn = CfgKeyOf(CfgKeyId::ConnectingTimeOut);
        const int32_t kConn = src_.Key(s, conn.Name);
        if (src_.Given(kConn)) {
            const int32_t v = src_.Int(s, conn.Name, conn.Default);
            // Multiplied in 64 bits, because ten times a large value would not fit in 32. A value
            // of 500 agrees with a stored 5000; otherwise the stored number is divided by ten
            // again, to show it in the unit of the file.
            if (static_cast<int64_t>(v) * 10 != sys.ConnectingTimeOut)
                r_.Warn(src_.Line(kConn), "out-of-range", AtKey(s, conn.Name),
                        Format("%s: becomes %d", OutsideWords(conn).c_str(),
                               static_cast<int>(sys.ConnectingTimeOut / 10)));
        }
        const CfgKey &type = CfgKeyOf(CfgKeyId::LogType);
        const int32_t kType = src_.Key(s, type.Name);
        if (src_.Given(kType)) {
            const int32_t v = src_.Int(s, type.Name, type.Default);
            if (v != sys.LogType)
                r_.Warn(src_.Line(kType), "out-of-range", AtKey(s, type.Name),
                        Format("%s: becomes %d", OutsideWords(type).c_str(),
                               static_cast<int>(sys.LogType)));
        }
        const CfgKey &logDir = CfgKeyOf(CfgKeyId::LogDir);
        const int32_t kDir = src_.Key(s, logDir.Name);
        if (src_.Given(kDir)) {
            const std::string v = src_.Value(s, logDir.Name);
            Cut(src_.Line(kDir), At(s, logDir.Name, v), TextMax(logDir));
            // Has the size of the library's own field, so a path too long for it is shortened in
            // the same way. One byte is left out of the copy, and the cleared array supplies the
            // closing zero.
            char dir[sizeof sys.LogDir] = {};
            std::memcpy(dir, v.data(), std::min(v.size(), sizeof dir - 1));
            // An empty value names no directory and is not reported.
            if (dir[0] != '\0') {
                ZwPreparePath(0, dir);
                // The preparation works in the same buffer, so the end of the text is secured
                // again before it is used.
                dir[sizeof dir - 1] = '\0';
                // The note about the encoding is added only if the path in its other reading leads
                // to a directory that exists; otherwise the encoding would be blamed without any
                // evidence.
                if (ZwIsDirectory(dir) == 0)
                    r_.Warn(src_.Line(kDir), "log-dir", At(s, logDir.Name, v),
                            "not a usable directory: the API log goes to the library's "
                            "directory" +
                                (UsableDirectory(OtherReading(v)) ? EncodingNote(r_.Encoding(), v)
                                                                  : std::string()));
            }
        }
    }

    // The value as its author meant it, where the file's encoding made it another
    // text; empty when it did not.
    std::string OtherReading(const std::string &value) const
    {
        std::string other;
        // The leading :: calls the function outside the class; without it the name would mean this
        // member itself.
        return ::OtherReading(r_.Encoding(), value, other) ? other : std::string();
    }

    // True when the directory exists, prepared as the load prepares LogDir.
    static bool UsableDirectory(const std::string &path)
    {
        char dir[sizeof(SysInfo::LogDir)] = {};
        // A path that does not fit is refused and not shortened, since a shortened one could by
        // chance name another directory.
        if (path.empty() || path.size() >= sizeof dir)
            return false;
        std::memcpy(dir, path.data(), path.size());
        ZwPreparePath(0, dir);
        dir[sizeof dir - 1] = '\0';
        return ZwIsDirectory(dir) != 0;
    }

    void Locale()
    {
        const CfgKey &language = CfgKeyOf(CfgKeyId::Language);
        const int32_t k = src_.Key(LOCALE_SECTION, language.Name);
        if (!src_.Given(k))
            return;
        const std::string v = src_.Value(LOCALE_SECTION, language.Name);
        Cut(src_.Line(k), At(LOCALE_SECTION, language.Name, v), TextMax(language));
        // The platform decides whether the language is known: 0 means that it found none. An empty
        // value is left out because no name was written that could be wrong.
        if (!v.empty() && ZwGetLanguage() == 0)
            r_.Warn(src_.Line(k), "language",
                    At(LOCALE_SECTION, language.Name, v.substr(0, TextMax(language))),
                    "no known language (names are in capitals, such as ENGLISH or GERMAN): no "
                    "display language is set");
    }

    Source src_;
    // The report belongs to the caller and must live longer than the checker; it also supplies the
    // file's encoding for the note about LogDir.
    Report &r_;
    std::map<int32_t, int32_t> tcpSlot_;   // hosts index -> slot the hosts loader gave it
    std::map<int32_t, Takeover> takeover_; // hosts index -> the link that took its slot
    std::set<int32_t> defined_;            // machine numbers loaded
    std::set<std::string> controllers_;    // controller types of the loaded machines
    // The link entries whose fields have been checked. Several machines may use the same entry,
    // and its mistakes are to be listed only once.
    std::set<std::string> linkKeysSeen_;
};

} // namespace

void CheckProfile(std::string text, Report &report)
{
    // The encoding has to be noted before the check starts, because the LogDir test asks the
    // report for it.
    report.NoteEncoding(EncodingOf(text));
    Profile parsed;
    ProfileParse(parsed, text);
    // The checker keeps a reference to `parsed` and lives only for this statement, so the
    // reference stays valid. Nothing here starts the load: the private map must already hold the
    // result for the same file that `text` came from.
    Checker(parsed, report).Run();
}
