// The 32-bit and the 64-bit zavcfg.dll side by side: processes of both widths on one
// machine share one region, one load and one set of mutexes.
//
// The installation is laid out as it is shipped: the 32-bit DLL and client in its
// directory, the 64-bit ones in its subdirectory "x64", the profile in the directory.
// This program is 64-bit; the 32-bit programs of a 32-bit build of the same sources lie
// in the subdirectory "x86" of its own directory (the test wiring copies them there).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/zw.h"
#include "process/win32/harness.h"
#include "store/cfgmap.h"

namespace
{

static_assert(sizeof(void *) == 8, "the mixed tests are a 64-bit program");

enum class Width { X86, X64 };

const char *Name(Width w)
{
    return w == Width::X86 ? "32-bit" : "64-bit";
}

Width Other(Width w)
{
    return w == Width::X86 ? Width::X64 : Width::X86;
}

// Where the programs of a width were built.
std::string BinDir(Width w)
{
    return w == Width::X64 ? ProgramDir() : ProgramDir() + "x86\\";
}

// Something of every part of the region: machines of every connection kind, hosts,
// links, change files and system settings.
const std::string kProfile = "[Machine01]\r\nController=WQ\r\nDevice=ISA1\r\nCacheEnable=1\r\n"
                             "CacheCount=128\r\nCacheCancelUnit=16\r\n"
                             "[Machine02]\r\nController=V2C\r\nDevice=PCI3\r\n"
                             "[Machine03]\r\nController=QTRA\r\nDevice=PCCD\r\n"
                             "[Machine04]\r\nController=QTRB\r\nDevice=COM2\r\n"
                             "[Machine05]\r\nController=V3WQ\r\nDevice=TCP1\r\n"
                             "ExclusiveTimeOut=1200\r\nCommConfirmTimeOut=30\r\n"
                             "[Machine08]\r\nController=WQ\r\nDevice=TCP\r\n"
                             "[Machine10]\r\nController=WQ\r\nDevice=MREA3\r\n"
                             "[Machine11]\r\nController=QTRA\r\nDevice=MRUB4\r\n"
                             "[HOSTS]\r\nTCP1=10.0.0.9,8000\r\nTCP2=10.0.0.10\r\n"
                             "MREA3=0,255,2,192.168.1.10,0\r\nMRUB4=1,200,3,192.168.1.20,2\r\n"
                             "[CHGAPIVL]\r\nWQ=wqapi.dat\r\nV3WQ=v3wqapi.dat\r\n"
                             "[NC Alarm Message]\r\nWQ=wqalarm.msg\r\n"
                             "[BACK GROUND]\r\nWQ=wqback.bmp\r\n"
                             "[System]\r\nYearFormat=AD\r\nEnablePeekWM=1\r\n"
                             "ConnectingTimeOut=8\r\nPD_Enable=1\r\n";
const std::string kEdited = "[Machine05]\r\nController=QTRA\r\nDevice=PCI2\r\n";
const std::string kEditedSeen = "M05 addr=05000000 ctl=QTRA code=1 no=18 ";

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string RegionNameOf(std::string dir)
{
    std::replace(dir.begin(), dir.end(), '\\', '/');
    return dir + "/MapFileCfg";
}

bool HeldRegion(const std::string &name)
{
    CfgMapHeader h{};
    return ZwMapPeek(name.c_str(), &h, sizeof h) == 1;
}

// The whole region `name` while some process holds it; empty when none does.
std::vector<unsigned char> PeekRegion(const std::string &name)
{
    std::vector<unsigned char> bytes(CFGMAP_SIZE);
    if (ZwMapPeek(name.c_str(), bytes.data(), CFGMAP_SIZE) != 1)
        bytes.clear();
    return bytes;
}

// "equal", or where two regions first differ.
std::string Compare(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b)
{
    if (a.size() != b.size())
        return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    const auto at = std::mismatch(a.begin(), a.end(), b.begin());
    if (at.first == a.end())
        return "equal";
    return "first difference at offset " + std::to_string(at.first - a.begin());
}

bool Copy(const std::string &from, const std::string &to)
{
    return CopyFileA(from.c_str(), to.c_str(), FALSE) != 0;
}

// A two-width installation: DLL and client of one width in the directory, of the
// other in a subdirectory (by default the 32-bit ones in the directory and the 64-bit
// ones in "x64", as shipped).  The profile, when given, lies in the directory.
class TwoWidths : public TempDir
{
  public:
    explicit TwoWidths(const std::string *profile, const std::string &sub = "x64",
                       Width inSub = Width::X64)
        : sub_(Path() + "\\" + sub), inSub_(inSub)
    {
        CreateDirectoryA(sub_.c_str(), nullptr);
        for (const Width w : {Width::X86, Width::X64}) {
            ok_ = Copy(BinDir(w) + "zavcfg.dll", Dir(w) + "\\zavcfg.dll") && ok_;
            ok_ = Copy(BinDir(w) + "zavcfg_client.exe", Client(w)) && ok_;
        }
        if (profile != nullptr)
            ok_ = WriteProfile(*profile) && ok_;
    }
    bool Ok() const { return ok_; }
    const std::string &Sub() const { return sub_; }
    std::string Dir(Width w) const { return w == inSub_ ? sub_ : Path(); }
    std::string Client(Width w) const { return Dir(w) + "\\zavcfg_client.exe"; }
    bool WriteProfile(const std::string &text) const { return Write("zavcfg.ini", text); }
    bool WriteSubProfile(const std::string &text) const
    {
        return WriteFileText(sub_ + "\\zavcfg.ini", text);
    }
    std::string RegionName() const { return RegionNameOf(Path()); }

