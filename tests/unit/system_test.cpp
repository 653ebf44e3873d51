// System settings: the "System" section at load, the flag, timeout and PC-direct
// setters, the API log type and directory with the starts and stops they cause, and
// the three getters the platform calls back (also from inside the log start).
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "store/text.h"
#include "system/settings.h"

namespace
{

// The library's directory keeps upper-case letters, so that folding shows.
const char LIB_PATH[] = "/Opt/ZAV/lib/libzavcfg.so";
const char LIB_DIR[] = "/Opt/ZAV/lib/";
const char LIB_DIR_LOWER[] = "/opt/zav/lib/";

using Calls = std::vector<std::string>;

std::string Machines(const std::vector<std::string> &devices)
{
    std::string s;
    for (size_t i = 0; i < devices.size(); ++i) {
        char section[16];
        std::snprintf(section, sizeof section, "Machine%02x", static_cast<unsigned>(i + 1));
        s += "[" + std::string(section) + "]\nController=WQ\nDevice=" + devices[i] + "\n";
    }
    return s;
}

std::string System(const std::string &lines)
{
    return "[System]\n" + lines;
}

std::string LogDirOut()
{
    char dir[ZW_PATH_MAX + 1];
    std::memset(dir, 'x', sizeof dir);
    EXPECT_EQ(zavGetApiLogDirInfo(dir), 1);
    return std::string(dir, strnlen(dir, sizeof dir));
}

class SystemTest : public CfgFixture
{
  protected:
    void SetUp() override
    {
        CfgFixture::SetUp();
        UseLibrary();
    }
    // FakeReset puts the module path back; a test that re-attaches calls this again.
    static void UseLibrary()
    {
        g_Fake.ModulePath = LIB_PATH;
        g_Fake.Directories.insert(LIB_DIR);
    }
    // Detaches and attaches afresh, as the first process, with `profile`.
    int32_t Reattach(const std::string &profile)
    {
        CfgEntry(nullptr, 0);
        FakeReset();
        UseLibrary();
        return Attach(profile);
    }
};

// --- load ---

TEST_F(SystemTest, DefaultsWithoutSystemSection)
{
    ASSERT_EQ(Attach(Machines({"ISA1"})), 1);
    EXPECT_EQ(zavIsYearFormat1900(), 0);
    EXPECT_EQ(zavIsEnabelPeekWM(), 0);
    EXPECT_EQ(zavIsEnableRemoteMode(), 0);
    EXPECT_EQ(zavGetConnectingTimeOut(), 50);
    EXPECT_EQ(zavGetPCDirectMode(), 1);
    EXPECT_EQ(zavGetApiLogTypeInfo(), 0);
    EXPECT_EQ(LogDirOut(), LIB_DIR_LOWER);
    EXPECT_EQ(Local().Sys.Flags, SYSF_PCDIRECT);
    EXPECT_STREQ(Local().Sys.LogDir, LIB_DIR_LOWER);
    // The snapshot holds what the load put into the shared region.
    EXPECT_EQ(std::memcmp(&Local().Sys, &Shared().Sys, sizeof(SysInfo)), 0);
}

TEST_F(SystemTest, FlagsAtLoad)
{
    struct Case {
        const char *Lines;
        uint32_t Flags;
    };
    const Case cases[] = {
        {"YearFormat=1900\n", SYSF_YEAR1900 | SYSF_PCDIRECT},
        {"YearFormat=AD\n", SYSF_PCDIRECT},
        {"YearFormat=1901\n", SYSF_PCDIRECT},
        {"YearFormat=19000\n", SYSF_PCDIRECT},
        {"YearFormat=\n", SYSF_PCDIRECT},
        {"EnablePeekWM=1\n", SYSF_PEEKWM | SYSF_PCDIRECT},
        {"EnablePeekWM=2\n", SYSF_PCDIRECT},
        {"EnablePeekWM=-1\n", SYSF_PCDIRECT},
        {"PD_Enable=5\n", SYSF_PCDIRECT},
        {"PD_Enable=-1\n", SYSF_PCDIRECT},
        {"PD_Enable=0\n", 0},
        {"YearFormat=1900\nEnablePeekWM=1\nEnableRemoteMode=1\nPD_Enable=0\n",
         SYSF_YEAR1900 | SYSF_PEEKWM | SYSF_REMOTE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Lines);
        ASSERT_EQ(Reattach(System(c.Lines)), 1);
        EXPECT_EQ(Local().Sys.Flags, c.Flags);
        EXPECT_EQ(zavIsYearFormat1900(), (c.Flags & SYSF_YEAR1900) != 0 ? 1 : 0);
        EXPECT_EQ(zavIsEnabelPeekWM(), (c.Flags & SYSF_PEEKWM) != 0 ? 1 : 0);
        EXPECT_EQ(zavIsEnableRemoteMode(), (c.Flags & SYSF_REMOTE) != 0 ? 1 : 0);
        EXPECT_EQ(zavGetPCDirectMode(), (c.Flags & SYSF_PCDIRECT) != 0 ? 1 : 0);
    }
}

TEST_F(SystemTest, ConnectingTimeOutAtLoad)
{
    const std::pair<const char *, int32_t> cases[] = {
        {"", 50},
        {"ConnectingTimeOut=0\n", 50},
        {"ConnectingTimeOut=-1\n", 50},
        {"ConnectingTimeOut=10001\n", 50},
        {"ConnectingTimeOut=1\n", 10},
        {"ConnectingTimeOut=10000\n", 100000},
        {"ConnectingTimeOut=-2147483648\n", 50},
    };
    for (const auto &[lines, stored] : cases) {
        SCOPED_TRACE(lines);
        ASSERT_EQ(Reattach(System(lines)), 1);
        EXPECT_EQ(zavGetConnectingTimeOut(), stored);
    }
}

TEST_F(SystemTest, RemoteModeAtLoadNeedsOnlyTcpMachines)
{
    struct Case {
        const char *What;
        std::vector<std::string> Devices;
        const char *Value;
        int32_t AllTcp;
        int32_t Remote;
    };
    const Case cases[] = {
        {"no machines at all", {}, "1", 1, 1},
        {"TCP machines only", {"TCP", "TCP7"}, "1", 1, 1},
        {"one card machine", {"TCP", "ISA1"}, "1", 0, 0},
        {"one link machine", {"TCP", "MREA"}, "1", 0, 0},
        {"value 2", {"TCP"}, "2", 1, 0},
        {"value 0", {}, "0", 1, 0},
        {"value -1", {}, "-1", 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        const std::string system = System(std::string("EnableRemoteMode=") + c.Value + "\n");
        ASSERT_EQ(Reattach(Machines(c.Devices) + system), 1);
        EXPECT_EQ(zavIsEnableRemoteMode(), c.Remote);
        EXPECT_EQ(AllDevicesTcp(), c.AllTcp);
    }
}

TEST_F(SystemTest, AllDevicesTcpJudgesTheCurrentTable)
{
    ASSERT_EQ(Attach(Machines({"TCP", "TCP"})), 1);
    EXPECT_EQ(AllDevicesTcp(), 1);
    Dev(1).DeviceCode = DEVCODE_COM;
    EXPECT_EQ(AllDevicesTcp(), 0);
    // Records at and above DevCount do not count.
    Local().Header.DevCount = 1;
    EXPECT_EQ(AllDevicesTcp(), 1);
    Local().Header.DevCount = 0;
    EXPECT_EQ(AllDevicesTcp(), 1);
}

// --- setters of flags and timeout ---

TEST_F(SystemTest, SetRemoteModeFollowsTheMachines)
{
    struct Case {
        std::vector<std::string> Devices;
        int32_t Enable;
        int32_t Remote;
    };
    const Case cases[] = {
        {{"TCP", "ISA1"}, 1, 0}, {{"TCP", "ISA1"}, 0, 0}, {{"TCP"}, 1, 1},
        {{"TCP"}, -7, 1},        {{"TCP"}, 0, 0},         {{}, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.Devices.size() << " machines, enable " << c.Enable);
        ASSERT_EQ(Reattach(Machines(c.Devices) + System("EnableRemoteMode=1\n")), 1);
        const uint32_t others = Local().Sys.Flags & ~SYSF_REMOTE;
        EXPECT_EQ(zavSetRemoteMode(c.Enable), 1); // a refused enable is not reported
        EXPECT_EQ(zavIsEnableRemoteMode(), c.Remote);
        EXPECT_EQ(Local().Sys.Flags & ~SYSF_REMOTE, others);
    }
}

TEST_F(SystemTest, SetConnectingTimeOut)
{
    ASSERT_EQ(Attach(System("ConnectingTimeOut=7\n")), 1);
    struct Case {
        int32_t Timeout;
        int32_t Result;
        int32_t Stored;
    };
    const Case cases[] = {
        {-1, 0, 70}, {10001, 0, 70}, {0, 1, 50}, {10000, 1, 100000}, {INT32_MIN, 0, 100000},
        {1, 1, 10},  {5, 1, 50},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Timeout);
        EXPECT_EQ(zavSetConnectingTimeOut(c.Timeout), c.Result);
        EXPECT_EQ(zavGetConnectingTimeOut(), c.Stored);
    }
}

TEST_F(SystemTest, SetPCDirectModeTouchesOnlyItsBit)
{
    ASSERT_EQ(Attach(System("YearFormat=1900\nEnablePeekWM=1\n")), 1);
    const std::pair<int32_t, int32_t> cases[] = {{0, 0}, {7, 1}, {0, 0}, {-1, 1}, {1, 1}};
    for (const auto &[mode, on] : cases) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(zavSetPCDirectMode(mode), 1);
        EXPECT_EQ(zavGetPCDirectMode(), on);
        EXPECT_EQ(Local().Sys.Flags, SYSF_YEAR1900 | SYSF_PEEKWM | (on != 0 ? SYSF_PCDIRECT : 0));
    }
}

