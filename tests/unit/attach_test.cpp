// Attach and detach on the fake platform: region name, loading and waiting, the
// failure paths and what the library answers after a failed attach.
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "load/load.h"
#include "store/region.h"

namespace
{

constexpr char kProfile[] = "[Machine01]\nController=WQ\nDevice=ISA1\n";

class AttachTest : public CfgFixture
{
  protected:
    // Makes the common region look as if another process created and holds it.
    CfgMap &HeldElsewhere(const std::string &name = "MapFileCfg")
    {
        FakeRegion &r = g_Fake.Named[name];
        r.Bytes.assign(CFGMAP_SIZE, 0);
        r.Holders = 1;
        CfgMap &map = *reinterpret_cast<CfgMap *>(r.Bytes.data());
        map.Header.HostCount = 1; // as a load leaves it
        return map;
    }
};

struct NameCase {
    const char *ModulePath;
    char Separator;
    const char *ProfileBeside; // path ZwFileOpen opens, or null
    const char *Expected;
};

TEST_F(AttachTest, RegionNameFollowsTheLibraryDirectory)
{
    // The limit is on the directory (249 characters with its separators), whatever
    // the library file's own name: a path longer than 259 characters still counts.
    const std::string dir249 = "/" + std::string(247, 'd') + "/";
    const std::string dir250 = "/" + std::string(248, 'd') + "/";
    const std::string lib249 = dir249 + "libzavcfg.so";
    const std::string lib250 = dir250 + "libzavcfg.so";
    const std::string ini249 = dir249 + "zavcfg.ini";
    const std::string ini250 = dir250 + "zavcfg.ini";
    const std::string name249 = dir249 + "MapFileCfg";
    const std::string dir200 = "/" + std::string(198, 'e') + "/";
    const std::string lib300 = dir200 + std::string(100, 'l');
    const std::string ini300 = dir200 + "zavcfg.ini";
    const std::string name300 = dir200 + "MapFileCfg";
    const NameCase cases[] = {
        {"C:\\A\\B\\zavcfg.dll", '\\', "C:\\A\\B\\zavcfg.ini", "C:/A/B/MapFileCfg"},
        {"C:\\A\\B\\zavcfg.dll", '\\', nullptr, "MapFileCfg"},
        {"C:\\Zav\\Lib\\zavcfg.dll", '\\', "C:\\Zav\\Lib\\zavcfg.ini", "C:/Zav/Lib/MapFileCfg"},
        {"/opt/zav/lib/libzavcfg.so", '/', "/opt/zav/lib/zavcfg.ini", "/opt/zav/lib/MapFileCfg"},
        {"/opt/zav/lib/libzavcfg.so", '/', "/opt/zav/zavcfg.ini", "MapFileCfg"},
        {"libzavcfg.so", '/', "zavcfg.ini", "MapFileCfg"},
        {lib249.c_str(), '/', ini249.c_str(), name249.c_str()},
        {lib250.c_str(), '/', ini250.c_str(), "MapFileCfg"},
        {lib300.c_str(), '/', ini300.c_str(), name300.c_str()},
    };
    for (const NameCase &c : cases) {
        SCOPED_TRACE(c.ModulePath);
        FakeReset();
        g_Fake.ModulePath = c.ModulePath;
        g_Fake.Separator = c.Separator;
        if (c.ProfileBeside != nullptr)
            g_Fake.Files.insert(c.ProfileBeside);
        char name[ZW_NAME_MAX];
        std::memset(name, 'x', sizeof name);
        CfgRegionName(name);
        EXPECT_STREQ(name, c.Expected);
        // The rest of the buffer is zero.
        for (size_t i = std::strlen(name); i < sizeof name; ++i)
            ASSERT_EQ(name[i], 0) << i;
    }
}

// The 64-bit DLL of an installation of both widths lies in "x64" below the 32-bit one.
struct WidthCase {
    const char *WidthSubdirectory; // "x64" as in the 64-bit Windows build, null in others
    const char *ModulePath;
    std::vector<std::string> Profiles; // where "zavcfg.ini" lies
    const char *Region;
    const char *LibraryDir; // the library's directory: the default API log directory
    const char *Beside;     // the profile read beside the library, "" when none
};

TEST_F(AttachTest, TheLibraryInX64TakesTheInstallationsDirectory)
{
    const WidthCase cases[] = {
        {"x64",
         "C:\\Zav\\x64\\zavcfg.dll",
         {"C:\\Zav\\zavcfg.ini"},
         "C:/Zav/MapFileCfg",
         "C:\\Zav\\",
         "C:\\Zav\\zavcfg.ini"},
        {"x64",
         "C:\\Zav\\X64\\zavcfg.dll",
         {"C:\\Zav\\zavcfg.ini"},
         "C:/Zav/MapFileCfg",
         "C:\\Zav\\",
         "C:\\Zav\\zavcfg.ini"},
        {"x64",
         "C:\\x64\\zavcfg.dll",
         {"C:\\zavcfg.ini"},
         "C:/MapFileCfg",
         "C:\\",
         "C:\\zavcfg.ini"},
        // A profile of its own is its own.
        {"x64",
         "C:\\Zav\\x64\\zavcfg.dll",
         {"C:\\Zav\\x64\\zavcfg.ini", "C:\\Zav\\zavcfg.ini"},
         "C:/Zav/x64/MapFileCfg",
         "C:\\Zav\\x64\\",
         "C:\\Zav\\x64\\zavcfg.ini"},
        // No profile in either: the common region, with the installation's directory.
        {"x64", "C:\\Zav\\x64\\zavcfg.dll", {}, "MapFileCfg", "C:\\Zav\\", ""},
        // Only a directory named exactly "x64" is the width subdirectory.
        {"x64",
         "C:\\Zav\\amd64\\zavcfg.dll",
         {"C:\\Zav\\zavcfg.ini"},
         "MapFileCfg",
         "C:\\Zav\\amd64\\",
         ""},
        {"x64",
         "C:\\Zav\\ax64\\zavcfg.dll",
         {"C:\\Zav\\zavcfg.ini"},
         "MapFileCfg",
         "C:\\Zav\\ax64\\",
         ""},
        {"x64",
         "C:\\Zav\\x64\\y\\zavcfg.dll",
         {"C:\\Zav\\x64\\zavcfg.ini"},
         "MapFileCfg",
         "C:\\Zav\\x64\\y\\",
         ""},
        // A build without a width subdirectory (32-bit, Linux) keeps every layout.
        {nullptr,
         "C:\\Zav\\x64\\zavcfg.dll",
         {"C:\\Zav\\zavcfg.ini"},
         "MapFileCfg",
         "C:\\Zav\\x64\\",
         ""},
        {nullptr,
         "C:\\Zav\\zavcfg.dll",
         {"C:\\Zav\\zavcfg.ini"},
         "C:/Zav/MapFileCfg",
         "C:\\Zav\\",
         "C:\\Zav\\zavcfg.ini"},
    };
    for (const WidthCase &c : cases) {
        SCOPED_TRACE(std::string(c.WidthSubdirectory != nullptr ? "x64 build: " : "") +
                     c.ModulePath);
        FakeReset();
        g_Fake.WidthSubdirectory = c.WidthSubdirectory;
        g_Fake.ModulePath = c.ModulePath;
        g_Fake.Separator = '\\';
        for (const std::string &f : c.Profiles)
            g_Fake.Files.insert(f);
        char name[ZW_NAME_MAX];
        CfgRegionName(name);
        EXPECT_STREQ(name, c.Region);
        char dir[ZW_PATH_MAX];
        EXPECT_EQ(CfgModuleDirectory(dir, sizeof dir), std::strlen(c.LibraryDir));
        EXPECT_STREQ(dir, c.LibraryDir);
        char beside[ZW_NAME_MAX];
        EXPECT_EQ(ZwBesideLibrary(PROFILE_FILE, beside, sizeof beside), std::strlen(c.Beside));
        EXPECT_STREQ(beside, c.Beside);
    }
}

TEST_F(AttachTest, TheLoadOfTheLibraryInX64StoresTheInstallationsLogDirectory)
{
    // What the load writes must not depend on which width loads: the default API log
    // directory is the installation's for both.
    g_Fake.WidthSubdirectory = "x64";
    g_Fake.ModulePath = "C:\\Zav\\x64\\zavcfg.dll";
    g_Fake.Separator = '\\';
    g_Fake.Files.insert("C:\\Zav\\zavcfg.ini");
    g_Fake.Directories.insert("C:\\Zav\\");
    ASSERT_EQ(Attach(kProfile), 1);
    EXPECT_EQ(g_Fake.MapNames.front(), "C:/Zav/MapFileCfg");
    EXPECT_STREQ(Shared().Sys.LogDir, "c:\\zav\\");
}

// The attach looks beside the library once, for the name and the load, and leaves no
// answer fixed behind it.
TEST_F(AttachTest, TheLookBesideTheLibraryEndsWithTheAttach)
{
    g_Fake.Files.insert("/opt/zav/lib/zavcfg.ini");
    ASSERT_EQ(Attach(kProfile), 1);
    EXPECT_EQ(g_Fake.MapNames[0], "/opt/zav/lib/MapFileCfg");
    g_Fake.Files.clear();
    char path[ZW_NAME_MAX];
    EXPECT_EQ(ZwBesideLibrary("zavcfg.ini", path, sizeof path), 0u);
    g_Fake.Files.insert("/opt/zav/lib/zavcfg.ini");
    EXPECT_GT(ZwBesideLibrary("zavcfg.ini", path, sizeof path), 0u);
}

TEST_F(AttachTest, FirstProcessLoadsAndTakesItsSnapshot)
{
    g_Fake.Files.insert("/opt/zav/lib/zavcfg.ini");
    ASSERT_EQ(Attach(kProfile), 1);

    ASSERT_EQ(g_Fake.MapNames.size(), 2u);
    EXPECT_EQ(g_Fake.MapNames[0], "/opt/zav/lib/MapFileCfg"); // the shared region
    EXPECT_EQ(g_Fake.MapNames[1], "");                        // the snapshot, private
    EXPECT_NE(g_Fake.Callbacks, nullptr);
    EXPECT_EQ(Shared().Header.Ready, 1);
    EXPECT_EQ(Shared().Header.DevCount, 1);
    EXPECT_EQ(std::memcmp(&Local(), &Shared(), CFGMAP_SIZE), 0);
    EXPECT_EQ(g_Fake.LocksCreated, 1);
    EXPECT_TRUE(g_Fake.Sleeps.empty());

    // The working view is the snapshot; the shared set stays on the shared region.
    EXPECT_EQ(g_Cfg.WorkSet.DevTbl, Local().DevTbl);
    EXPECT_EQ(g_Cfg.WorkSet.Sys, &Local().Sys);
    EXPECT_EQ(g_Cfg.WorkSet.HostsTbl, Local().HostsTbl);
    EXPECT_EQ(g_Cfg.SharedSet.DevTbl, Shared().DevTbl);

    // A change to the snapshot stays there.
    Local().DevTbl[0].CacheCount = 7;
    EXPECT_EQ(Shared().DevTbl[0].CacheCount, 256);
}

TEST_F(AttachTest, LaterProcessCopiesAReadyRegionWithoutSleeping)
{
    CfgMap &other = HeldElsewhere();
    other.Header.DevCount = 1;
    other.Header.HostCount = 1;
    other.DevTbl[0].Address = 0x05000000;
    std::strcpy(other.DevTbl[0].DevName, "M05");
    other.Header.Ready = 1;

    ASSERT_EQ(Attach("[Machine01]\nController=WQ\nDevice=ISA1\n"), 1);
    EXPECT_TRUE(g_Fake.Sleeps.empty());
    EXPECT_EQ(g_Fake.ProfileReads, 0); // it never loads
    EXPECT_EQ(std::memcmp(&Local(), &other, CFGMAP_SIZE), 0);
    EXPECT_EQ(Dev(0).Address, 0x05000000u);
}

TEST_F(AttachTest, ALaterProcessMakesTheRegionsViewOnlyToCompareWithIt)
{
    // Its snapshot is a copy of the region; the region's own view is made at the first
    // function that compares with the region as loaded, once, and only by those.
    CfgMap &other = HeldElsewhere();
    other.Header.DevCount = 1;
    other.DevTbl[0].Address = 0x05000000;
    other.DevTbl[0].DeviceNo = 48;
    std::strcpy(other.DevTbl[0].DevName, "M05");
    std::strcpy(other.DevTbl[0].Section, "Machine05");
    other.Header.Ready = 1;
    ASSERT_EQ(Attach("[Machine05]\nPD_Preference=DISK\n"), 1);
    EXPECT_EQ(g_Fake.ViewsMade, 0);
    EXPECT_EQ(g_Cfg.SharedMap.load(), nullptr);

    // The reader of a loaded machine's section finds it in the snapshot.
    PcDirectData pd = {};
    EXPECT_EQ(zavGetCardNumByPCData(0, &pd), 1);
    EXPECT_STREQ(pd.Preference, "DISK");
    EXPECT_EQ(g_Fake.ViewsMade, 0);

    // Without the view the comparison cannot be made: refused, and asked again later.
    g_Fake.FailView = true;
    EXPECT_EQ(zavIsAddDeviceByAddr(0x06000000), 0);
    EXPECT_EQ(zavIsChangeDeviceByAddr(0x06000000), 0);
    g_Fake.FailView = false;

    Dev(0).DeviceNo = 49; // as a registration again would change it
    const struct {
        int32_t(ZAVCFG_CALL *Fn)(int32_t);
        int32_t Address, Expected;
    } cases[] = {
        {zavIsAddDeviceByAddr, 0x06000000, 1},
        {zavIsAddDeviceByAddr, 0x05000000, 0},
        {zavIsChangeDeviceByAddr, 0x05000000, 1},
        {zavIsChangeDeviceByAddr, 0x06000000, 1},
    };
    // Threads that compare at once make the view once between them.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&cases, &wrong] {
            for (const auto &c : cases) {
                if (c.Fn(c.Address) != c.Expected)
                    ++wrong;
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(g_Fake.ViewsMade, 1);
    EXPECT_EQ(g_Cfg.SharedMap.load(), &other);
    CfgEntry(nullptr, 0);
    EXPECT_EQ(g_Fake.Named["MapFileCfg"].Holders, 1); // only the other process
}

TEST_F(AttachTest, ALaterProcessWhoseCopyFailsLetsGoOfTheRegion)
{
    CfgMap &other = HeldElsewhere();
    other.Header.HostCount = 1;
    other.Header.Ready = 1;
    g_Fake.FailMapCall = 1; // the copy, made only once the region is ready
    EXPECT_EQ(Attach(kProfile), 0);
    EXPECT_EQ(g_Fake.MapCalls, 2);
    EXPECT_EQ(g_Fake.PrivateMaps, 0);
    EXPECT_EQ(g_Fake.Named["MapFileCfg"].Holders, 1); // only the other process
    EXPECT_EQ(g_Cfg.SharedMap.load(), nullptr);
    EXPECT_EQ(zavSearchDevIdByAddr(0x01000000), -1);
    CfgEntry(nullptr, 0);
}

TEST_F(AttachTest, LaterProcessPollsUntilReady)
{
    CfgMap &other = HeldElsewhere();
    g_Fake.OnSleep = [&other] {
        if (g_Fake.Sleeps.size() == 3)
            other.Header.Ready = 1;
    };
    ASSERT_EQ(Attach(kProfile), 1);
    EXPECT_EQ(g_Fake.Sleeps, (std::vector<uint32_t>{10, 10, 10}));
}

TEST_F(AttachTest, ReadyWaitEndsOnlyAfterMoreThan180000Ms)
{
    for (uint32_t start : {0u, 0xFFFFFF00u, 0xFFFFFFFFu - 90000u}) {
        SCOPED_TRACE(start);
        FakeReset();
        HeldElsewhere();
        g_Fake.Ticks = start;
        uint32_t elapsedAtFailure = 0;
        EXPECT_EQ(Attach(kProfile), 0);
        elapsedAtFailure = g_Fake.Ticks - start;
        // Polls every 10 ms; at exactly 180,000 ms it still waits.
        EXPECT_EQ(g_Fake.Sleeps.size(), 18001u);
        EXPECT_EQ(elapsedAtFailure, 180010u);
        EXPECT_EQ(g_Fake.PrivateMaps, 0);
        EXPECT_EQ(g_Fake.Named["MapFileCfg"].Holders, 1); // only the other process
        EXPECT_EQ(g_Fake.LocksCreated, 0);
        CfgEntry(nullptr, 0);
        EXPECT_EQ(g_Fake.Named["MapFileCfg"].Holders, 1);
    }
}

struct FailureCase {
    const char *What;
    void (*Arrange)();
    int MapsReleased; // by the failed attach itself
};

TEST_F(AttachTest, AWaiterTakesOverFromALoaderThatDied)
{
    CfgMap &other = HeldElsewhere();
    other.Header.DevCount = 200; // what the dead loader left half-written
    g_Fake.LoaderGoneAtPoll = 2;
    ASSERT_EQ(Attach(kProfile), 1);
    EXPECT_EQ(g_Fake.Sleeps.size(), 2u);
    EXPECT_EQ(g_Fake.LoadDones, 1);
    EXPECT_EQ(other.Header.Ready, 1);
    EXPECT_EQ(other.Header.DevCount, 1); // loaded afresh from the profile
    EXPECT_EQ(std::memcmp(&Local(), &other, CFGMAP_SIZE), 0);
}

TEST_F(AttachTest, AWaiterThatCannotHaveTheRegionsViewLeavesTheLoadToTheNext)
{
    // It lets go without telling anyone that the load is done: the next waiter finds
    // the loader gone and takes over.
    HeldElsewhere();
    g_Fake.LoaderGoneAtPoll = 0;
    g_Fake.FailView = true;
    EXPECT_EQ(Attach(kProfile), 0);
    EXPECT_EQ(g_Fake.LoadDones, 0);
    EXPECT_EQ(g_Fake.PrivateMaps, 0);
    EXPECT_EQ(g_Fake.Named["MapFileCfg"].Holders, 1);
    EXPECT_EQ(g_Cfg.SharedRegion, nullptr);
    EXPECT_FALSE(CfgReady());
}

// A loader that cannot have its snapshot fails its own attach, but loads the region
// first: the processes waiting for it, or coming to it while they hold it, would else
// wait in vain (on Windows nothing tells them that the loader gave up).
TEST_F(AttachTest, ALoaderWithoutASnapshotStillLoadsTheRegionForTheOthers)
{
    const auto region = [] {
        return reinterpret_cast<const CfgMap *>(g_Fake.Named["MapFileCfg"].Bytes.data());
    };
    // A first process: the region it made is loaded, then let go.
    g_Fake.FailMapCall = 1; // the snapshot, made after the shared region
    EXPECT_EQ(Attach(kProfile), 0);
    EXPECT_EQ(g_Fake.LoadDones, 1);
    EXPECT_EQ(region()->Header.Ready, 1);
    EXPECT_EQ(region()->Header.DevCount, 1);
    EXPECT_EQ(g_Fake.Named["MapFileCfg"].Holders, 0);
    EXPECT_EQ(g_Fake.PrivateMaps, 0);
    EXPECT_EQ(g_Cfg.SharedMap.load(), nullptr);

    // A waiter that takes over from a dead loader: what that loader left is not kept.
    FakeReset();
    CfgMap &other = HeldElsewhere();
    other.Header.DevCount = 200;
    other.DevTbl[100].Address = 0x12000000;
    g_Fake.LoaderGoneAtPoll = 0;
    g_Fake.FailMapCall = 1;
    EXPECT_EQ(Attach(kProfile), 0);
    EXPECT_EQ(g_Fake.LoadDones, 1);
    EXPECT_EQ(other.Header.Ready, 1);
    EXPECT_EQ(other.Header.DevCount, 1);
    EXPECT_EQ(other.DevTbl[100].Address, 0u);
    EXPECT_EQ(g_Fake.Named["MapFileCfg"].Holders, 1); // only the other process
    CfgEntry(nullptr, 0);
}

TEST_F(AttachTest, TheLoaderStoresItsSnapshotBeforeItMarksTheRegionReady)
{
    ASSERT_EQ(Attach(kProfile), 1);
    ASSERT_EQ(g_Fake.MapStores, 1);
    ASSERT_EQ(g_Fake.LastStore.size(), CFGMAP_SIZE);
    // What the store wrote is the load with Ready still 0: a waiter that sees Ready
    // sees a region that was whole before it.
    const auto stored = std::make_unique<CfgMap>();
    std::memcpy(stored.get(), g_Fake.LastStore.data(), CFGMAP_SIZE);
    EXPECT_EQ(stored->Header.Ready, 0);
    EXPECT_EQ(stored->Header.DevCount, 1);
    stored->Header.Ready = 1;
    const CfgMap &shared =
        *reinterpret_cast<const CfgMap *>(g_Fake.Named["MapFileCfg"].Bytes.data());
    EXPECT_EQ(shared.Header.Ready, 1);
    EXPECT_EQ(std::memcmp(stored.get(), &shared, CFGMAP_SIZE), 0);
    EXPECT_EQ(std::memcmp(&Local(), &shared, CFGMAP_SIZE), 0);
    EXPECT_EQ(g_Fake.LoadDones, 1);
}

TEST_F(AttachTest, ALoaderThatFinishesAsItIsNoticedIsNotRepeated)
{
    CfgMap &other = HeldElsewhere();
    g_Fake.LoaderGoneAtPoll = 0;
    // The loader sets Ready between the waiter's read of it and its look at the loader.
    g_Fake.OnLoaderPoll = [&other] { other.Header.Ready = 1; };
    ASSERT_EQ(Attach(kProfile), 1);
    EXPECT_EQ(g_Fake.ProfileReads, 0);
    EXPECT_EQ(g_Fake.LoadDones, 1);
}

TEST_F(AttachTest, AHeaderOutOfRangeFailsTheAttach)
{
    const struct {
        int32_t DevCount, HostCount;
    } cases[] = {{256, 1}, {-1, 1}, {0, 0}, {0, 257}, {INT32_MIN, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.DevCount << "/" << c.HostCount);
        FakeReset();
        CfgMap &other = HeldElsewhere();
        other.Header.DevCount = c.DevCount;
        other.Header.HostCount = c.HostCount;
        other.Header.Ready = 1;
        EXPECT_EQ(Attach(kProfile), 0);
        EXPECT_EQ(g_Fake.PrivateMaps, 0);
        EXPECT_EQ(g_Fake.Named["MapFileCfg"].Holders, 1);
        EXPECT_EQ(zavSearchDevIdByAddr(0x01000000), -1);
        CfgEntry(nullptr, 0);
    }
}

TEST_F(AttachTest, EveryFailureReleasesWhatItMustAndDetachReleasesNothingTwice)
{
    const FailureCase cases[] = {
        {"callbacks refused", [] { g_Fake.FailRegister = true; }, 0},
        {"shared region", [] { g_Fake.FailMapCall = 0; }, 0},
        {"snapshot region", [] { g_Fake.FailMapCall = 1; }, 1},
        {"lock", [] { g_Fake.FailLockCreate = true; }, 2},
    };
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.What);
        FakeReset();
        c.Arrange();
        EXPECT_EQ(Attach(kProfile), 0);
        EXPECT_EQ(g_Fake.MapReleases, c.MapsReleased);
        EXPECT_EQ(g_Fake.PrivateMaps, 0);
        for (const auto &[name, region] : g_Fake.Named)
            EXPECT_EQ(region.Holders, 0) << name;
        EXPECT_EQ(g_Cfg.SharedMap.load(), nullptr);
        EXPECT_EQ(g_Cfg.LocalMap, nullptr);
        EXPECT_EQ(g_Cfg.CfgLock, ZW_NO_LOCK);

        // The library is still loaded on POSIX: every function refuses.
        char list[8] = "x";
        EXPECT_EQ(zavGetDevTbl(list), 0);
        EXPECT_STREQ(list, "");
        EXPECT_EQ(zavSearchDevIdByName("M01"), -1);
        EXPECT_EQ(zavSearchDevIdByAddr(0x01000000), -1);
        int32_t code = 9, no = 9;
        EXPECT_EQ(zavGetDeviceCode(0, &code, &no), 0);
        EXPECT_EQ(code, 9);
        char controller[40] = "x";
        EXPECT_EQ(zavGetControllerByName("M01", controller), 0);
        EXPECT_EQ(zavGetControllerByAddr(0x01000000, controller), 0);

        // The detach that follows releases nothing a second time (the fake aborts on
        // a double release) and closes no lock.
        const int released = g_Fake.MapReleases;
        CfgEntry(nullptr, 0);
        EXPECT_EQ(g_Fake.MapReleases, released);
        EXPECT_EQ(g_Fake.LocksClosed, 0);
    }
}