  private:
    std::string sub_;
    Width inSub_;
    bool ok_ = true;
};

// Where the one profile of both widths lies: beside the 32-bit DLL of a two-width
// installation (the installation's region), or in the Windows directory with none in
// the installation (the common region "MapFileCfg").
enum class Where { Installation, WindowsDirectory };

const Where kWheres[] = {Where::Installation, Where::WindowsDirectory};

const char *Name(Where w)
{
    return w == Where::Installation ? "profile in the installation"
                                    : "profile in the Windows directory";
}

// A two-width installation and its profile where `where` says.
class SharedProfile
{
  public:
    SharedProfile(Where where, const std::string &profile)
        : inst_(where == Where::Installation ? &profile : nullptr)
    {
        if (where == Where::WindowsDirectory)
            common_.emplace(&profile);
    }
    // Runs here: a test that changes the Windows directory runs in a Wine prefix only.
    static bool Runs(Where where) { return where == Where::Installation || UnderWine(); }
    bool Ok() const { return inst_.Ok(); }
    std::string Client(Width w) const { return inst_.Client(w); }
    bool WriteProfile(const std::string &text) const
    {
        return common_ ? common_->Write(text) : inst_.WriteProfile(text);
    }
    std::string RegionName() const { return common_ ? "MapFileCfg" : inst_.RegionName(); }

  private:
    TwoWidths inst_;
    std::optional<WindowsDirProfile> common_;
};

// Everything a client tells of its configuration ("zavcfg_client dump"), or the
// marker of what went wrong.
std::string Dump(Child &c)
{
    std::string all;
    for (;;) {
        const std::string line = c.Line();
        if (line == "end")
            return all;
        if (line.empty() || line[0] == '<')
            return all + line;
        all += line + "\n";
    }
}

// The line of a dump that begins with `prefix`; empty when none does.
std::string LineOf(const std::string &dump, const std::string &prefix)
{
    for (size_t start = 0; start < dump.size();) {
        const size_t end = std::min(dump.find('\n', start), dump.size());
        if (dump.compare(start, prefix.size(), prefix) == 0)
            return dump.substr(start, end - start);
        start = end + 1;
    }
    return "";
}

class Event
{
  public:
    explicit Event(const std::string &what) : name_(Unique(what))
    {
        h_ = CreateEventA(nullptr, TRUE, FALSE, name_.c_str());
    }
    ~Event()
    {
        if (h_ != nullptr)
            CloseHandle(h_);
    }
    Event(const Event &) = delete;
    Event &operator=(const Event &) = delete;
    const std::string &Name() const { return name_; }
    HANDLE Handle() const { return h_; }