TEST_F(SystemTest, LockedSettersReleaseTheLock)
{
    ASSERT_EQ(Attach(""), 1);
    const int waits = g_Fake.LockWaits;
    zavSetRemoteMode(1);
    zavSetConnectingTimeOut(3);
    zavSetConnectingTimeOut(-3);
    zavSetPCDirectMode(0);
    EXPECT_GE(g_Fake.LockWaits, waits + 3);
    EXPECT_EQ(g_Fake.LockWaits, g_Fake.LockReleases);
}

TEST(SystemNotAttached, GettersAndSettersRefuseAndCallbacksAnswerEmpty)
{
    FakeReset();
    EXPECT_EQ(zavIsYearFormat1900(), 0);
    EXPECT_EQ(zavSetRemoteMode(1), 0);
    EXPECT_EQ(zavIsEnableRemoteMode(), 0);
    EXPECT_EQ(zavSetConnectingTimeOut(5), 0);
    EXPECT_EQ(zavGetConnectingTimeOut(), 0);
    EXPECT_EQ(zavSetPCDirectMode(1), 0);
    EXPECT_EQ(zavGetPCDirectMode(), 0);
    EXPECT_EQ(zavSetApiLogTypeInfo(1), 0);
    EXPECT_EQ(zavSetApiLogDirInfo(""), 0);
    // The three callbacks may come before any view exists.
    EXPECT_EQ(zavIsEnabelPeekWM(), 0);
    EXPECT_EQ(zavGetApiLogTypeInfo(), 0);
    char dir[ZW_PATH_MAX + 1];
    std::memset(dir, 'x', sizeof dir);
    EXPECT_EQ(zavGetApiLogDirInfo(dir), 1);
    EXPECT_STREQ(dir, "");
    EXPECT_EQ(zavGetApiLogDirInfo(nullptr), 0);
    EXPECT_EQ(g_Fake.LogStarts + g_Fake.LogStops, 0);
    EXPECT_EQ(g_Fake.LockWaits, 0);
}

