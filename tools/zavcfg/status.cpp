// zavcfg status: what is in effect for the library in a directory.
//
// The region name follows the library's own rule; the region is only looked at
// (ZwMapPeek), never created and never held, so it still goes with its last holder.
// The copy is compared, record by record, with what the library's load makes of the
// profile now (run into this process's private region), and the processes that hold
// the region are named where the platform tells them.
#include <cstdio>
#include <cstring>

#include "json.h"
#include "load/load.h"
#include "platform/zw.h"
#include "store/cfgmap.h"
#include "store/keys.h"
#include "store/region.h"
#include "tool.h"

#ifndef ZAVCFG_LIBRARY_FILE
// The build can define another name. Within this file the value goes to RegionNameFor, which takes
// no account of it, so a different name here does not change which region is looked at.
#define ZAVCFG_LIBRARY_FILE "libzavcfg.so"
#endif

namespace
{

// The statuses 0 to 3 listed here are EXIT_CLEAN, EXIT_WARNINGS, EXIT_ERRORS and EXIT_FAILED as
// RunStatus picks them; the text and that choice have to change together.
const char STATUS_USAGE[] =
    "usage: zavcfg status [--json] [--color=WHEN] [DIR]\n"
    "\n"
    "Tells what is in effect for the library in DIR (default: the installed library's\n"
    "directory): whether a loaded shared region exists, what it holds, whether the\n"
    "profile would load the same now and, if not, every difference (machines, hosts,\n"
    "system settings), which takes effect only when the last process holding the\n"
    "region ends; and which processes hold it (Linux).  The region is neither created\n"
    "nor kept.  DIR may also be the path of the zavcfg.ini in it.\n"
    "\n"
    "options:\n"
    "  --json          one JSON document (its keys are described in the manual)\n"
    "  --color=WHEN    auto (default; off when NO_COLOR is set), always or never\n"
    "  -h, --help      this text\n"
    "\n"
    "exit status:\n"
    "  0  a loaded region exists and the profile would load the same\n"
    "  1  no loaded region (none, or one still being loaded)\n"
    "  2  a loaded region exists, and the profile would now load something else\n"
    "  3  could not run (bad arguments, DIR missing or not a directory)\n";

// The room for process ids given to ZwMapHolders. The count it returns can be larger, so loops
// over the ids stop here and the text output gives the rest as a number.
constexpr uint32_t MAX_HOLDERS = 64;

// Filled by ZwMapPeek in RunStatus. Its tables and counts are used only once the copy's Ready
// field was found to be 1; before that the load may be half done.
CfgMap g_Held; // the copy of the shared region

// One difference between the held region and the load of the profile now.
struct Difference {
    // Part, Field and Change are plain words that go into the JSON as they are, and DifferenceText
    // branches on Change, so a new word needs a branch there too.
    std::string Part;      // "machine", "host" or "system"
    std::string Name;      // "M04", "slot 2"; empty for the system
    std::string Field;     // the key whose value differs; empty when added or removed
    std::string Change;    // "added", "removed" or "changed"
    std::string Held, Now; // the values; empty for the side that has none
};

// One process that holds the region. Command is empty where the platform does not tell the command
// line.
struct Holder {
    uint32_t Pid;
    std::string Command;
};

// The number of records of a table in a header, within the table.
int32_t Bounded(int32_t n, int32_t max)
{
    // The count comes from a copied header and then serves as a loop limit over a fixed table, so
    // a value outside 0..max must not get through: with max 64, -1 gives 0 and 70 gives 64.
    return n < 0 ? 0 : (n > max ? max : n);
}

// "1 machine", "3 machines".
std::string Counted(int32_t n, const char *what)
{
    return Format("%d %s%s", static_cast<int>(n), what, n == 1 ? "" : "s");
}

std::string Yes(bool b)
{
    return b ? "1" : "0";
}

// Values are compared as the texts that will be shown, so a reported difference always has two
// sides that read differently. Equal texts add nothing, which lets the callers pass each field
// without a test of their own.
void Compare(std::vector<Difference> &out, const std::string &part, const std::string &name,
             const std::string &field, const std::string &held, const std::string &now)
{
    if (held != now)
        out.push_back({part, name, field, "changed", held, now});
}

// The short form for a machine that is on one side only: its controller and its connection, in
// place of a line for each key.
std::string MachineSummary(const DevEntry &e)
{
    return FieldText(e.Controller, sizeof e.Controller) + ", " +
           ConnectionOf(e.DeviceCode, e.DeviceNo);
}

// The machine of number `address` in a table, or null.
const DevEntry *FindMachine(const CfgMap &map, uint32_t address, int32_t &devId)
{
    // The index in the table is the machine's DevId. When no entry matches, devId keeps what the
    // caller put there. The first match wins, and the bits outside MACHINE_ADDR_MASK have no say
    // on either side.
    const int32_t n = Bounded(map.Header.DevCount, DEVTBL_MAX);
    for (int32_t i = 0; i < n; ++i) {
        if ((map.DevTbl[i].Address & MACHINE_ADDR_MASK) == (address & MACHINE_ADDR_MASK)) {
            devId = i;
            return &map.DevTbl[i];
        }
    }
    return nullptr;
}

// The number is the top byte of the address, in two hexadecimal digits: 0x04000000 gives "M04" and
// 0x1F000000 gives "M1F".
std::string MachineName(const DevEntry &e)
{
    return Format("M%02X", static_cast<unsigned>(e.Address >> 24));
}

// Machines are paired by address and not by table position, so one that merely moved is not told
// as removed and added again. It shows as a change of DevId, plus whatever else differs in its
// record.
void CompareMachines(const CfgMap &held, const CfgMap &now, std::vector<Difference> &out)
{
    // In the order of the profile's load, then the machines only the held region has.
    const int32_t nNow = Bounded(now.Header.DevCount, DEVTBL_MAX);
    for (int32_t i = 0; i < nNow; ++i) {
        const DevEntry &b = now.DevTbl[i];
        int32_t heldId = -1;
        const DevEntry *a = FindMachine(held, b.Address, heldId);
        const std::string name = MachineName(b);
        // A machine new in the profile gets one line with its summary. There is no held record to
        // compare its keys with, and going on would read through a null pointer.
        if (a == nullptr) {
            out.push_back({"machine", name, "", "added", "", MachineSummary(b)});
            continue;
        }
        // The position counts as a difference of its own: a machine at index 0 in the region and
        // at index 1 in the profile's load reads "DevId: 0 -> 1", even with all its keys alike.
        Compare(out, "machine", name, "DevId", std::to_string(heldId), std::to_string(i));
        Compare(out, "machine", name, "Controller", FieldText(a->Controller, sizeof a->Controller),
                FieldText(b.Controller, sizeof b.Controller));
        Compare(out, "machine", name, "Device", ConnectionOf(a->DeviceCode, a->DeviceNo),
                ConnectionOf(b.DeviceCode, b.DeviceNo));
        // Every key the load stores in the record, by the key table.
        for (const CfgKey &key : CFG_KEYS) {
            // A key with a negative Field has no number in the record to read, so it is passed
            // over before CfgFieldOf is called.
            if (key.Field >= 0)
                Compare(out, "machine", name, key.Name, std::to_string(CfgFieldOf(key, *a)),
                        std::to_string(CfgFieldOf(key, b)));
        }
        // The change files are texts and not numbers, so they are compared apart from the key
        // table, each under the name of its profile section.
        for (int32_t k = 0; k < CHGFILE_KINDS; ++k)
            Compare(out, "machine", name, CHGFILE_SECTIONS[k],
                    FieldText(a->ChgFile[k], sizeof a->ChgFile[k]),
                    FieldText(b.ChgFile[k], sizeof b.ChgFile[k]));
    }
    // The second pass finds what the first cannot see: the first walks the profile's machines, so
    // one that only the region holds never came up there. The index from FindMachine is not needed
    // here.
    const int32_t nHeld = Bounded(held.Header.DevCount, DEVTBL_MAX);
    for (int32_t i = 0; i < nHeld; ++i) {
        int32_t id = -1;
        if (FindMachine(now, held.DevTbl[i].Address, id) == nullptr)
            out.push_back({"machine", MachineName(held.DevTbl[i]), "", "removed",
                           MachineSummary(held.DevTbl[i]), ""});
    }
}

// A link host is told by its name alone. The two characters are looked at in place, so the field
// needs no terminator for this test.
bool IsLinkHost(const HostEntry &e)
{
    return e.Name[0] == 'M' && e.Name[1] == 'R';
}

// For a link host, Param packs four bytes, highest first: 0x01020304 reads "1/2/3/4". The cast to
// unsigned comes before the shifts so that a negative Param, such as one with 255 in its top byte,
// does not drag its sign along.
std::string LinkBytes(const HostEntry &e)
{
    const auto p = static_cast<uint32_t>(e.Param);
    return Format("%u/%u/%u/%u", p >> 24, (p >> 16) & 255, (p >> 8) & 255, p & 255);
}

// Param has two meanings, so the kind of host must be settled before it is shown: four packed
// bytes for a link host, a port number for the others.
std::string HostValue(const HostEntry &e)
{
    if (IsLinkHost(e))
        return IpText(e.IpAddr) + ", bytes " + LinkBytes(e);
    return Format("%s, port %d", IpText(e.IpAddr).c_str(), static_cast<int>(e.Param));
}

// The name with the value, used when a slot has gone to another host and the value alone would not
// tell which host is meant.
std::string HostSummary(const HostEntry &e)
{
    return FieldText(e.Name, sizeof e.Name) + " " + HostValue(e);
}

// The slot leads because hosts are compared by slot; the name in brackets is there for the reader.
std::string HostLabel(int32_t slot, const HostEntry &e)
{
    return Format("slot %d (%s)", static_cast<int>(slot), FieldText(e.Name, sizeof e.Name).c_str());
}

// Hosts are paired by slot, unlike machines, because a machine's DeviceNo points at a slot
// (ConnectionOf turns it into "TCP host slot 1"). The same host in another slot is therefore a
// real difference.
void CompareHosts(const CfgMap &held, const CfgMap &now, std::vector<Difference> &out)
{
    const int32_t nHeld = Bounded(held.Header.HostCount, HOSTSTBL_MAX);
    const int32_t nNow = Bounded(now.Header.HostCount, HOSTSTBL_MAX);
    // The loop runs to the larger count, so with 2 held and 3 now, slot 2 is told as added. Both
    // counts are bounded by the table, so both references stay inside it; an entry past its own
    // side's count is never shown or compared.
    const int32_t n = nHeld > nNow ? nHeld : nNow;
    for (int32_t j = 0; j < n; ++j) {
        const HostEntry &a = held.HostsTbl[j];
        const HostEntry &b = now.HostsTbl[j];
        if (j >= nHeld) {
            out.push_back({"host", HostLabel(j, b), "", "added", "", HostValue(b)});
            continue;
        }
        if (j >= nNow) {
            out.push_back({"host", HostLabel(j, a), "", "removed", HostValue(a), ""});
            continue;
        }
        const std::string name = HostLabel(j, b);
        const std::string nameA = FieldText(a.Name, sizeof a.Name);
        const std::string nameB = FieldText(b.Name, sizeof b.Name);
        // With another host in the slot, address and port lines would mix two unrelated hosts, and
        // for different kinds Param would not even mean the same thing.
        if (nameA != nameB || IsLinkHost(a) != IsLinkHost(b)) {
            // Another host in the slot: its whole entry.
            Compare(out, "host", name, "entry", HostSummary(a), HostSummary(b));
            continue;
        }
        // From here on both entries have the same name and kind, so asking IsLinkHost about one of
        // them settles how Param is read in both.
        Compare(out, "host", name, "address", IpText(a.IpAddr), IpText(b.IpAddr));
        if (IsLinkHost(a))
            Compare(out, "host", name, "bytes", LinkBytes(a), LinkBytes(b));
        else
            Compare(out, "host", name, "port", std::to_string(a.Param), std::to_string(b.Param));
    }
}

// The system has no name, so each difference carries an empty one, which becomes null in the JSON.
// Flags is taken apart bit by bit so that each line bears a profile key rather than a raw number.
void CompareSystem(const CfgMap &held, const CfgMap &now, bool compareLogDir,
                   std::vector<Difference> &out)
{
    const SysInfo &a = held.Sys;
    const SysInfo &b = now.Sys;
    Compare(out, "system", "", "YearFormat", (a.Flags & SYSF_YEAR1900) != 0 ? "1900" : "AD",
            (b.Flags & SYSF_YEAR1900) != 0 ? "1900" : "AD");
    Compare(out, "system", "", "EnablePeekWM", Yes((a.Flags & SYSF_PEEKWM) != 0),
            Yes((b.Flags & SYSF_PEEKWM) != 0));
    Compare(out, "system", "", "EnableRemoteMode", Yes((a.Flags & SYSF_REMOTE) != 0),
            Yes((b.Flags & SYSF_REMOTE) != 0));
    Compare(out, "system", "", "PD_Enable", Yes((a.Flags & SYSF_PCDIRECT) != 0),
            Yes((b.Flags & SYSF_PCDIRECT) != 0));
    // Held as ten times the profile's value; shown in the profile's unit.
    Compare(out, "system", "", "ConnectingTimeOut", std::to_string(a.ConnectingTimeOut / 10),
            std::to_string(b.ConnectingTimeOut / 10));
    Compare(out, "system", "", "LogType", std::to_string(a.LogType), std::to_string(b.LogType));
    // The caller decides whether LogDir can be compared at all, since the two sides may rightly
    // differ when different libraries share one region.
    if (compareLogDir)
        Compare(out, "system", "", "LogDir", FieldText(a.LogDir, sizeof a.LogDir),
                FieldText(b.LogDir, sizeof b.LogDir));
}

// How a difference reads: "machine M04 added: WQ, serial port 4",
// "machine M02 CacheCount: 256 -> 100", "system ConnectingTimeOut: 8 -> 10".
std::string DifferenceText(const Difference &d)
{
    // Used for the console and for the "text" key of the JSON, so both read the same. With an
    // empty name no blank is added: "system", but "host slot 2 (name)".
    const std::string what = d.Part + (d.Name.empty() ? "" : " " + d.Name);
    if (d.Change == "added")
        return what + " added: " + d.Now;
    if (d.Change == "removed")
        return what + " removed: " + d.Held;
    // An empty value would leave a gap next to the arrow, so a LogDir gained since the load reads
    // "system LogDir: (none) -> /var/log/".
    auto shown = [](const std::string &s) { return s.empty() ? std::string("(none)") : s; };
    return what + " " + d.Field + ": " + shown(d.Held) + " -> " + shown(d.Now);
}

// The profile or directory argument as the directory of a library.  A path to the
// library's own profile file stands for its directory; any other file is refused,
// since the library reads no other file.
bool DirectoryOf(const std::string &arg, std::string &dir, std::string &why)
{
    // On success dir is absolute and ends in a separator, which the region name and the joining
    // with PROFILE_FILE rely on. On failure dir is left alone and why holds the whole message.
    std::string reason;
    switch (KindOfPath(arg, reason)) {
    case PathKind::Directory:
        dir = WithSeparator(AbsolutePath(arg));
        return true;
    case PathKind::File: {
        const std::string abs = AbsolutePath(arg);
        const std::string base = BaseName(abs);
        if (SameFileName(base, PROFILE_FILE)) {
            // Cutting off just the name keeps the separator before it: "/opt/zav/zavcfg.ini" has
            // 19 characters and its name 10, so the first 9 remain, "/opt/zav/".
            dir = abs.substr(0, abs.size() - base.size());
            return true;
        }
        why = arg + " is a file, not a directory: give the directory of the library (the " +
              "one whose " + PROFILE_FILE + " it reads)";
        return false;
    }
    case PathKind::Other:
        why = arg + ": Not a directory";
        return false;
    case PathKind::Missing:
    default:
        why = arg + ": " + reason;
        return false;
    }
}

} // namespace

