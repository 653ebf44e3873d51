// Seeded profiles and installations for the cross-platform test.
//
// A profile holds every Device form (good and bad), link machines of every link type,
// TCP hosts and link entries in "HOSTS", the change-file sections, "System" and
// "Locale"; keys and sections are written with odd spacing, letter case and quoting,
// some twice, numbers in bad and overflowing forms, values longer than the library
// reads, 8-bit bytes, a NUL byte, "[]", now and then a UTF-8 byte-order mark or an
// empty file; lines end in CR LF, LF or CR (a few profiles mix them).
#include <cstdio>

#include "cross.h"

namespace
{

const char *const CONTROLLERS[] = {"QTRA", "QTRB", "V2C", "WQ", "V3WQ", "V4WQ"};
const char *const LINK_TYPES[] = {"EA", "EB", "EC", "ED", "EE", "EF",
                                  "UA", "UB", "UC", "UD", "DT", "XY"};
const char *const CHG_SECTIONS[] = {"CHGAPIVL", "NC Alarm Message", "PLC Message", "BACK GROUND"};
const char *const LANGUAGES[] = {"ENGLISH", "JAPANESE", "GERMAN", "RUSSIAN",
                                 "english", "KLINGON",  "",       "CHINESE_SIMPLIFIED"};
// Numbers as people mistype them, and as they overflow.
const char *const BAD_NUMBERS[] = {"abc",   "12abc", "-5",         "0x10",        "+7",
                                   "",      " 42 ",  "4294967295", "99999999999", "0b101",
                                   "0o17",  "1e3",   "-0",         "0x",          "2147483648",
                                   "00012", "- 3",   "0X1F",       "7,5",         "-2147483649"};

std::string Repeat(const std::string &unit, size_t len)
{
    std::string s;
    while (s.size() < len)
        s += unit;
    s.resize(len);
    return s;
}

std::string Format(const char *fmt, int a)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, a);
    return buf;
}

class Writer
{
  public:
    Writer(Rng &rng, std::string &out) : rng_(rng), out_(out)
    {
        const uint32_t e = rng_.Below(8);
        mixed_ = e == 0;
        crlf_ = e >= 4;
        cr_ = !mixed_ && rng_.OneIn(12);
    }
    // The line ends: "crlf", "lf", "cr" or "mixed" (all three).
    const char *Ends() const { return mixed_ ? "mixed" : (cr_ ? "cr" : (crlf_ ? "crlf" : "lf")); }

    void Line(const std::string &text)
    {
        static const char *const ends[] = {"\r\n", "\n", "\r"};
        out_ += text;
        if (mixed_)
            out_ += rng_.Pick(ends);
        else
            out_ += cr_ ? "\r" : (crlf_ ? "\r\n" : "\n");
    }

    // A name written with its letters in a case of chance now and then.
    std::string Cased(const std::string &name)
    {
        if (!rng_.OneIn(6))
            return name;
        std::string s = name;
        for (char &ch : s) {
            if (ch >= 'a' && ch <= 'z' && rng_.OneIn(2))
                ch = static_cast<char>(ch - 'a' + 'A');
            else if (ch >= 'A' && ch <= 'Z' && rng_.OneIn(2))
                ch = static_cast<char>(ch - 'A' + 'a');
        }
        return s;
    }

    void Section(const std::string &name)
    {
        static const char *const forms[] = {"[%s]",   "[%s]",        "[%s]",  " [%s] ",
                                            "\t[%s]", "[%s] ; note", "[ %s ]"};
        char buf[256];
        std::snprintf(buf, sizeof buf, rng_.Pick(forms), Cased(name).c_str());
        Line(buf);
    }

    // key=value in one of the forms the profile rules allow, now and then quoted.
    void Key(const std::string &key, const std::string &value)
    {
        std::string v = value;
        switch (rng_.Below(24)) {
        case 0:
            v = "\"" + value + "\"";
            break;
        case 1:
            v = "'" + value + "'";
            break;
        case 2:
            v = "\"" + value + "'"; // quotes that do not match stay
            break;
        case 3:
            v = "\"" + value; // and so does a lone one
            break;
        default:
            break;
        }
        // Blanks around the key and the value, as the forms before, key and after.
        static const char *const forms[][3] = {{"", "=", ""},   {"", "=", ""},   {"", "=", ""},
                                               {"", " = ", ""}, {" ", "=", " "}, {"\t", "\t=", ""},
                                               {"", "=  ", ""}, {"", " =", ""},  {"", "=", "\t"}};
        const auto &f = rng_.Pick(forms);
        Line(f[0] + Cased(key) + f[1] + v + f[2]);
    }

