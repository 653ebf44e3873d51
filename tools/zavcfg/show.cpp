// zavcfg show: the configuration an application would see, from the library's own
// load of a profile into a private region.  Everything a function of the library
// reports is taken from that function; the hosts table and the few record fields that
// no function reports (section name, the link slot of a link machine) come from the
// region itself.  The machine keys the load stores in a machine's record are listed
// from the key table, row by row, as the getters report them: the stored value, for
// the kinds of machine the key counts for.
#include <cstdio>
#include <cstring>

#include "json.h"
#include "link/link.h"
#include "load/load.h"
#include "platform/zw.h"
#include "store/keys.h"
#include "store/text.h"
#include "tool.h"
#include "zavcfg.h"

namespace
{

// RunShow prints this text as it stands. Nothing ties it to the argument loop there, so a change
// to an option has to be made in both places.
const char SHOW_USAGE[] =
    "usage: zavcfg show [--json] [--library-dir DIR] [--color=WHEN] [PROFILE]\n"
    "\n"
    "Runs the library's load on PROFILE into a private region (never the shared one)\n"
    "and prints what an application would see: the machines with their connections,\n"
    "cache and timeout values, change files and PC-direct data, the hosts table, the\n"
    "system settings and the display language.\n"
    "\n"
    "PROFILE defaults to the zavcfg.ini the library would read: beside the library,\n"
    "else in the system configuration directory.\n"
    "\n"
    "options:\n"
    "  --json              one JSON document (its keys are described in the manual)\n"
    "  --library-dir DIR   the library's directory (default: the installed library's);\n"
    "                      it is the log directory when the profile names none, and\n"
    "                      DIR/zavcfg.ini is the default profile\n"
    "  --color=WHEN        colour on a terminal: auto (the default; off when NO_COLOR\n"
    "                      is set), always or never\n"
    "  -h, --help          this text\n"
    "\n"
    "exit status: 0 done, 3 could not run (bad arguments, unreadable profile,\n"
    "a library directory that does not exist).\n";

// What the getters and the record say about one machine, copied out so that the two output forms
// need not ask again. The Has flags guard the members listed after them: while a flag is false,
// those members only hold their defaults and must not be printed as data.
struct Machine {
    int32_t DevId = 0;
    int32_t Number = 0;
    uint32_t Address = 0;
    std::string Name, Section, Controller, Device;
    int32_t DeviceCode = 0, DeviceNo = 0;
    bool Usable = false;

    bool HasHost = false;
    int32_t HostSlot = 0;
    uint8_t HostIp[4] = {};
    int32_t HostPort = 0;

    bool HasLink = false;
    int32_t LinkSlot = -1; // -1: no slot (DeviceNo 4096)
    bool LinkDefault = false;
    std::string LinkName, LinkAddress;
    uint8_t LinkBytes[4] = {};

