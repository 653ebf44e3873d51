// Nothing lost: a process runs every exported function, setters and registrations
// included, against a profile.  Afterwards the profile is byte for byte what it was,
// it was never opened for writing, and the only file that came into being in the
// library's directory is the API log; the working directory stays empty, and the
// region goes with the process.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>

#include <map>
#include <set>
#include <string>

#include "stress_harness.h"

namespace
{

using namespace stress;

// Every change the kernel reports in a directory, by file name.
class DirectoryWatch
{
  public:
    explicit DirectoryWatch(const std::string &dir)
    {
        // IN_NONBLOCK lets Events() drain the queue and stop; with a blocking descriptor its last
        // read would wait for a change that may never come.
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // IN_OPEN and IN_ACCESS are left out, so loading the library and reading the profile leave
        // no trace. IN_CLOSE_WRITE reports a file that was opened for writing even when no byte
        // went into it.
        if (fd_ < 0 || inotify_add_watch(fd_, dir.c_str(),
                                         IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB |
                                             IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO) < 0)
            throw std::runtime_error("inotify");
    }
    ~DirectoryWatch() { close(fd_); }
    DirectoryWatch(const DirectoryWatch &) = delete;
    DirectoryWatch &operator=(const DirectoryWatch &) = delete;

    // File name -> the events seen for it ("create", "write", ...).
    std::map<std::string, std::set<std::string>> Events()
    {
        std::map<std::string, std::set<std::string>> out;
        // The records are read in place through a cast pointer, so the buffer needs the alignment
        // of inotify_event.
        alignas(inotify_event) char buf[65536];
        for (;;) {
            const ssize_t n = read(fd_, buf, sizeof buf);
            // An empty queue makes the non-blocking read fail, which is the normal way out of the
            // loop. Events are consumed by reading, so a second call returns only what happened
            // since the first.
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto *e = reinterpret_cast<const inotify_event *>(buf + at);
                // An event on the watched directory itself carries no name and is filed under the
                // empty key.
                const std::string name = e->len > 0 ? e->name : "";
                if (e->mask & IN_CREATE)
                    out[name].insert("create");
                if (e->mask & IN_DELETE)
                    out[name].insert("delete");
                if (e->mask & (IN_MODIFY | IN_CLOSE_WRITE))
                    out[name].insert("write");
                if (e->mask & IN_ATTRIB)
                    out[name].insert("attrib");
                if (e->mask & (IN_MOVED_FROM | IN_MOVED_TO))
                    out[name].insert("move");
                // Records vary in length: len counts the name with its terminating and padding
                // zeros. For "zavapi.log" the 11 bytes are padded to 16, so the step is 16 + 16 =
                // 32.
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        return out;
    }

  private:
    int fd_ = -1;
};

// Runs every exported function; the result is how many different functions ran.
size_t RunEverything(const Api &a, const std::string &otherLogDir)
{
    std::set<std::string> called;
// The comma expression records the name and still yields the call's own result, as the use of
// zavGetDevTbl below needs. A set counts a function once however often it runs.
#define CALL(fn, ...) (called.insert(#fn), a.fn(__VA_ARGS__))
    char c[40], d[40], list[5 * 255 + 1], f[260], back[40], name[9], ip[17], dir[262];
    uint8_t b1, b2, b3, b4, addr4[4];
    int32_t code, no, port, index;
    PcDirectData pd;
    // Runs one past both ends of the machine numbers 1 to 255. As an address 256 wraps to 0 in the
    // shift, but the two calls that take m itself do receive 256.
    for (int32_t m = 0; m <= 256; ++m) {
        // The shift is done unsigned because machines from 128 up reach the sign bit: 128 becomes
        // 0x80000000, a negative address.
        const int32_t addr = static_cast<int32_t>(static_cast<uint32_t>(m) << 24);
        CALL(zavGetConfigData, m, c, d);
        CALL(zavGetConfigTCPIPData, m, addr4, &port);
        CALL(zavSearchDevIdByAddr, addr);
        CALL(zavGetControllerByAddr, addr, c);
        CALL(zavGetTCPIPByAddr, addr, addr4, &port);
        CALL(zavIsAddDeviceByAddr, addr);
        CALL(zavIsChangeDeviceByAddr, addr);
        CALL(zavGetKavrelDataByAddr, addr, name, &b1, &b2, &b3, ip, &b4);
    }
    const int32_t n = CALL(zavGetDevTbl, list);
    // The ids -1 and n lie just outside the table, so getters and setters also run with ids that
    // name no machine.
    for (int32_t id = -1; id <= n; ++id) {
        CALL(zavGetDeviceCode, id, &code, &no);
        CALL(zavGetDefaultCacheEnable, id);
        CALL(zavSetDefaultCacheCount, id, 100);
        CALL(zavGetDefaultCacheCount, id);
        CALL(zavSetDefaultCacheCancelUnit, id, 10);
        CALL(zavGetDefaultCacheCancelUnit, id);
        CALL(zavSetExclusiveTimeOut, id, 1000);
        CALL(zavGetExclusiveTimeOut, id);
        CALL(zavSetCommConfirmTimeOut, id, 50);
        CALL(zavGetCommConfirmTimeOut, id);
        for (uint16_t k = 0; k < 4; ++k)
            CALL(zavGetChgFileName, id, k, f);
        CALL(zavGetBackgroundFileName, id, back);
        CALL(zavSetDefaultController, id, id % 2 == 0 ? "V2C" : "QTRB");
        CALL(zavGetDefaultController, id, c);
        CALL(zavGetCardNumByPCData, id, &pd);
    }
    for (int32_t i = 0; i < n; ++i) {
        CALL(zavSearchDevIdByName, list + 5 * i);
        CALL(zavGetControllerByName, list + 5 * i, c);
        // The temporary string lives until the end of the full expression, so the pointer is valid
        // for this call only.
        CALL(zavGetAddressByName, (std::string(list + 5 * i) + ":").c_str());
    }
    // Registrations: new machines and machines of the profile, of every kind.
    for (uint32_t m = 1; m <= 60; m += 3) {
        AddDeviceInfo info = {};
        // m takes 1, 4, 7, 10 and so on, so m % 9 cycles through 1, 4, 7 and the three kinds take
        // turns.
        info.Kind = m % 9 == 1   ? ZAV_ADDKIND_TCP
                    : m % 9 == 4 ? ZAV_ADDKIND_LINK
                                 : ZAV_ADDKIND_LINK_DT;
        if (info.Kind == ZAV_ADDKIND_TCP) {
            std::snprintf(info.u.Tcp.IpText, sizeof info.u.Tcp.IpText, "10.7.0.%u", m);
            info.u.Tcp.Port = 7000;
        } else {
            std::snprintf(info.u.Link.LinkName, sizeof info.u.Link.LinkName, "MREB%u", m);
            std::snprintf(info.u.Link.IpText, sizeof info.u.Link.IpText, "192.168.9.%u", m);
            info.u.Link.LinkByte1 = 1;
        }
        CALL(zavAddDeviceTbl, static_cast<int32_t>(m << 24), &info);
        const uint8_t host[4] = {10, 8, 0, static_cast<uint8_t>(m)};
        // Each pass registers a device for m, an address for m + 1 and link data for m + 2.
        // Together the 20 passes touch machines 1 to 60 once each; the test's profile defines 1 to
        // 30, so half are new.
        CALL(zavSetTCPIPByAddr, static_cast<int32_t>((m + 1) << 24), host, 8080);
        CALL(zavSetKavrelDataByAddr, static_cast<int32_t>((m + 2) << 24), "MREA", 1, 2, 3,
             "192.168.3.3", 1);
    }
    for (const char *t : {"MREA41", "MRUB42", "MRDT1", "TCP1", "MR", ""}) {
        CALL(zavCheckDeviceNameKavrel, t);
        CALL(zavCheckConnectTypeKavrel, t);
        CALL(zavCheckDeviceKavrel, t);
        CALL(zavGetHostsIndexKavrel, t);
        CALL(zavGetHostsKavrel, t, &index, &b1, &b2, &b3, ip, &b4);
    }
    CALL(zavGetDefaultDataKavrel, name, &b1, &b2, &b3, ip, &b4);
    CALL(zavIsYearFormat1900);
    CALL(zavIsEnabelPeekWM);
    CALL(zavSetRemoteMode, 1);
    CALL(zavIsEnableRemoteMode);
    CALL(zavSetConnectingTimeOut, 30);
    CALL(zavGetConnectingTimeOut);
    CALL(zavSetPCDirectMode, 0);
    CALL(zavGetPCDirectMode);
    CALL(zavGetApiLogTypeInfo);
    CALL(zavGetApiLogDirInfo, dir);
    // The API log moves to another directory and back, stops and starts again.
    CALL(zavSetApiLogDirInfo, otherLogDir.c_str());
    CALL(zavSetApiLogTypeInfo, 0);
    CALL(zavSetApiLogTypeInfo, 1);
    CALL(zavSetApiLogDirInfo, "");
    CALL(zavSetApiLogDirInfo, "/nonexistent/zavcfg");
    CALL(CfgFileExist);
#undef CALL
    // The count also shows that the loops had work: with an empty table the three by-name
    // functions would not run and 49 would become 46.
    return called.size();
}

TEST(NothingLost, EveryFunctionLeavesTheProfileAndTheDirectoriesAsTheyWere)
{
    Install inst;
    TempDir cwd, otherLog;
    inst.WriteProfile(RichProfile(30, "YearFormat=1900\nEnableRemoteMode=1\nLogType=1\nLogDir=\n") +
                      "[Locale]\nLanguage=ENGLISH\n");
    // The baselines are taken after WriteProfile, which renames a new file into place and so sets
    // the inode and times compared later.
    const std::string before = ReadFile(inst.Profile());
    struct stat st0 = {};
    ASSERT_EQ(stat(inst.Profile().c_str(), &st0), 0);
    const std::set<std::string> files0 = ListDir(inst.Dir());
    const std::string region = RegionFile(inst.RegionName());

    // Starts after the library copy and the profile are in place, so the test's own writes are not
    // reported, and before the fork, so nothing the child does is missed.
    DirectoryWatch watch(inst.Dir());
    Proc child([&](int fd) {
        // Only the child changes directory; a file it created by a relative path would land in the
        // empty cwd.
        if (chdir(cwd.Path().c_str()) != 0)
            return 4;
        Api api;
        void *h = LoadLibrary(inst.Lib, api, fd);
        if (h == nullptr)
            return 3;
        const size_t functions = RunEverything(api, otherLog.Path());
        // Reported before dlclose, so a crash while unloading still shows up in the parent, as a
        // non-zero result of Wait().
        WriteAll(fd, "functions " + std::to_string(functions) + "\n");
        dlclose(h);
        return 0;
    });
    std::string line;
    ASSERT_TRUE(child.ReadLine(line, 120000));
    EXPECT_EQ(line, "functions 49");
    // The child must be gone before the checks below, since unloading can still touch the log and
    // the region.
    ASSERT_EQ(child.Wait(), 0);

    // The profile: the same bytes, the same file, never written.
    EXPECT_TRUE(ReadFile(inst.Profile()) == before) << "the profile changed";
    struct stat st1 = {};
    ASSERT_EQ(stat(inst.Profile().c_str(), &st1), 0);
    // The same inode rules out a replacement by rename; the times, compared to the nanosecond,
    // reveal a rewrite with identical bytes. The access time is not compared because reading may
    // move it.
    EXPECT_EQ(st1.st_ino, st0.st_ino);
    EXPECT_EQ(st1.st_size, st0.st_size);
    EXPECT_EQ(st1.st_mode, st0.st_mode);
    EXPECT_EQ(st1.st_mtim.tv_sec, st0.st_mtim.tv_sec);
    EXPECT_EQ(st1.st_mtim.tv_nsec, st0.st_mtim.tv_nsec);
    EXPECT_EQ(st1.st_ctim.tv_sec, st0.st_ctim.tv_sec);
    EXPECT_EQ(st1.st_ctim.tv_nsec, st0.st_ctim.tv_nsec);

    // The library's directory: only the API log came into being, and nothing else was
    // created, written, moved or removed there, not even for a moment.
    std::set<std::string> expected = files0;
    expected.insert("zavapi.log");
    EXPECT_EQ(ListDir(inst.Dir()), expected);
    // The listing shows only the final state; the events also reveal a file that was created and
    // deleted in between, reported here as "name: create delete".
    const auto events = watch.Events();
    for (const auto &[file, kinds] : events) {
        if (file == "zavapi.log")
            continue;
        std::string all;
        for (const std::string &k : kinds)
            all += " " + k;
        ADD_FAILURE() << file << ":" << all;
    }
    // Has to be an ASSERT: at() below throws when the log has no entry.
    ASSERT_EQ(events.count("zavapi.log"), 1u);
    EXPECT_TRUE(events.at("zavapi.log").count("create") == 1);
    EXPECT_FALSE(LogStarts(inst.Log()).empty());

    EXPECT_TRUE(ListDir(cwd.Path()).empty()) << "a file came into being in the working directory";
    // Exactly one file here shows that the log really moved while the child ran, and that nothing
    // else followed it.
    EXPECT_EQ(ListDir(otherLog.Path()), std::set<std::string>{"zavapi.log"});
    struct stat st = {};
    EXPECT_NE(stat(region.c_str(), &st), 0) << "the region outlived its process";
}

} // namespace