std::string RegionNameFor(const std::string &libDir, const std::string &)
{
    // The library's own rule, given the directory its module would report.
    char name[ZW_NAME_MAX];
    // The second parameter has no name because the rule needs only the directory and its length.
    // The directory has to be in the form LibraryDirOf returns, or the name would be that of
    // another region.
    CfgRegionNameIn(libDir.c_str(), static_cast<uint32_t>(libDir.size()), name);
    return name;
}

// Works in one pass: arguments, directory, region name and profile; then the copy of the region,
// the private load, the comparison and the holders; last the output as JSON or text. Whatever goes
// wrong up to the load ends through Fail with EXIT_FAILED, before anything is printed on standard
// output.
int RunStatus(const std::vector<std::string> &args)
{
    bool json = false;
    std::string dir;
    bool haveDir = false;
    for (const std::string &a : args) {
        // Arguments are taken in order and help returns at once, so a wrong argument before it
        // still fails, while one after it is never looked at.
        if (a == "-h" || a == "--help") {
            PrintHelp(STATUS_USAGE);
            return EXIT_CLEAN;
        }
        if (a == "--json") {
            json = true;
        } else if (a.size() > 1 && a[0] == '-') {
            // A lone "-" has size 1 and does not count as an option; it goes on as the name of a
            // directory.
            return Fail("status", "unknown option '" + a + "' (try 'zavcfg status --help')");
        } else if (haveDir) {
            return Fail("status", "more than one directory given (try 'zavcfg status --help')");
        } else if (a.empty()) {
            return Fail("status", "the directory is empty");
        } else {
            dir = a;
            haveDir = true;
        }
    }
    std::string libDir;
    if (haveDir) {
        std::string why;
        if (!DirectoryOf(dir, libDir, why))
            return Fail("status", why);
        // DirectoryOf gives the directory as the user named it; the library may take another as
        // its own, and the region name and profile must follow the library. InstalledLibraryDir
        // has this step built in.
        libDir = LibraryDirOf(libDir);
    } else {
        libDir = InstalledLibraryDir();
    }
    const std::string beside = libDir + PROFILE_FILE;
    // This asks about the library's own directory alone. A profile found in the system directory
    // leaves it false, and the LogDir comparison below depends on that distinction.
    const bool hasProfile = FileOpens(beside);
    const std::string region = RegionNameFor(libDir, ZAVCFG_LIBRARY_FILE);
    std::string tried;
    const std::string profile = DefaultProfile(libDir, tried); // empty when none exists

    // Existing and being ready are kept apart: a region that another process is still loading
    // exists, but its contents cannot be compared yet, and the exit status treats it like no
    // region.
    const bool exists = ZwMapPeek(region.c_str(), &g_Held, sizeof g_Held) == 1;
    const bool ready = exists && g_Held.Header.Ready == 1;

    // What the profile would load now.  Without a profile the library reads every
    // value as missing: the same load, from a file that does not exist.
    std::vector<Difference> diffs;
    // LoadPrivate wants an absolute path. The directory is absolute already, so the path beside
    // the library is too; the found profile is put through AbsolutePath.
    const std::string readFrom = profile.empty() ? beside : AbsolutePath(profile);
    const LoadResult load = LoadPrivate(readFrom, libDir);
    // The load runs even without a ready region, because the JSON gives the profile's own counts
    // in that case too. A failed load is therefore EXIT_FAILED whatever the region's state.
    if (!load.Ok)
        return Fail("status", readFrom + ": " + load.Why);
    const CfgMap &now = PrivateMap();
    if (ready) {
        CompareMachines(g_Held, now, diffs);
        CompareHosts(g_Held, now, diffs);
        // The library in the directory puts its own directory where the profile names no
        // LogDir; a common region may have been loaded by any library.
        CompareSystem(g_Held, now, hasProfile || !load.LogDirIsLibraryDir, diffs);
    }
    // An empty list alone proves nothing, as it is also empty when nothing was compared; ready has
    // to hold as well.
    const bool inEffect = ready && diffs.empty();

    uint32_t pids[MAX_HOLDERS] = {};
    // A negative count means that the platform cannot tell, which is not the same as 0, no process
    // found. Both outputs keep the two apart.
    const int32_t found = ZwMapHolders(region.c_str(), pids, MAX_HOLDERS);
    std::vector<Holder> holders;
    // With 70 holders, 64 ids are in the array and the loop ends there. A negative count gives no
    // round at all.
    for (int32_t i = 0; i < found && static_cast<uint32_t>(i) < MAX_HOLDERS; ++i)
        holders.push_back({pids[i], ProcessCommand(pids[i])});
    const bool holdersKnown = found >= 0;

    // Without a ready region the answer is EXIT_WARNINGS. With one, it is EXIT_CLEAN if there is
    // no difference and EXIT_ERRORS if there is; the holders have no influence.
    const int status = !ready ? EXIT_WARNINGS : (inEffect ? EXIT_CLEAN : EXIT_ERRORS);
    if (json) {
        JsonWriter j;
        j.BeginObject();
        j.Key("format");
        j.Int(1);
        j.Key("library_dir");
        j.Path(libDir);
        j.Key("profile");
        if (!profile.empty())
            j.Path(AbsolutePath(profile));
        else
            j.Null();
        j.Key("region");
        j.Path(region);
        j.Key("exists");
        j.Bool(exists);
        j.Key("ready");
        j.Bool(ready);
        j.Key("machines");
        // The counts of the region are null, not 0, when it is not ready, so that a reader can
        // tell an unknown number from an empty table.
        if (ready)
            j.Int(g_Held.Header.DevCount);
        else
            j.Null();
        j.Key("hosts");
        if (ready)
            j.Int(g_Held.Header.HostCount);
        else
            j.Null();
        j.Key("profile_machines");
        j.Int(now.Header.DevCount);
        j.Key("profile_hosts");
        j.Int(now.Header.HostCount);
        j.Key("in_effect");
        if (ready)
            j.Bool(inEffect);
        else
            j.Null();
        j.Key("differences");
        j.BeginArray();
        for (const Difference &d : diffs) {
            j.BeginObject();
            j.Key("part");
            j.String(d.Part);
            j.Key("name");
            if (d.Name.empty())
                j.Null();
            else
                j.String(d.Name);
            j.Key("field");
            if (d.Field.empty())
                j.Null();
            else
                j.String(d.Field);
            j.Key("change");
            j.String(d.Change);
            j.Key("held");
            // Null marks the side that has no entry. A changed value that is empty stays an empty
            // string, so the test is on Change and not on the text.
            if (d.Change == "added")
                j.Null();
            else
                j.String(d.Held);
            j.Key("now");
            if (d.Change == "removed")
                j.Null();
            else
                j.String(d.Now);
            j.Key("text");
            j.String(DifferenceText(d));
            j.EndObject();
        }
        j.EndArray();
        j.Key("holders");
        // Null says that the platform does not tell; an empty array says that it was asked and no
        // process was found.
        if (holdersKnown) {
            j.BeginArray();
            for (const Holder &h : holders) {
                j.BeginObject();
                j.Key("pid");
                j.Int(h.Pid);
                j.Key("command");
                j.String(h.Command);
                j.EndObject();
            }
            j.EndArray();
        } else {
            j.Null();
        }
        j.EndObject();
        std::fputs(j.Text().c_str(), stdout);
        // Output is buffered, so a full disk or a closed pipe may show only at the flush. A caller
        // must not take a cut document for a good answer, hence EXIT_FAILED.
        return std::fflush(stdout) == 0 ? status : EXIT_FAILED;
    }

    const bool colour = ColourOutput();
    // Both helpers return the text untouched without colour, so no escape sequence gets into a
    // pipe or file unless colour was asked for.
    auto head = [colour](const std::string &s) { return colour ? "\033[1m" + s + "\033[0m" : s; };
    auto alert = [colour](const std::string &s) { return colour ? "\033[33m" + s + "\033[0m" : s; };
    std::printf("Library directory  %s\n", libDir.c_str());
    if (!profile.empty())
        std::printf("Profile            %s\n", AbsolutePath(profile).c_str());
    else
        std::printf("Profile            none (neither %s exists): every value is its default\n",
                    tried.c_str());
    std::printf("Region             %s\n", region.c_str());
    if (ready)
        std::printf("State              loaded: %s, %s\n",
                    Counted(g_Held.Header.DevCount, "machine").c_str(),
                    Counted(g_Held.Header.HostCount, "host").c_str());
    else if (exists)
        std::printf("State              being loaded\n");
    else
        std::printf("State              none: the next process to load the library "
                    "loads the profile\n");
    if (ready) {
        if (inEffect)
            std::printf("In effect          yes: the profile would load the same\n");
        else
            std::printf("%s\n",
                        alert("In effect          no: the profile would now load " +
                              Counted(now.Header.DevCount, "machine") + ", " +
                              Counted(now.Header.HostCount, "host") + " (" +
                              Counted(static_cast<int32_t>(diffs.size()), "difference") + ")")
                            .c_str());
    }
    // The holders are shown for a region still being loaded as well, since it exists and some
    // process may be holding it.
    if (exists) {
        if (!holdersKnown) {
            std::printf("Held by            not told: this platform names no process that "
                        "holds a region\n");
        } else if (holders.empty()) {
            std::printf("Held by            no process found (processes of other users are "
                        "not seen)\n");
        } else {
            for (size_t i = 0; i < holders.size(); ++i)
                std::printf("%s%u %s\n", i == 0 ? "Held by            " : "                   ",
                            static_cast<unsigned>(holders[i].Pid), holders[i].Command.c_str());
            // The ids past the array were not stored, so only their number can be given: 70 found
            // gives "and 6 more".
            if (found > static_cast<int32_t>(MAX_HOLDERS))
                std::printf("                   and %d more\n",
                            static_cast<int>(found - static_cast<int32_t>(MAX_HOLDERS)));
        }
    }
    if (!diffs.empty()) {
        std::printf("\n%s\n", head("Differences (held -> profile now)").c_str());
        for (const Difference &d : diffs)
            std::printf("  %s\n", DifferenceText(d).c_str());
        std::printf("\nThey take effect when the last process holding the region ends or "
                    "unloads\nthe library; the next process to load it then loads the profile "
                    "afresh.\n");
    }
    return std::fflush(stdout) == 0 ? status : EXIT_FAILED;
}