    // The values of the key table's rows stored in the record, in table order.
    struct Value {
        // Points into CFG_KEYS and is not owned; it gives JsonMachine the key's JSON name.
        const CfgKey *Key;
        bool Counts; // the key counts for this machine's kind
        int32_t V;
    };
    // Holds one entry for each row of CFG_KEYS with Field >= 0, also when the key does not count
    // for this machine. PrintText relies on that: it places these values under its columns by
    // position alone.
    std::vector<Value> Values;
    std::string ChgFiles[CHGFILE_KINDS];
    PcDirectData Pc = {};
    bool HasPc = false;
};

struct Host {
    int32_t Slot = 0;
    std::string Name;
    uint8_t Ip[4] = {};
    // The port for a TCP host; for a link, four bytes packed with the first in the top bits.
    int32_t Param = 0;
    bool IsLink = false;
    std::vector<std::string> UsedBy;
};

// The snapshot that Gather fills once after the load. Json and PrintText both render from it, so
// the two forms cannot disagree about the data.
struct View {
    std::string Profile, LibraryDir;
    std::vector<Machine> Machines;
    std::vector<Host> Hosts;
    bool Year1900 = false, PeekWM = false, Remote = false, PcDirect = false;
    int32_t ConnectingTimeOut = 0, LogType = 0;
    std::string LogDir;
    bool LogDirIsLibraryDir = false;
    // 0 stands for no language; LanguageName is then left empty and both output forms say that
    // there is none.
    uint32_t LanguageCode = 0;
    std::string LanguageName;
};

// Turns a device number into an index of the hosts table, or -1 when it lies outside the table's
// range. With base + 3 the result is 3; base - 1 and base + HOSTSTBL_MAX both give -1. A result of
// 0 or more can therefore index HostsTbl directly.
int32_t SlotOf(int32_t deviceNo, int32_t base)
{
    return deviceNo >= base && deviceNo - base < HOSTSTBL_MAX ? deviceNo - base : -1;
}

// Needs a finished load and a devId within DevTbl, because the record is indexed without a check
// here; the loop in Gather keeps to that range. A getter that does not return 1 is no error: its
// members keep their defaults and are shown as missing.
Machine GatherMachine(int32_t devId, const char *name)
{
    const CfgMap &map = PrivateMap();
    const DevEntry &rec = map.DevTbl[devId];
    Machine m;
    m.DevId = devId;
    m.Name = name;
    m.Address = rec.Address;
    // The machine number is the top byte of the address: 0x0A000001 gives 10. The shift is done on
    // the unsigned value, so an address with its top bit set does not become negative.
    m.Number = static_cast<int32_t>(rec.Address >> 24);
    m.Section = FieldText(rec.Section, sizeof rec.Section);
    m.DeviceCode = rec.DeviceCode;
    m.DeviceNo = rec.DeviceNo;

    char controller[40] = {};
    if (zavGetDefaultController(devId, controller) == 1)
        m.Controller = FieldText(controller, sizeof controller);
    // This getter is asked by machine number, not by devId, so m.Number has to be set before it.
    char c[40] = {}, d[40] = {};
    if (zavGetConfigData(m.Number, c, d) == 1)
        m.Device = FieldText(d, sizeof d);
    // Only the return value matters here; the code and number it hands back are dropped, since the
    // record's own were copied above.
    int32_t code = 0, no = 0;
    m.Usable = zavGetDeviceCode(devId, &code, &no) == 1;

    // The getters by address take a signed value. The cast keeps the bits, so an address from
    // 0x80000000 up is passed as a negative number.
    const auto address = static_cast<int32_t>(rec.Address);
    int32_t port = 0;
    if (zavGetTCPIPByAddr(address, m.HostIp, &port) == 1) {
        m.HasHost = true;
        m.HostPort = port;
        // There is no range check on this subtraction, unlike in SlotOf: it relies on the call
        // above having accepted the machine as a TCP one.
        m.HostSlot = rec.DeviceNo - DEVNO_TCP_BASE;
    }
    if (rec.DeviceCode == DEVCODE_MR) {
        char link[8] = {}, ip[16] = {};
        uint8_t b[4] = {};
        // The fourth byte comes after the address text in the argument list, not beside the other
        // three. Keep this order, or LinkBytes no longer lists them as first to fourth.
        if (zavGetKavrelDataByAddr(address, link, &b[0], &b[1], &b[2], ip, &b[3]) == 1) {
            m.HasLink = true;
            m.LinkName = FieldText(link, sizeof link);
            m.LinkAddress = FieldText(ip, sizeof ip);
            std::memcpy(m.LinkBytes, b, sizeof b);
            const int32_t slot = SlotOf(rec.DeviceNo, DEVNO_MR_BASE);
            // Slot 0 counts as no slot for a link machine, just like a number out of range: base +
            // 0 gives -1 here, while base + 3 gives 3.
            m.LinkSlot = slot > 0 ? slot : -1;
            // The function reports the default link data for a machine without a slot
            // and for a slot that holds no link.
            bool linkSlot = false;
            if (slot > 0) {
                // One byte longer than the field and zeroed, so the name ends in a zero even when
                // it fills the whole field.
                char slotName[sizeof(HostEntry::Name) + 1] = {};
                std::memcpy(slotName, map.HostsTbl[slot].Name, sizeof(HostEntry::Name));
                // A result of 0 is what marks the slot's name as that of a link.
                linkSlot = zavCheckDeviceKavrel(slotName) == 0;
            }
            // True in two cases, no slot at all and a slot without a link; Connection tells them
            // apart by looking at LinkSlot first.
            m.LinkDefault = !linkSlot;
        }
    }

    for (const CfgKey &key : CFG_KEYS) {
        if (key.Field >= 0)
            m.Values.push_back(
                {&key, (key.Kinds & CfgKindBit(rec.DeviceCode)) != 0, CfgFieldOf(key, rec)});
    }
    // The index k is the kind of change file, and PrintText puts the same index under
    // CHGFILE_SECTIONS. A kind without a file keeps its place as an empty string.
    for (int32_t k = 0; k < CHGFILE_KINDS; ++k) {
        char file[CHGFILE_LEN] = {};
        if (zavGetChgFileName(devId, static_cast<uint16_t>(k), file) == 1)
            m.ChgFiles[k] = FieldText(file, sizeof file);
    }
    m.HasPc = zavGetCardNumByPCData(devId, &m.Pc) == 1;
    return m;
}

// Call this only after LoadPrivate has succeeded, since the getters and PrivateMap read what that
// load left behind. The machines are gathered before the hosts because each host's UsedBy list is
// found by searching v.Machines.
View Gather(const std::string &profile, const std::string &libDir, const LoadResult &load)
{
    View v;
    v.Profile = profile;
    v.LibraryDir = libDir;
    // The names come back in cells of 5 bytes, each read as a zero-terminated string: the name of
    // machine 2 starts at offset 10. The extra byte leaves room for a final terminator.
    char list[5 * DEVTBL_MAX + 1] = {};
    const int32_t count = zavGetDevTbl(list);
    // The second bound keeps both the list and DevTbl from being read past their ends, whatever
    // count is returned; a negative count gives no machines.
    for (int32_t i = 0; i < count && i < DEVTBL_MAX; ++i)
        v.Machines.push_back(GatherMachine(i, list + 5 * i));

    const CfgMap &map = PrivateMap();
    const int32_t hosts = map.Header.HostCount;
    // The count is read from the region, so it is held to the table's size before it is used as an
    // index.
    for (int32_t j = 0; j < hosts && j < HOSTSTBL_MAX; ++j) {
        const HostEntry &e = map.HostsTbl[j];
        Host h;
        h.Slot = j;
        h.Name = FieldText(e.Name, sizeof e.Name);
        std::memcpy(h.Ip, e.IpAddr, sizeof h.Ip);
        h.Param = e.Param;
        // The name alone decides the kind of an entry: one that starts with MR is a link, and its
        // Param is then shown as bytes instead of a port.
        h.IsLink = FieldStartsWith(e.Name, "MR");
        for (const Machine &m : v.Machines) {
            // Slot 0 can belong to a TCP machine but not to a link machine, where it means no
            // slot; hence the extra j > 0, which matches the slot > 0 test in GatherMachine. The
            // device code is compared too, because the slot is counted from a different base for
            // each kind.
            if ((m.DeviceCode == DEVCODE_TCP && SlotOf(m.DeviceNo, DEVNO_TCP_BASE) == j) ||
                (m.DeviceCode == DEVCODE_MR && SlotOf(m.DeviceNo, DEVNO_MR_BASE) == j && j > 0))
                h.UsedBy.push_back(m.Name);
        }
        v.Hosts.push_back(h);
    }

    v.Year1900 = zavIsYearFormat1900() == 1;
    v.PeekWM = zavIsEnabelPeekWM() == 1;
    v.Remote = zavIsEnableRemoteMode() == 1;
    v.ConnectingTimeOut = zavGetConnectingTimeOut();
    v.PcDirect = zavGetPCDirectMode() == 1;
    v.LogType = zavGetApiLogTypeInfo();
    // Zeroed first, so the directory stays empty if the call writes nothing; its result is not
    // looked at.
    char dir[ZW_PATH_MAX + 1] = {};
    zavGetApiLogDirInfo(dir);
    v.LogDir = FieldText(dir, sizeof dir);
    v.LogDirIsLibraryDir = load.LogDirIsLibraryDir;

    // The load hands the language to the platform; the name is the profile's, since
    // only an exact name of the table sets one.
    v.LanguageCode = ZwGetLanguage();
    if (v.LanguageCode != 0) {
        char name[SYSTEM_TEXT_LEN] = {};
        CfgReadText(CfgKeyOf(CfgKeyId::Language), name);
        v.LanguageName = FieldText(name, sizeof name);
    }
    return v;
}

// These words are the values of "kind" in the JSON document, so rewording one changes what its
// readers see. A code that is not listed becomes "none".
const char *KindName(int32_t code)
{
    switch (code) {
    case DEVCODE_CARD:
        return "card";
    case DEVCODE_COM:
        return "serial";
    case DEVCODE_TCP:
        return "tcp";
    case DEVCODE_MR:
        return "link";
    default:
        return "none";
    }
}

// Writes the bytes in decimal, first to last: {1, 0, 0, 255} becomes "1/0/0/255".
std::string Bytes(const uint8_t b[4])
{
    return Format("%u/%u/%u/%u", static_cast<unsigned>(b[0]), static_cast<unsigned>(b[1]),
                  static_cast<unsigned>(b[2]), static_cast<unsigned>(b[3]));
}

// PrintText compares the connection text with this constant to decide which rows to mark, so
// Connection has to return it unaltered.
const char NO_CONNECTION[] = "no usable connection";

// The connection in words.
std::string Connection(const Machine &m)
{
    const int32_t no = m.DeviceNo;
    switch (m.DeviceCode) {
    case DEVCODE_CARD:
    case DEVCODE_COM:
        return ConnectionOf(m.DeviceCode, no);
    case DEVCODE_TCP:
        // A TCP machine for which the getter found no host leaves the switch and ends at the
        // common "no usable connection" text.
        if (m.HasHost)
            return Format("TCP host slot %d, %s:%d", static_cast<int>(m.HostSlot),
                          IpText(m.HostIp).c_str(), static_cast<int>(m.HostPort));
        break;
    case DEVCODE_MR:
        if (!m.HasLink)
            break;
        // This test must come before the one for LinkDefault: a machine without a slot has
        // LinkDefault set as well, and would otherwise be described as having slot -1.
        if (m.LinkSlot < 0)
            return "link without a slot, default data " + m.LinkName + ", " + m.LinkAddress +
                   ", bytes " + Bytes(m.LinkBytes);
        if (m.LinkDefault)
            return Format("slot %d holds no link, default data ", static_cast<int>(m.LinkSlot)) +
                   m.LinkName + ", " + m.LinkAddress + ", bytes " + Bytes(m.LinkBytes);
        return Format("link %s, slot %d, %s, bytes %s", m.LinkName.c_str(),
                      static_cast<int>(m.LinkSlot), m.LinkAddress.c_str(),
                      Bytes(m.LinkBytes).c_str());
    default:
        break;
    }
    return NO_CONNECTION;
}

// --- JSON ---

void JsonMachine(JsonWriter &j, const Machine &m)
{
    j.BeginObject();
    j.Key("dev_id");
    j.Int(m.DevId);
    j.Key("machine");
    j.Int(m.Number);
    j.Key("name");
    j.String(m.Name);
    j.Key("address");
    j.Int(m.Address);
    j.Key("section");
    j.String(m.Section);
    j.Key("controller");
    j.String(m.Controller);
    j.Key("device");
    j.String(m.Device);
    j.Key("device_code");
    j.Int(m.DeviceCode);
    j.Key("device_no");
    j.Int(m.DeviceNo);
    j.Key("kind");
    j.String(KindName(m.DeviceCode));
    j.Key("usable");
    j.Bool(m.Usable);
    j.Key("connection");
    j.String(Connection(m));

    j.Key("host");
    // Parts a machine does not have are written as null, not left out, so the set of keys does not
    // depend on the kind of machine.
    if (m.HasHost) {
        j.BeginObject();
        j.Key("slot");
        j.Int(m.HostSlot);
        j.Key("address");
        j.String(IpText(m.HostIp));
        j.Key("port");
        j.Int(m.HostPort);
        j.EndObject();
    } else {
        j.Null();
    }

    j.Key("link");
    if (m.HasLink) {
        j.BeginObject();
        j.Key("slot");
        if (m.LinkSlot >= 0)
            j.Int(m.LinkSlot);
        else
            j.Null();
        j.Key("name");
        j.String(m.LinkName);
        j.Key("address");
        j.String(m.LinkAddress);
        j.Key("bytes");
        j.BeginArray(true);
        for (const uint8_t b : m.LinkBytes)
            j.Int(b);
        j.EndArray();
        j.Key("default");
        j.Bool(m.LinkDefault);
        j.EndObject();
    } else {
        j.Null();
    }

    // The stored keys under their JSON names; "group.name" goes into the object
    // "group", which the rows of that group share.  A key that does not count for the
    // machine is null.
    std::string group;
    // Follows the table in order and keeps at most one group open. Rows named a, g.x, g.y, b give
    // a, then an object g with x and y, then b. The rows of a group must stand next to each other
    // in the table; split up, they would produce the key g twice in one object.
    for (const Machine::Value &v : m.Values) {
        const std::string json = v.Key->Json;
        const size_t dot = json.find('.');
        const std::string g = dot == std::string::npos ? std::string() : json.substr(0, dot);
        if (g != group) {
            if (!group.empty())
                j.EndObject();
            if (!g.empty()) {
                j.Key(g);
                j.BeginObject();
            }
            group = g;
        }
        j.Key(dot == std::string::npos ? json : json.substr(dot + 1));
        // Writing null keeps a key that does not apply apart from one whose stored value is 0.
        if (v.Counts)
            j.Int(v.V);
        else
            j.Null();
    }
    // The loop closes a group only when a row of another one follows, so a group that ends the
    // table is still open here.
    if (!group.empty())
        j.EndObject();

    j.Key("change_files");
    j.BeginArray(true);
    for (const std::string &f : m.ChgFiles)
        j.String(f);
    j.EndArray();

    j.Key("pc_direct");
    if (m.HasPc) {
        j.BeginObject();
        j.Key("preference");
        j.String(FieldText(m.Pc.Preference, sizeof m.Pc.Preference));
        j.Key("timeout");
        j.Int(m.Pc.TimeOut);
        j.Key("sub_check");
        j.Int(m.Pc.SubCheck);
        j.EndObject();
    } else {
        j.Null();
    }
    j.EndObject();
}

std::string Json(const View &v)
{
    JsonWriter j;
    j.BeginObject();
    j.Key("format");
    j.Int(1);
    j.Key("profile");
    j.Path(v.Profile);
    j.Key("library_dir");
    j.Path(v.LibraryDir);

    j.Key("machines");
    j.BeginArray();
    for (const Machine &m : v.Machines)
        JsonMachine(j, m);
    j.EndArray();

    j.Key("hosts");
    j.BeginArray();
    for (const Host &h : v.Hosts) {
        j.BeginObject();
        j.Key("slot");
        j.Int(h.Slot);
        j.Key("name");
        j.String(h.Name);
        j.Key("kind");
        j.String(h.IsLink ? "link" : "tcp");
        j.Key("address");
        j.String(IpText(h.Ip));
        j.Key("param");
        j.Int(h.Param);
        // A link gets "bytes" and a TCP host gets "port", never both, so a reader can go by
        // "kind".
        if (h.IsLink) {
            // Takes Param apart from the top byte down: 0x01020304 gives 1, 2, 3, 4. The cast to
            // unsigned comes first so that a negative Param is shifted as plain bits.
            const uint8_t b[4] = {static_cast<uint8_t>(static_cast<uint32_t>(h.Param) >> 24),
                                  static_cast<uint8_t>(static_cast<uint32_t>(h.Param) >> 16),
                                  static_cast<uint8_t>(static_cast<uint32_t>(h.Param) >> 8),
                                  static_cast<uint8_t>(static_cast<uint32_t>(h.Param))};
            j.Key("bytes");
            j.BeginArray(true);
            for (const uint8_t x : b)
                j.Int(x);
            j.EndArray();
        } else {
            j.Key("port");
            j.Int(h.Param);
        }
        j.Key("used_by");
        j.BeginArray(true);
        for (const std::string &n : h.UsedBy)
            j.String(n);
        j.EndArray();
        j.EndObject();
    }
    j.EndArray();

    j.Key("system");
    j.BeginObject();
    j.Key("year_format_1900");
    j.Bool(v.Year1900);
    j.Key("peek_wm");
    j.Bool(v.PeekWM);
    j.Key("remote_mode");
    j.Bool(v.Remote);
    j.Key("connecting_timeout");
    j.Int(v.ConnectingTimeOut);
    j.Key("pc_direct");
    j.Bool(v.PcDirect);
    j.Key("log_type");
    j.Int(v.LogType);
    j.Key("log_dir");
    j.String(v.LogDir);
    j.Key("log_dir_is_library_dir");
    j.Bool(v.LogDirIsLibraryDir);
    j.EndObject();

    j.Key("language");
    if (v.LanguageCode != 0) {
        j.BeginObject();
        j.Key("name");
        j.String(v.LanguageName);
        j.Key("code");
        j.Int(v.LanguageCode);
        j.EndObject();
    } else {
        j.Null();
    }
    j.EndObject();
    return j.Text();
}

// --- text ---

struct Style {
    // When false, Head and Alert return the text unchanged, so that no escape sequences reach a
    // file or a pipe.
    bool Colour;
    std::string Head(const std::string &s) const { return Colour ? "\033[1m" + s + "\033[0m" : s; }
    std::string Alert(const std::string &s) const
    {
        return Colour ? "\033[31m" + s + "\033[0m" : s;
    }
};

// Columns aligned on the widest cell; numbers right-aligned.
class Table
{
  public:
    // The head sets the number of columns even when its texts are all empty, in which case no
    // heading is printed. A right list that is missing or too short leaves the remaining columns
    // left-aligned.
    explicit Table(std::vector<std::string> head, std::vector<bool> right = {})
        : head_(std::move(head)), right_(std::move(right))
    {
        right_.resize(head_.size(), false);
    }
    void Row(std::vector<std::string> cells, bool alert = false)
    {
        // Cuts or fills the row to the number of columns, because Line uses the cell index on
        // width and right_ without checking it. Surplus cells vanish without a message.
        cells.resize(head_.size());
        rows_.push_back({std::move(cells), alert});
    }
    void Print(const Style &st) const
    {
        // The rows are all measured before the first line is printed, as a late wide cell also
        // widens the lines above it.
        std::vector<size_t> width(head_.size(), 0);
        auto measure = [&](const std::vector<std::string> &cells) {
            for (size_t i = 0; i < cells.size(); ++i)
                width[i] = cells[i].size() > width[i] ? cells[i].size() : width[i];
        };
        if (!HeadEmpty())
            measure(head_);
        for (const auto &r : rows_)
            measure(r.Cells);
        if (!HeadEmpty())
            std::printf("%s\n", st.Head(Line(head_, width)).c_str());
        for (const auto &r : rows_) {
            // Colour is put around the finished line; inside the cells, the escape sequences would
            // be counted as width and spoil the alignment.
            const std::string line = Line(r.Cells, width);
            std::printf("%s\n", r.Alert ? st.Alert(line).c_str() : line.c_str());
        }
    }