    // Lines that no read should see: comments, blanks, a line without '='.
    void Noise()
    {
        switch (rng_.Below(10)) {
        case 0:
            Line("; a comment");
            break;
        case 1:
            Line("");
            break;
        case 2:
            Line("   ");
            break;
        case 3:
            Line("KeyWithoutValue");
            break;
        case 4:
            Line("  ;Controller=QTRA");
            break;
        case 5:
            if (rng_.OneIn(4))
                Line(std::string("junk\0with a NUL=1", 18)); // a NUL byte in the file
            break;
        case 6:
            if (rng_.OneIn(4))
                Line("[]");
            break;
        default:
            break;
        }
    }

    Rng &R() { return rng_; }

  private:
    Rng &rng_;
    std::string &out_;
    bool crlf_ = true;
    bool mixed_ = false;
    bool cr_ = false;
};

std::string Number(Rng &rng, int lo, int hi)
{
    if (rng.OneIn(5))
        return rng.Pick(BAD_NUMBERS);
    return std::to_string(rng.Range(lo, hi));
}

std::string LinkName(Rng &rng, int index)
{
    std::string s = "MR";
    s += rng.OneIn(10) ? rng.Pick(LINK_TYPES) : LINK_TYPES[rng.Below(10)];
    if (rng.OneIn(8))
        s += "0"; // a leading zero
    s += std::to_string(index);
    return s;
}

std::string DeviceText(Rng &rng, const std::vector<int> &hosts, std::string &linkOut)
{
    linkOut.clear();
    switch (rng.Below(14)) {
    case 0:
        return Format("ISA%d", rng.Range(0, 9)) + (rng.OneIn(4) ? "2" : "");
    case 1: {
        static const char cards[] = "0123456789ABCDEFaG:@";
        return std::string("PCI") + cards[rng.Below(sizeof cards - 1)];
    }
    case 2:
        return rng.OneIn(2) ? "PCCD" : "PCCD7";
    case 3: {
        static const char *const ports[] = {"0",  "1",   "2", "9",  "12", "48",
                                            "99", "100", "A", "1A", ""};
        return std::string("COM") + rng.Pick(ports);
    }
    case 4:
    case 5:
    case 6:
        if (!hosts.empty() && !rng.OneIn(5))
            return Format("TCP%d", hosts[rng.Below(static_cast<uint32_t>(hosts.size()))]);
        return rng.OneIn(3) ? "TCP" : Format("TCP%d", rng.Range(0, 256));
    case 7:
    case 8:
    case 9:
    case 10:
        linkOut = LinkName(rng, rng.OneIn(10) ? rng.Range(0, 300) : rng.Range(1, 40));
        return linkOut;
    case 11: {
        static const char *const odd[] = {"isa1", "ETH1", "", "NONE", "com1", "tcp1", "MR", "MRE"};
        return rng.Pick(odd);
    }
    case 12:
        return Repeat("TCP9", 45); // longer than the 39 characters read
    default:
        return " COM3 "; // blanks around are removed
    }
}

std::string Ip(Rng &rng)
{
    static const char *const odd[] = {"10.1",     "300.1.2.3", "1.2.3.4.5",      "-1.0.0.1",
                                      "a.b.c.d",  "",          "1..2.3",         "192.168.001.010",
                                      "1.2.3.4 ", " 10.0.0.1", "255.255.255.255"};
    if (rng.OneIn(5))
        return rng.Pick(odd);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d.%d.%d.%d", rng.Range(0, 255), rng.Range(0, 255),
                  rng.Range(0, 255), rng.Range(0, 255));
    return buf;
}

std::string HostValue(Rng &rng)
{
    std::string v = Ip(rng);
    switch (rng.Below(6)) {
    case 0:
        break;
    case 1:
        v += ",";
        break;
    case 2:
        v += "," + Number(rng, 0, 70000);
        break;
    case 3:
        v += ", " + std::to_string(rng.Range(1, 65535));
        break;
    default:
        v += "," + std::to_string(rng.Range(1, 65535));
        break;
    }
    return v;
}