// --- API log type ---

TEST_F(SystemTest, LogTypeTransitions)
{
    ASSERT_EQ(Attach(""), 1);
    struct Case {
        int32_t Before;
        int32_t Type;
        int32_t Result;
        Calls Expected;
    };
    const Case cases[] = {
        {-1, -1, 1, {}},        {-1, 0, 1, {}},       {-1, 1, 1, {"start"}}, {0, -1, 1, {}},
        {0, 0, 1, {}},          {0, 1, 1, {"start"}}, {1, -1, 1, {"stop"}},  {1, 0, 1, {"stop"}},
        {1, 1, 1, {}},          {0, 2, 0, {}},        {1, -2, 0, {}},        {1, INT32_MIN, 0, {}},
        {-1, INT32_MAX, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.Before << " -> " << c.Type);
        Local().Sys.LogType = c.Before;
        g_Fake.Calls.clear();
        EXPECT_EQ(zavSetApiLogTypeInfo(c.Type), c.Result);
        EXPECT_EQ(g_Fake.Calls, c.Expected);
        EXPECT_EQ(zavGetApiLogTypeInfo(), c.Result == 1 ? c.Type : c.Before);
    }
}

// The load applies the type first (starting the log for 1) and then the directory,
// which moves from none to a directory and so restarts the log whatever the type.
TEST_F(SystemTest, LoadStartsAndStopsTheLog)
{
    struct Case {
        const char *Lines;
        bool LibraryUsable;
        int32_t Type;
        const char *Dir; // as stored
        Calls Expected;
    };
    const Case cases[] = {
        {"", true, 0, LIB_DIR_LOWER, {"stop", "start"}},
        {"LogType=0\n", true, 0, LIB_DIR_LOWER, {"stop", "start"}},
        {"LogType=1\n", true, 1, LIB_DIR_LOWER, {"start", "stop", "start"}},
        {"LogType=-1\n", true, -1, LIB_DIR_LOWER, {"stop", "start"}},
        {"LogType=2\n", true, 0, LIB_DIR_LOWER, {"stop", "start"}},
        {"LogType=-2\n", true, 0, LIB_DIR_LOWER, {"stop", "start"}},
        {"LogType=1\nLogDir=/Data/Logs\n", true, 1, "/data/logs", {"start", "stop", "start"}},
        {"LogDir=/Missing\n", true, 0, LIB_DIR_LOWER, {"stop", "start"}},
        // The library's directory is tested too; when unusable nothing is stored.
        {"LogType=1\n", false, 1, "", {"start"}},
        {"LogDir=/Missing\n", false, 0, "", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.Lines << (c.LibraryUsable ? "" : "(unusable library dir)"));
        CfgEntry(nullptr, 0);
        FakeReset();
        g_Fake.ModulePath = LIB_PATH;
        if (c.LibraryUsable)
            g_Fake.Directories.insert(LIB_DIR);
        g_Fake.Directories.insert("/Data/Logs");
        ASSERT_EQ(Attach(System(c.Lines)), 1);
        EXPECT_EQ(g_Fake.Calls, c.Expected);
        EXPECT_EQ(zavGetApiLogTypeInfo(), c.Type);
        EXPECT_STREQ(Local().Sys.LogDir, c.Dir);
    }
}