  private:
    struct RowData {
        std::vector<std::string> Cells;
        bool Alert;
    };
    bool HeadEmpty() const
    {
        for (const std::string &h : head_) {
            if (!h.empty())
                return false;
        }
        return true;
    }
    std::string Line(const std::vector<std::string> &cells, const std::vector<size_t> &width) const
    {
        std::string out;
        for (size_t i = 0; i < cells.size(); ++i) {
            if (i > 0)
                out += "  ";
            // Cannot go below zero, because Print has measured each line it prints. With a width
            // of 5 the cell "12" gets 3 blanks, in front when right-aligned and behind otherwise.
            const size_t pad = width[i] - cells[i].size();
            if (right_[i])
                out += std::string(pad, ' ') + cells[i];
            else
                out += cells[i] + (i + 1 < cells.size() ? std::string(pad, ' ') : std::string());
        }
        // An empty last cell would leave the separator and the padding before it at the end of the
        // line.
        while (!out.empty() && out.back() == ' ')
            out.pop_back();
        return out;
    }

    std::vector<std::string> head_;
    std::vector<bool> right_;
    std::vector<RowData> rows_;
};

std::string OrDash(const std::string &s)
{
    return s.empty() ? "-" : s;
}

// Takes 64 bits so that signed and unsigned 32-bit values both fit without changing.
std::string Num(int64_t v)
{
    return std::to_string(v);
}

void PrintText(const View &v)
{
    // Colour is decided once here, so all the tables of one run agree.
    const Style st{ColourOutput()};
    Table head({"", ""});
    head.Row({"Profile", v.Profile});
    head.Row({"Library directory", v.LibraryDir});
    head.Print(st);

    std::printf("\n%s\n", st.Head(Format("Machines: %d of %d", static_cast<int>(v.Machines.size()),
                                         static_cast<int>(DEVTBL_MAX)))
                              .c_str());
    if (!v.Machines.empty()) {
        Table t({"DevId", "Name", "Section", "Controller", "Device", "Connection"},
                {true, false, false, false, false, false});
        for (const Machine &m : v.Machines) {
            // Kept in a variable because it is both the cell and the test for the alert; a machine
            // without a usable connection has its whole row marked.
            const std::string conn = Connection(m);
            t.Row({Num(m.DevId), m.Name, m.Section, OrDash(m.Controller), OrDash(m.Device), conn},
                  conn == NO_CONNECTION);
        }
        t.Print(st);

        std::printf("\n%s\n", st.Head("Machine parameters").c_str());
        // A column per stored key of the table, named as the profile names it.
        std::vector<std::string> head = {"DevId", "Name"};
        std::vector<bool> right = {true, false};
        // This must pick the same rows in the same order as the loop in GatherMachine. If the two
        // conditions differ, the values move under the wrong headings, and Row hides the mismatch
        // by cutting or filling the cells.
        for (const CfgKey &key : CFG_KEYS) {
            if (key.Field >= 0) {
                head.push_back(key.Name);
                right.push_back(true);
            }
        }
        head.push_back("PC-direct");
        right.push_back(false);
        Table p(head, right);
        for (const Machine &m : v.Machines) {
            std::vector<std::string> cells = {Num(m.DevId), m.Name};
            for (const Machine::Value &x : m.Values)
                cells.push_back(x.Counts ? Num(x.V) : "-");
            cells.push_back(
                m.HasPc ? Format("%s, time-out %d, sub-check %d",
                                 FieldText(m.Pc.Preference, sizeof m.Pc.Preference).c_str(),
                                 static_cast<int>(m.Pc.TimeOut), static_cast<int>(m.Pc.SubCheck))
                        : std::string("-"));
            p.Row(cells);
        }
        p.Print(st);

        bool anyFiles = false;
        // The four columns are written out here, in the test and in the row below, while
        // GatherMachine loops up to CHGFILE_KINDS. A further kind has to be added in all three
        // places to be shown.
        Table f({"DevId", "Name", CHGFILE_SECTIONS[0], CHGFILE_SECTIONS[1], CHGFILE_SECTIONS[2],
                 CHGFILE_SECTIONS[3]},
                {true, false, false, false, false, false});
        for (const Machine &m : v.Machines) {
            // A machine with no change file at all gets no row; if that holds for all of them,
            // "none" is printed in place of an empty table.
            if (m.ChgFiles[0].empty() && m.ChgFiles[1].empty() && m.ChgFiles[2].empty() &&
                m.ChgFiles[3].empty())
                continue;
            anyFiles = true;
            f.Row({Num(m.DevId), m.Name, OrDash(m.ChgFiles[0]), OrDash(m.ChgFiles[1]),
                   OrDash(m.ChgFiles[2]), OrDash(m.ChgFiles[3])});
        }
        std::printf("\n%s\n", st.Head("Change files").c_str());
        if (anyFiles)
            f.Print(st);
        else
            std::printf("none\n");
    }

    std::printf("\n%s\n", st.Head(Format("Hosts: %d of %d", static_cast<int>(v.Hosts.size()),
                                         static_cast<int>(HOSTSTBL_MAX)))
                              .c_str());
    Table h({"Slot", "Name", "Address", "Port or link bytes", "Used by"},
            {true, false, false, false, false});
    for (const Host &x : v.Hosts) {
        // Worked out for each host but used only for links; for a TCP host the cell shows Param
        // itself as the port.
        const uint8_t b[4] = {static_cast<uint8_t>(static_cast<uint32_t>(x.Param) >> 24),
                              static_cast<uint8_t>(static_cast<uint32_t>(x.Param) >> 16),
                              static_cast<uint8_t>(static_cast<uint32_t>(x.Param) >> 8),
                              static_cast<uint8_t>(static_cast<uint32_t>(x.Param))};
        std::string users;
        for (const std::string &u : x.UsedBy)
            users += (users.empty() ? "" : " ") + u;
        // The separator goes in front of a name only when the list already has one, so two users
        // appear as "A B" with no blank at either end.
        h.Row({Num(x.Slot), OrDash(x.Name), IpText(x.Ip),
               x.IsLink ? "bytes " + Bytes(b) : "port " + Num(x.Param), OrDash(users)});
    }
    h.Print(st);

    std::printf("\n%s\n", st.Head("System").c_str());
    Table s({"", ""});
    s.Row({"Year format 1900", v.Year1900 ? "yes" : "no"});
    s.Row({"Peek window messages", v.PeekWM ? "on" : "off"});
    s.Row({"Remote mode", v.Remote ? "on" : "off"});
    s.Row({"Connecting timeout",
           Format("%d (ten times ConnectingTimeOut)", static_cast<int>(v.ConnectingTimeOut))});
    s.Row({"PC-direct mode", v.PcDirect ? "on" : "off"});
    s.Row({"API log type", Num(v.LogType)});
    s.Row({"API log directory",
           v.LogDir + (v.LogDirIsLibraryDir ? " (the library's directory)" : "")});
    s.Row({"Display language", v.LanguageCode != 0 ? Format("%s (0x%08X)", v.LanguageName.c_str(),
                                                            static_cast<unsigned>(v.LanguageCode))
                                                   : std::string("none")});
    s.Print(st);
}

} // namespace