TEST_F(AttachTest, DetachReleasesBothRegionsAndTheLock)
{
    ASSERT_EQ(Attach(kProfile), 1);
    CfgEntry(nullptr, 0);
    EXPECT_EQ(g_Fake.MapReleases, 2);
    EXPECT_EQ(g_Fake.PrivateMaps, 0);
    EXPECT_EQ(g_Fake.Named["MapFileCfg"].Holders, 0);
    EXPECT_EQ(g_Fake.LocksClosed, 1);
    CfgEntry(nullptr, 0); // a second detach finds nothing to release
    EXPECT_EQ(g_Fake.MapReleases, 2);
    EXPECT_EQ(g_Fake.LocksClosed, 1);
}

TEST_F(AttachTest, ThreadAttachAndDetachChangeNothing)
{
    ASSERT_EQ(Attach(kProfile), 1);
    const CfgMap *shared = g_Cfg.SharedMap.load();
    const CfgMap *local = g_Cfg.LocalMap;
    const ZwLock lock = g_Cfg.CfgLock;
    const CfgPtrSet work = g_Cfg.WorkSet;
    EXPECT_EQ(CfgEntry(nullptr, 2), 1);
    EXPECT_EQ(CfgEntry(nullptr, 3), 1);
    EXPECT_EQ(g_Cfg.SharedMap.load(), shared);
    EXPECT_EQ(g_Cfg.LocalMap, local);
    EXPECT_EQ(g_Cfg.CfgLock, lock);
    EXPECT_EQ(std::memcmp(&work, &g_Cfg.WorkSet, sizeof work), 0);
    EXPECT_EQ(g_Fake.MapCalls, 2);
    EXPECT_EQ(g_Fake.MapReleases, 0);
}

TEST_F(AttachTest, RegionReloadsAfterTheLastHolderLetsGo)
{
    ASSERT_EQ(Attach(kProfile), 1);
    EXPECT_EQ(Local().Header.DevCount, 1);
    CfgEntry(nullptr, 0);
    FakeSetProfile(std::string(kProfile) + "[Machine02]\nController=WQ\nDevice=ISA2\n");
    ASSERT_EQ(CfgEntry(nullptr, 1), 1);
    EXPECT_EQ(Local().Header.DevCount, 2);
}

} // namespace