// --- API log directory ---

TEST_F(SystemTest, LogDirAcceptanceAndRestart)
{
    ASSERT_EQ(Attach(""), 1);
    const std::string tooLong(300, 'd');
    const std::string cut = "/" + tooLong.substr(0, 258);
    g_Fake.Directories.insert({"/Var/Log", "/VAR/LOG", cut});
    struct Case {
        const char *What;
        std::string Dir;
        int32_t Result;
        std::string Stored;
        Calls Expected;
    };
    // Each row starts from what the previous one left.
    const Case cases[] = {
        {"new directory", "/Var/Log", 1, "/var/log", {"stop", "start"}},
        {"same directory in other case", "/VAR/LOG", 1, "/var/log", {}},
        {"unusable directory", "/Nowhere", 0, "/var/log", {}},
        {"empty is the library's", "", 1, LIB_DIR_LOWER, {"stop", "start"}},
        {"empty again", "", 1, LIB_DIR_LOWER, {}},
        {"259 characters", cut, 1, cut, {"stop", "start"}},
        // Cut to 259 it would name a directory, but it is not the one asked for.
        {"longer text refused", "/" + tooLong, 0, cut, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        g_Fake.Calls.clear();
        EXPECT_EQ(zavSetApiLogDirInfo(c.Dir.c_str()), c.Result);
        EXPECT_EQ(LogDirOut(), c.Stored);
        EXPECT_EQ(g_Fake.Calls, c.Expected);
    }
    EXPECT_EQ(zavSetApiLogDirInfo(nullptr), 0);
    EXPECT_EQ(LogDirOut(), cut);
}

// A LogDir value longer than 259 characters is refused like an unusable directory,
// also when its first 259 characters name one.
TEST_F(SystemTest, TooLongLogDirAtLoadFallsBackToTheLibrary)
{
    const std::string cut = "/" + std::string(258, 'd');
    for (const std::string &value : {cut, cut + "e"}) {
        SCOPED_TRACE(value.size());
        CfgEntry(nullptr, 0);
        FakeReset();
        UseLibrary();
        g_Fake.Directories.insert(cut);
        ASSERT_EQ(Attach(System("LogDir=" + value + "\n")), 1);
        EXPECT_EQ(LogDirOut(), value == cut ? cut : std::string(LIB_DIR_LOWER));
    }
}

// The library's own directory as the log directory follows the directory limit of
// "beside the library", whatever the library file's name: up to 249 characters with
// its separator, and none beyond, where "zavapi.log" would not fit 259 characters.
TEST_F(SystemTest, LibraryDirectoryAsLogDirectoryAtTheLengthLimit)
{
    struct Case {
        size_t DirLen; // with the separator
        bool Given;
    };
    for (const Case c : {Case{248, true}, Case{249, true}, Case{250, false}}) {
        SCOPED_TRACE(c.DirLen);
        std::string dir(c.DirLen - 1, 'l');
        dir[0] = '/';
        dir += '/';
        CfgEntry(nullptr, 0);
        FakeReset();
        g_Fake.ModulePath = dir + "libzavcfg.so";
        g_Fake.Directories.insert(dir);
        ASSERT_EQ(Attach(""), 1);
        EXPECT_EQ(LogDirOut(), c.Given ? dir : std::string());
        EXPECT_STREQ(Local().Sys.LogDir, c.Given ? dir.c_str() : "");
    }
}

TEST_F(SystemTest, RestartDoesNotDependOnTheType)
{
    ASSERT_EQ(Attach(System("LogType=-1\n")), 1);
    g_Fake.Directories.insert("/Var/Log");
    g_Fake.Calls.clear();
    EXPECT_EQ(zavSetApiLogDirInfo("/Var/Log"), 1);
    EXPECT_EQ(g_Fake.Calls, (Calls{"stop", "start"}));
    EXPECT_EQ(zavGetApiLogTypeInfo(), -1);
}

TEST_F(SystemTest, EmptyStoredDirectoryGivesTheLibraryDirectoryInItsCase)
{
    ASSERT_EQ(Attach(""), 1);
    ZwZeroFill(Local().Sys.LogDir, sizeof Local().Sys.LogDir);
    EXPECT_EQ(LogDirOut(), LIB_DIR);
}

TEST_F(SystemTest, LogDirOutStaysWithin261Bytes)
{
    ASSERT_EQ(Attach(""), 1);
    const std::string longest(259, 'q');
    FieldSet(Local().Sys.LogDir, longest.c_str());
    char dir[ZW_PATH_MAX + 1 + 8];
    std::memset(dir, 'x', sizeof dir);
    EXPECT_EQ(zavGetApiLogDirInfo(dir), 1);
    EXPECT_EQ(std::string(dir), longest);
    EXPECT_EQ(std::string(dir + ZW_PATH_MAX, 9), std::string(9, 'x'));
}

// --- callbacks from inside the log start ---

struct Seen {
    bool LogLockFree;
    int32_t Type;
    std::string Dir;
    int32_t PeekWM;
};

// Makes the fake's log start call the registered callbacks, as the platform does.
// Another thread first checks that the log settings' lock is free: were it held, the
// callbacks would deadlock.
void CallBackFromLogStart(std::vector<Seen> &seen)
{
    g_Fake.OnLogStart = [&seen] {
        bool free = false;
        std::thread probe([&free] {
            if (g_Cfg.LogMutex.try_lock()) {
                free = true;
                g_Cfg.LogMutex.unlock();
            }
        });
        probe.join();
        Seen s{free, -9, "(not asked)", -9};
        if (free) {
            const auto *cb = static_cast<const CfgCallbacks *>(g_Fake.Callbacks);
            char dir[ZW_PATH_MAX + 1];
            s.Type = cb->LogType();
            cb->LogDir(dir);
            s.Dir = dir;
            s.PeekWM = cb->PeekWM();
        }
        seen.push_back(s);
    };
}

TEST_F(SystemTest, CallbacksFromInsideTheLogStartDuringTheLoad)
{
    std::vector<Seen> seen;
    CallBackFromLogStart(seen);
    ASSERT_EQ(Attach(System("EnablePeekWM=1\nLogType=1\n")), 1);
    ASSERT_EQ(seen.size(), 2u);
    // The first start comes from the type, before any directory is stored: the
    // library's own directory, as it is.  The second from the restart.
    EXPECT_TRUE(seen[0].LogLockFree);
    EXPECT_EQ(seen[0].Type, 1);
    EXPECT_EQ(seen[0].Dir, LIB_DIR);
    EXPECT_EQ(seen[0].PeekWM, 1);
    EXPECT_TRUE(seen[1].LogLockFree);
    EXPECT_EQ(seen[1].Type, 1);
    EXPECT_EQ(seen[1].Dir, LIB_DIR_LOWER);
}

TEST_F(SystemTest, CallbacksFromInsideTheLogStartSeeTheNewSettings)
{
    ASSERT_EQ(Attach(""), 1);
    g_Fake.Directories.insert("/Var/Log");
    std::vector<Seen> seen;
    CallBackFromLogStart(seen);

    EXPECT_EQ(zavSetApiLogTypeInfo(1), 1);
    EXPECT_EQ(zavSetApiLogDirInfo("/Var/Log"), 1);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].LogLockFree);
    EXPECT_EQ(seen[0].Type, 1);
    EXPECT_EQ(seen[0].Dir, LIB_DIR_LOWER);
    EXPECT_EQ(seen[0].PeekWM, 0);
    EXPECT_TRUE(seen[1].LogLockFree);
    EXPECT_EQ(seen[1].Type, 1);
    EXPECT_EQ(seen[1].Dir, "/var/log");
}

} // namespace

namespace
{

// Where paths are case-sensitive (POSIX), folding would name another directory: the
// directory is stored as given and compared exactly.
TEST_F(SystemTest, CaseSensitivePathsKeepTheirCase)
{
    CfgEntry(nullptr, 0);
    FakeReset();
    UseLibrary();
    g_Fake.PathsIgnoreCase = false;
    g_Fake.Directories.insert("/Data/Logs");
    g_Fake.Directories.insert("/data/logs");
    ASSERT_EQ(Attach(System("LogDir=/Data/Logs\n")), 1);
    EXPECT_EQ(LogDirOut(), "/Data/Logs");
    g_Fake.Calls.clear();
    EXPECT_EQ(zavSetApiLogDirInfo("/data/logs"), 1); // another directory here
    EXPECT_EQ(LogDirOut(), "/data/logs");
    EXPECT_EQ(g_Fake.Calls, (Calls{"stop", "start"}));
    EXPECT_EQ(zavSetApiLogDirInfo(""), 1);
    EXPECT_EQ(LogDirOut(), LIB_DIR);
}

} // namespace