std::string LinkValue(Rng &rng)
{
    std::string v;
    const int fields = rng.OneIn(6) ? rng.Range(0, 6) : 5;
    for (int f = 0; f < fields; ++f) {
        if (f > 0)
            v += ",";
        if (f == 3)
            v += Ip(rng);
        else if (f == 4)
            v += Number(rng, 0, 3);
        else
            v += Number(rng, 0, 300);
    }
    return v;
}

std::string FileName(Rng &rng, const char *controller, int kind)
{
    switch (rng.Below(8)) {
    case 0:
        return "NOCHANGE";
    case 1:
        return Repeat("long_name_", static_cast<size_t>(rng.Range(250, 300))) + ".dat";
    case 2:
        return Repeat("b", static_cast<size_t>(rng.Range(38, 41))); // the 40-byte block's edge
    case 3:
        return "";
    case 4: // 8-bit bytes, taken as they stand
        return std::string(controller) + "_caf\xE9_\xC3\xA9\xFF.dat";
    default: {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s_k%d_%u.dat", controller, kind, rng.Below(1000));
        return buf;
    }
    }
}

void Machines(Writer &w, Case &c, int sections, const std::vector<int> &hosts,
              std::vector<std::string> &links)
{
    Rng &rng = w.R();
    std::vector<int> numbers;
    if (sections >= 255) {
        for (int m = 1; m <= 255; ++m)
            numbers.push_back(m);
    } else {
        for (int i = 0; i < sections; ++i)
            numbers.push_back(rng.Range(1, 255));
    }
    for (const int m : numbers) {
        c.Numbers.push_back(m);
        // Section names: mostly the right one; now and then one that is never read.
        std::string name = Format("Machine%02x", m);
        switch (rng.Below(20)) {
        case 0:
            name = Format("Machine%02X", m);
            break;
        case 1:
            name = Format("Machine%03x", m);
            break;
        case 2:
            name = Format("Machine%x", m);
            break;
        default:
            break;
        }
        w.Section(name);
        w.Noise();
        std::string link;
        const std::string device = DeviceText(rng, hosts, link);
        c.Devices.push_back(device);
        if (!link.empty())
            links.push_back(link);
        std::string controller = rng.Pick(CONTROLLERS);
        switch (rng.Below(16)) {
        case 0:
            controller = "NONE";
            break;
        case 1:
            controller = "qtra";
            break;
        case 2:
            controller = Repeat("CTRL", 44);
            break;
        default:
            break;
        }
        const bool deviceFirst = rng.OneIn(2);
        if (deviceFirst && !rng.OneIn(20))
            w.Key("Device", device);
        if (!rng.OneIn(20))
            w.Key("Controller", controller);
        if (!deviceFirst && !rng.OneIn(20))
            w.Key("Device", device);
        if (rng.OneIn(8))
            w.Key("Device", "COM5"); // a second key of the name: the first counts
        struct {
            const char *Key;
            int Lo, Hi;
        } const keys[] = {{"CacheEnable", -2, 3},         {"CacheCount", -3, 300},
                          {"CacheCancelUnit", -3, 300},   {"ExclusiveTimeOut", -10, 5100},
                          {"CommConfirmTimeOut", 0, 260}, {"PD_Time_out", -5, 400},
                          {"PD_SubCheck", -1, 65537}};
        for (const auto &k : keys) {
            if (rng.OneIn(2))
                w.Key(k.Key, Number(rng, k.Lo, k.Hi));
            w.Noise();
        }
        if (rng.OneIn(3)) {
            static const char *const prefs[] = {"MEMORY", "PROGRAM,MEMORY", "NONE", ""};
            w.Key("PD_Preference", rng.OneIn(6) ? Repeat("PROGRAM,", 600) : rng.Pick(prefs));
        }
        if (rng.OneIn(12)) { // the same section again: never read
            w.Section(name);
            w.Key("Device", "COM7");
            w.Key("Controller", "WQ");
        }
    }
}

void Hosts(Writer &w, const std::vector<int> &hosts, const std::vector<std::string> &links)
{
    Rng &rng = w.R();
    w.Section("HOSTS");
    for (const int n : hosts) {
        w.Key(Format("TCP%d", n), HostValue(rng));
        w.Noise();
        if (rng.OneIn(15))
            w.Key(Format("TCP%d", n), "9.9.9.9,9"); // a second key: never read
    }
    static const char *const oddKeys[] = {"TCP0", "TCP01", "TCP256", "TCP", "tcp3"};
    if (rng.OneIn(2))
        w.Key(rng.Pick(oddKeys), HostValue(rng));
    for (const std::string &link : links) {
        if (rng.OneIn(5))
            continue; // a link without an entry
        // The key is the first four characters and the index without leading zeros.
        std::string key = link.substr(0, 4);
        size_t at = 4;
        while (at + 1 < link.size() && link[at] == '0')
            ++at;
        key += link.substr(at);
        w.Key(key, LinkValue(rng));
    }
}