// Works in a fixed order: arguments, library directory, profile, load, gathering, output. Each
// step needs the result of the one before, and nothing goes to standard output until the load has
// succeeded, so a failed run leaves no partial document.
int RunShow(const std::vector<std::string> &args)
{
    bool json = false;
    std::string profile, libDir;
    bool haveProfile = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "-h" || a == "--help") {
            PrintHelp(SHOW_USAGE);
            return EXIT_CLEAN;
        }
        if (a == "--json") {
            json = true;
        } else if (a == "--library-dir" || a.rfind("--library-dir=", 0) == 0) {
            // The separate form takes the next argument whatever it looks like, even one that
            // starts with a dash, and moves i past it so that it is not read again as a profile.
            if (a == "--library-dir") {
                if (++i >= args.size())
                    return Fail("show", "--library-dir needs a directory (try 'zavcfg show "
                                        "--help')");
                libDir = args[i];
            } else {
                // sizeof counts the terminating zero, hence the - 1: the prefix has 14 characters,
                // and "--library-dir=/opt" leaves "/opt".
                libDir = a.substr(sizeof "--library-dir=" - 1);
            }
            // An empty directory has to be refused here, because below an empty libDir means that
            // the option was not given.
            if (libDir.empty())
                return Fail("show", "--library-dir needs a directory");
        } else if (a.size() > 1 && a[0] == '-') {
            return Fail("show", "unknown option '" + a + "' (try 'zavcfg show --help')");
        } else if (haveProfile) {
            return Fail("show", "more than one profile given (try 'zavcfg show --help')");
        } else {
            profile = a;
            haveProfile = true;
        }
    }

    if (!libDir.empty()) {
        std::string why;
        const PathKind kind = KindOfPath(libDir, why);
        if (kind != PathKind::Directory)
            return Fail("show", "--library-dir " + libDir + ": " +
                                    (kind == PathKind::Missing ? why : "Not a directory"));
    }
    // Has to be settled before the profile, since DefaultProfile looks for the file starting from
    // this directory.
    libDir = libDir.empty() ? InstalledLibraryDir() : WithSeparator(AbsolutePath(libDir));
    if (!haveProfile) {
        std::string tried;
        profile = DefaultProfile(libDir, tried);
        if (profile.empty())
            return Fail("show", "no profile file: neither " + tried + " exists");
    }
    std::string text, why;
    // Only the success and the reason count; the text itself is not used afterwards, as
    // LoadPrivate is given the path. Reading it first lets an unreadable file be reported with its
    // cause.
    if (!ReadWholeFile(profile, text, why))
        return Fail("show", profile + ": " + why);

    // The load and the output get the absolute path, while error messages repeat the profile as it
    // was given.
    const std::string absolute = AbsolutePath(profile);
    const LoadResult load = LoadPrivate(absolute, libDir);
    if (!load.Ok)
        return Fail("show", profile + ": " + load.Why);
    const View v = Gather(absolute, libDir, load);
    if (json)
        std::fputs(Json(v).c_str(), stdout);
    else
        PrintText(v);
    // Output is buffered, so a full disk or a closed pipe may show up only at this flush; without
    // the check the run would report success for text that never arrived.
    return std::fflush(stdout) == 0 ? EXIT_CLEAN : EXIT_FAILED;
}