  private:
    std::string name_;
    HANDLE h_ = nullptr;
};

// --- one load for both widths ---

TEST(MixedWidths, WhicheverWidthComesFirstLoadsAndTheOtherCopies)
{
    for (const Where where : kWheres) {
        for (const Width first : {Width::X86, Width::X64}) {
            if (!SharedProfile::Runs(where))
                continue;
            const Width second = Other(first);
            SCOPED_TRACE(std::string(Name(where)) + ", the loader is " + Name(first));
            SharedProfile inst(where, kProfile);
            ASSERT_TRUE(inst.Ok());
            Child loader(inst.Client(first), "dump");
            const std::string loaded = Dump(loader);
            ASSERT_NE(LineOf(loaded, "M11 ").find("link=1:MRUB/1/200/3/192.168.1.20/2"),
                      std::string::npos)
                << loaded;
            EXPECT_TRUE(HeldRegion(inst.RegionName()));

            // The file changes: while the first process holds the region, processes of
            // both widths copy what it loaded.
            ASSERT_TRUE(inst.WriteProfile(kEdited));
            Child other(inst.Client(second), "dump");
            EXPECT_EQ(Dump(other), loaded);
            Child same(inst.Client(first), "dump");
            EXPECT_EQ(Dump(same), loaded);
            EXPECT_EQ(loader.Release(), 0);
            EXPECT_EQ(same.Release(), 0);
            // The loader has gone; a process of the other width still holds the region.
            Child late(inst.Client(first), "dump");
            EXPECT_EQ(Dump(late), loaded);
            EXPECT_EQ(late.Release(), 0);
            EXPECT_EQ(other.Release(), 0);

            // The last holder has gone: the next process loads the file afresh.
            EXPECT_FALSE(HeldRegion(inst.RegionName()));
            Child fresh(inst.Client(second), "dump");
            EXPECT_NE(Dump(fresh).find(kEditedSeen), std::string::npos);
            EXPECT_EQ(fresh.Release(), 0);
        }
    }
}

TEST(MixedWidths, ProcessesOfBothWidthsStartingTogetherLoadOnce)
{
    // The API log writes a line at every start, and only the load starts it: one
    // "start" line is one load.
    for (const Where where : kWheres) {
        if (!SharedProfile::Runs(where))
            continue;
        SCOPED_TRACE(Name(where));
        TempDir logs;
        const std::string profile = kProfile + "LogType=1\r\nLogDir=" + logs.Path() + "\r\n";
        SharedProfile inst(where, profile);
        ASSERT_TRUE(inst.Ok());
        std::vector<std::unique_ptr<Child>> all;
        for (int i = 0; i < 8; ++i)
            all.push_back(
                std::make_unique<Child>(inst.Client(i % 2 == 0 ? Width::X86 : Width::X64), "dump"));
        const std::string first = Dump(*all[0]);
        ASSERT_NE(LineOf(first, "M05 ").find("tcp=1:10.0.0.9:8000"), std::string::npos) << first;
        for (size_t i = 1; i < all.size(); ++i)
            EXPECT_EQ(Dump(*all[i]), first) << "process " << i;
        const std::string log = logs.Read("zavapi.log");
        size_t starts = 0;
        for (size_t at = log.find("start pid="); at != std::string::npos;
             at = log.find("start pid=", at + 1))
            ++starts;
        EXPECT_EQ(starts, 1u) << log;
        for (auto &c : all)
            EXPECT_EQ(c->Release(), 0);
    }
}

TEST(MixedWidths, BothWidthsLoadTheSameBytes)
{
    // The same profile loaded once by each width, into the same region: every byte of
    // the two loads is the same.
    for (const Where where : kWheres) {
        if (!SharedProfile::Runs(where))
            continue;
        SCOPED_TRACE(Name(where));
        SharedProfile inst(where, kProfile);
        ASSERT_TRUE(inst.Ok());
        std::vector<unsigned char> loaded[2];
        for (const Width w : {Width::X86, Width::X64}) {
            SCOPED_TRACE(Name(w));
            Child c(inst.Client(w), "dump");
            ASSERT_EQ(c.Line().rfind("sys ", 0), 0u);
            loaded[w == Width::X64] = PeekRegion(inst.RegionName());
            EXPECT_EQ(c.Release(), 0);
            ASSERT_EQ(loaded[w == Width::X64].size(), CFGMAP_SIZE);
        }
        CfgMapHeader h{};
        std::memcpy(&h, loaded[0].data(), sizeof h);
        EXPECT_EQ(h.DevCount, 8);
        EXPECT_EQ(h.Ready, 1);
        EXPECT_EQ(Compare(loaded[0], loaded[1]), "equal");
    }
}

// --- the loader mutexes across widths ---

TEST(MixedWidths, AWaiterTakesOverFromALoaderOfTheOtherWidthThatDied)
{
    for (const Where where : kWheres) {
        for (const Width loaderWidth : {Width::X64, Width::X86}) {
            if (!SharedProfile::Runs(where))
                continue;
            const Width waiterWidth = Other(loaderWidth);
            SCOPED_TRACE(std::string(Name(where)) + ", the loader is " + Name(loaderWidth));
            SharedProfile inst(where, kProfile);
            ASSERT_TRUE(inst.Ok());
            // What a clean load of the profile gives.
            std::string expected;
            std::vector<unsigned char> clean;
            {
                Child c(inst.Client(loaderWidth), "dump");
                expected = Dump(c);
                clean = PeekRegion(inst.RegionName());
                EXPECT_EQ(c.Release(), 0);
            }
            ASSERT_EQ(clean.size(), CFGMAP_SIZE);

            // A process creates the region as the loader would, writes rubbish into it and
            // never finishes.
            Event up("zavcfg-loader-up");
            ASSERT_NE(up.Handle(), nullptr);
            Child loader(BinDir(loaderWidth) + "zavcfg_process_tests.exe",
                         "--hold-loader \"" + inst.RegionName() + "\" " + up.Name());
            ASSERT_EQ(WaitForSingleObject(up.Handle(), 60000), WAIT_OBJECT_0);

            Child waiter(inst.Client(waiterWidth), "dump");
            Sleep(300);
            EXPECT_FALSE(waiter.HasOutput()) << "the waiter must wait while the loader lives";
            loader.Kill();
            EXPECT_EQ(Dump(waiter), expected);
            EXPECT_EQ(Compare(PeekRegion(inst.RegionName()), clean), "equal");

            // The waiter finished the load: a process of the dead loader's width copies it.
            ASSERT_TRUE(inst.WriteProfile(kEdited));
            Child later(inst.Client(loaderWidth), "dump");
            EXPECT_EQ(Dump(later), expected);
            EXPECT_EQ(later.Release(), 0);
            EXPECT_EQ(waiter.Release(), 0);
        }
    }
}

TEST(MixedWidths, ExactlyOneProcessOfEitherWidthCreatesTheRegion)
{
    // The platform layers of both widths race for one region under its guard mutex.
    const std::string name = "C:/zavcfg-test/" + Unique("mixed-race") + "/MapFileCfg";
    Event go("zavcfg-start"), done("zavcfg-done");
    const std::string ready = Unique("zavcfg-ready");
    const HANDLE count = CreateSemaphoreA(nullptr, 0, 64, ready.c_str());
    ASSERT_TRUE(go.Handle() != nullptr && done.Handle() != nullptr && count != nullptr);
    constexpr int kProcesses = 6;
    std::vector<std::unique_ptr<Child>> racers;
    for (int i = 0; i < kProcesses; ++i) {
        const Width w = i % 2 == 0 ? Width::X86 : Width::X64;
        racers.push_back(std::make_unique<Child>(BinDir(w) + "zavcfg_platform_tests.exe",
                                                 "--race \"" + name + "\" " + go.Name() + " " +
                                                     ready + " " + done.Name()));
        ASSERT_TRUE(racers.back()->Started());
    }
    SetEvent(go.Handle());
    for (int i = 0; i < kProcesses; ++i)
        ASSERT_EQ(WaitForSingleObject(count, 60000), WAIT_OBJECT_0);
    SetEvent(done.Handle()); // all of them hold the region now
    int creators = 0;
    for (auto &r : racers) {
        const long code = r->ExitCode(60000);
        ASSERT_TRUE(code == 0 || code == 1) << code;
        creators += code == 0 ? 1 : 0;
    }
    EXPECT_EQ(creators, 1);
    CloseHandle(count);
}

// --- where a library takes its profile and region from ---

// Which profile, region and library directory a DLL in a subdirectory takes.
struct Layout {
    const char *Sub;    // the subdirectory that holds the DLL of width `Width`
    Width InSub;        // the DLL in the subdirectory
    bool SubProfile;    // a profile beside it too
    const char *Expect; // "installation": the directory's; "own": the subdirectory's;
                        // "common": "MapFileCfg" and the subdirectory as its directory
};

const Layout kLayouts[] = {
    // The 64-bit DLL of a two-width installation takes the installation's.
    {"x64", Width::X64, false, "installation"},
    {"X64", Width::X64, false, "installation"},
    // A profile beside it is its own, as beside every library.
    {"x64", Width::X64, true, "own"},
    // Only "x64" is the 64-bit subdirectory; a 32-bit DLL there keeps the rule it had.
    {"amd64", Width::X64, false, "common"},
    {"x64", Width::X86, false, "common"},
    {"x64", Width::X86, true, "own"},
};

TEST(MixedWidths, ADllInTheSubdirectoryX64TakesTheInstallationsProfileAndRegion)
{
    const std::string kSubProfile = "[Machine07]\r\nController=QTRB\r\nDevice=COM3\r\n";
    for (const Layout &l : kLayouts) {
        SCOPED_TRACE(std::string(l.Sub) + ", " + Name(l.InSub) + (l.SubProfile ? ", " : ", no ") +
                     "profile beside it: " + l.Expect);
        TwoWidths inst(&kProfile, l.Sub, l.InSub);
        ASSERT_TRUE(inst.Ok());
        if (l.SubProfile) {
            ASSERT_TRUE(inst.WriteSubProfile(kSubProfile));
        }
        const std::string expect = l.Expect;
        Child c(inst.Client(l.InSub), "dump");
        const std::string seen = Dump(c);
        const std::string sys = LineOf(seen, "sys ");
        const std::string logDir = sys.substr(sys.find("logdir=") + 7);
        if (expect == "installation") {
            EXPECT_TRUE(HeldRegion(inst.RegionName()));
            EXPECT_NE(LineOf(seen, "M05 ").find("tcp=1:10.0.0.9:8000"), std::string::npos) << seen;
            EXPECT_EQ(logDir, Lower(inst.Path() + "\\"));
        } else if (expect == "own") {
            EXPECT_TRUE(HeldRegion(RegionNameOf(inst.Sub())));
            EXPECT_EQ(LineOf(seen, "M07 ").rfind("M07 addr=07000000 ctl=QTRB code=2 no=3 ", 0), 0u)
                << seen;
            EXPECT_EQ(LineOf(seen, "M05 "), "");
            EXPECT_EQ(logDir, Lower(inst.Sub() + "\\"));
        } else {
            EXPECT_TRUE(HeldRegion("MapFileCfg"));
            EXPECT_EQ(logDir, Lower(inst.Sub() + "\\"));
        }
        EXPECT_FALSE(expect != "installation" && HeldRegion(inst.RegionName()));
        EXPECT_FALSE(expect != "own" && HeldRegion(RegionNameOf(inst.Sub())));
        EXPECT_EQ(c.Release(), 0);
    }
}

} // namespace