void System(Writer &w, const Case &c, int logType)
{
    Rng &rng = w.R();
    w.Section("System");
    static const char *const years[] = {"1900", "AD", "1900 ", "19000", "", "ad"};
    if (!rng.OneIn(5))
        w.Key("YearFormat", rng.Pick(years));
    if (!rng.OneIn(5))
        w.Key("EnablePeekWM", Number(rng, -1, 2));
    if (!rng.OneIn(5))
        w.Key("EnableRemoteMode", rng.OneIn(2) ? "1" : Number(rng, -1, 2));
    if (!rng.OneIn(5))
        w.Key("ConnectingTimeOut", Number(rng, -5, 10005));
    if (!rng.OneIn(5))
        w.Key("PD_Enable", Number(rng, -1, 2));
    w.Key("LogType", logType == 2 ? rng.Pick(BAD_NUMBERS) : std::to_string(logType));
    const std::string &dir = rng.Pick(c.LogDirs);
    if (!c.LibraryDirKnown)
        w.Line("LogDir=" + dir); // one that the load keeps
    else if (!dir.empty() || rng.OneIn(2))
        w.Key("LogDir", dir);
    w.Section("Locale");
    w.Key("Language", rng.Pick(LANGUAGES));
}

void ChangeFiles(Writer &w)
{
    Rng &rng = w.R();
    for (int kind = 0; kind < 4; ++kind) {
        if (rng.OneIn(6))
            continue;
        w.Section(CHG_SECTIONS[kind]);
        for (const char *controller : CONTROLLERS) {
            if (!rng.OneIn(4))
                w.Key(controller, FileName(rng, controller, kind));
        }
        if (rng.OneIn(3))
            w.Key(Repeat("CTRL", 44), "long_controller.dat");
    }
}

const char *ScriptName(DirScript s)
{
    switch (s) {
    case DirScript::Ascii:
        return "ascii";
    case DirScript::Punct:
        return "punct";
    case DirScript::Latin:
        return "latin";
    case DirScript::Cyrillic:
        return "cyrillic";
    case DirScript::Cjk:
        return "cjk";
    }
    return "?";
}

const char *PlacementName(Placement p)
{
    switch (p) {
    case Placement::Beside:
        return "beside";
    case Placement::None:
        return "none";
    case Placement::Directory:
        return "directory";
    case Placement::System:
        return "system";
    }
    return "?";
}

std::string DirNameOf(DirScript s, int index)
{
    const std::string n = std::to_string(index);
    switch (s) {
    case DirScript::Ascii:
        return "Inst_" + n;
    case DirScript::Punct:
        return "my tools;v=2,[" + n + "]#%&'.d";
    case DirScript::Latin:
        return "caf\xC3\xA9_" + n; // "café_": in the ANSI code page of Wine's default
    case DirScript::Cyrillic:
        return "\xD0\x97\xD0\xB0\xD0\xB2\xD0\xBE\xD0\xB4_" + n; // "Завод_"
    case DirScript::Cjk:
        return "\xE5\xB7\xA5\xE5\xA0\xB4_" + n; // "工場_"
    }
    return n;
}

Case MakeCase(uint64_t seed, int index)
{
    Case c;
    c.Index = index;
    c.Seed = seed * 1000003u + static_cast<uint64_t>(index);
    Rng rng(c.Seed);

    // The first cases go through the installation forms one by one; the rest draw them.
    static const DirScript scripts[] = {DirScript::Ascii, DirScript::Punct, DirScript::Latin,
                                        DirScript::Cyrillic, DirScript::Cjk};
    // Directory lengths with the separator around the library's limit of 249.
    static const int edges[] = {247, 248, 249, 250, 251, 290};
    int sections = rng.OneIn(8) ? rng.Range(0, 3) : rng.Range(4, 40);
    if (index < 5) {
        c.Script = scripts[index];
    } else if (index < 11) {
        c.DirLen = edges[index - 5];
    } else if (index == 11) {
        c.Where = Placement::None;
    } else if (index == 12) {
        c.Where = Placement::Directory;
    } else if (index == 13) {
        c.Script = DirScript::Cyrillic;
        c.Where = Placement::None;
    } else if (index == 14) {
        sections = 255;
    } else if (index == 15) {
        c.Where = Placement::System;
    } else if (index < 20) {
        // The limit counts path characters, not bytes.
        c.Script = index < 18 ? DirScript::Cyrillic : DirScript::Cjk;
        c.DirLen = index % 2 == 0 ? 249 : 250;
    } else if (index == 20) {
        // No profile: the log directory is the library's own, at the limit.
        c.DirLen = 248;
        c.Where = Placement::None;
    } else if (index == 21) {
        // The system directory beside a long installation (Linux) has a long path too:
        // the installation's parent here has three components of padding.
        c.DirLen = 360;
        c.Where = Placement::System;
    } else {
        c.Script = rng.OneIn(3) ? rng.Pick(scripts) : DirScript::Ascii;
        if (rng.OneIn(6))
            c.DirLen = rng.Pick(edges);
        if (rng.OneIn(10)) {
            static const Placement others[] = {Placement::None, Placement::Directory,
                                               Placement::System};
            c.Where = rng.Pick(others);
        }
    }
    c.DirName = DirNameOf(c.Script, index);

    // Directories for LogDir and zavSetApiLogDirInfo: existing ones (in the case's own
    // work directory, written with '/', which both platforms take), a missing one, the
    // installation directory (only when its name is ASCII: the library's texts are
    // 8-bit ones) and none.
    c.MakeDirs = {CROSS_WORK "/logs", CROSS_WORK "/Logs Two"};
    c.LogDirs = {CROSS_WORK "/logs", CROSS_WORK "/Logs Two", CROSS_WORK "/logs/",
                 CROSS_WORK "/missing", ""};
    if (c.Script == DirScript::Ascii || c.Script == DirScript::Punct)
        c.LogDirs.push_back(CROSS_INSTALL);
    // The library's path is the directory and "libzavcfg.so" or "zavcfg.dll": from 248
    // characters on it may not fit the library's path buffer on one of the platforms.
    c.LibraryDirKnown = c.DirLen <= 247; // 0: a short path
    int logType = rng.OneIn(3) ? 1 : rng.Range(-1, 2);
    if (!c.LibraryDirKnown) {
        // Only directories that exist, and no log started by the load, which comes
        // before the log directory is read: the library would fall back to its own.
        c.LogDirs = {CROSS_WORK "/logs", CROSS_WORK "/Logs Two", CROSS_WORK "/logs/"};
        if (c.Script == DirScript::Ascii || c.Script == DirScript::Punct)
            c.LogDirs.push_back(CROSS_INSTALL);
        if (logType == 1)
            logType = 0;
    }

    // Now and then a UTF-8 byte-order mark, which the reader skips.
    const bool bom = rng.OneIn(8);
    if (bom)
        c.Profile = "\xEF\xBB\xBF";
    Writer w(rng, c.Profile);
    if (rng.OneIn(4)) {
        w.Line("Controller=QTRA"); // before any section: never read
        w.Line("");
    }
    if (rng.OneIn(10))
        w.Line(Repeat("; a long comment line ", 3000));
    std::vector<int> hosts;
    const int hostCount = sections >= 255 ? 255 : rng.Range(0, 20);
    for (int i = 0; i < hostCount; ++i)
        hosts.push_back(sections >= 255 ? i + 1 : rng.Range(1, 60));
    std::vector<std::string> links;
    Machines(w, c, sections, hosts, links);
    Hosts(w, hosts, links);
    ChangeFiles(w);
    System(w, c, logType);
    // Now and then an empty file (never where the log directory must be given).
    const bool empty = c.LibraryDirKnown && rng.OneIn(40);
    if (empty)
        c.Profile.clear();

    char traits[256];
    std::snprintf(traits, sizeof traits,
                  "dir=%s len=%d profile=%s eol=%s%s%s sections=%d logtype=%d",
                  ScriptName(c.Script), c.DirLen, PlacementName(c.Where), w.Ends(),
                  bom ? " bom" : "", empty ? " empty" : "", sections, logType);
    c.Traits = traits;
    return c;
}

} // namespace

std::vector<Case> MakeCases(uint64_t seed, int count)
{
    std::vector<Case> cases;
    for (int i = 0; i < count; ++i)
        cases.push_back(MakeCase(seed, i));
    return cases;
}
