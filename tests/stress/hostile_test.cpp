// Hostile shared state.  Region files written by hand stand for a crashed or foreign
// writer, and this test process holds them as a region's holder would, so that the
// library finds them held and copies them instead of starting afresh:
// - a header whose counts are out of range fails the attach, and then every function
//   refuses; tables of any contents behind a header in range are read within bounds;
// - a region file that others may read or write, that belongs to another user, or that
//   is a symbolic link is refused, so it can feed nothing into the configuration;
// - a region directory taken by another user, or one of our own that others can
//   read, is passed by, so it can neither keep this user's configuration from loading
//   nor show it to others.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <climits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "store/cfgmap.h"
#include "../platform/posix/region_locks.h"
#include "stress_harness.h"

namespace
{

using namespace stress;

const char kProfile[] = "[Machine03]\nController=WQ\nDevice=ISA3\n";

// A region as a foreign writer made it: machine 7 with the controller "FOREIGN".
std::vector<unsigned char> ForeignContents(int32_t devCount, int32_t hostCount, int32_t ready)
{
    std::vector<unsigned char> bytes(CFGMAP_SIZE, 0);
    auto *map = reinterpret_cast<CfgMap *>(bytes.data());
    DevEntry &d = map->DevTbl[0];
    std::snprintf(d.Controller, sizeof d.Controller, "FOREIGN");
    d.Address = 7u << 24;
    std::snprintf(d.DevName, sizeof d.DevName, "M07");
    std::snprintf(d.Section, sizeof d.Section, "Machine07");
    d.DeviceCode = DEVCODE_COM;
    d.DeviceNo = 5;
    d.CacheCount = 256;
    std::snprintf(map->HostsTbl[0].Name, sizeof map->HostsTbl[0].Name, "TCP");
    map->Sys.ConnectingTimeOut = 50;
    map->Header.DevCount = devCount;
    map->Header.HostCount = hostCount;
    map->Header.Ready = ready;
    return bytes;
}

// A region file written by hand and held by this process.
class ForeignRegion
{
  public:
    ForeignRegion(const std::string &path, const std::vector<unsigned char> &bytes, mode_t mode)
        : path_(path)
    {
        // Made under the guard, as the library makes its files: a creator elsewhere
        // removes files that nobody holds, but never one under its guard.  A file that
        // went before the guard was taken is made again.
        for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
            fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd_ < 0)
                throw std::runtime_error("cannot create " + path);
            struct stat a = {}, b = {};
            if (!LockByte(fd_, kGuardByte, F_WRLCK, true) || fstat(fd_, &a) != 0 ||
                stat(path.c_str(), &b) != 0 || a.st_ino != b.st_ino) {
                close(fd_);
                fd_ = -1;
            }
        }
        if (fd_ < 0)
            throw std::runtime_error("cannot create " + path);
        if (fchmod(fd_, mode) != 0 ||
            pwrite(fd_, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
            throw std::runtime_error("cannot write " + path);
        if (!LockByte(fd_, kHolderByte, F_RDLCK, false))
            throw std::runtime_error("cannot hold " + path);
        struct flock fl = {};
        fl.l_type = F_UNLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = kGuardByte;
        fl.l_len = 1;
        fcntl(fd_, F_OFD_SETLK, &fl);
    }
    ~ForeignRegion()
    {
        close(fd_);
        unlink(path_.c_str());
    }
    ForeignRegion(const ForeignRegion &) = delete;
    ForeignRegion &operator=(const ForeignRegion &) = delete;

    std::vector<unsigned char> Contents() const
    {
        std::vector<unsigned char> bytes(CFGMAP_SIZE);
        if (pread(fd_, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
            bytes.clear();
        return bytes;
    }
    const std::string &Path() const { return path_; }

  private:
    std::string path_;
    int fd_ = -1;
};

// What a process that loads the library sees: its device table, the DevId of machine
// 7, a timeout getter, and whether the functions that need no region still work.
std::string Seen(const std::string &lib)
{
    Proc child([&](int fd) {
        Api api;
        void *h = LoadLibrary(lib, api, fd);
        if (h == nullptr)
            return 3;
        char list[5 * 255 + 1] = {};
        const int32_t n = api.zavGetDevTbl(list);
        char c[40] = {}, d[40] = {};
        char line[256];
        std::snprintf(line, sizeof line, "n=%d first=%.8s m07=%d to=%d file=%d cfg=%d\n", n,
                      n > 0 ? list : "-", api.zavSearchDevIdByName("M07"),
                      api.zavGetDefaultCacheCount(0), api.CfgFileExist(),
                      api.zavGetConfigData(3, c, d));
        WriteAll(fd, line);
        dlclose(h);
        return 0;
    });
    std::string line;
    if (!child.ReadLine(line, 60000))
        line = "no report";
    const int status = child.Wait();
    if (status != 0)
        line += " status=" + std::to_string(status);
    return line;
}

const std::string kRefused = "n=0 first=- m07=-1 to=0 file=1 cfg=1";
const std::string kForeign = "n=1 first=M07 m07=0 to=256 file=1 cfg=1";
const std::string kLoaded = "n=1 first=M03 m07=-1 to=256 file=1 cfg=1";

TEST(HostileRegion, AHeldRegionWithAnInRangeHeaderIsCopied)
{
    // The check that the cases below test what they mean to: a region written by hand
    // and held is what a later process copies.
    Install inst;
    inst.WriteProfile(kProfile);
    ForeignRegion r(RegionFile(inst.RegionName()), ForeignContents(1, 1, 1), 0600);
    EXPECT_EQ(Seen(inst.Lib), kForeign);
}

TEST(HostileRegion, AHeaderOutOfRangeFailsTheAttach)
{
    struct Case {
        int32_t DevCount, HostCount;
    };
    const Case cases[] = {{256, 1}, {-1, 1}, {INT_MAX, 1}, {INT_MIN, 1}, {1, 0},
                          {1, 257}, {1, -1}, {1, INT_MAX}, {1000, 1000}};
    for (const Case &c : cases) {
        SCOPED_TRACE("DevCount " + std::to_string(c.DevCount) + ", HostCount " +
                     std::to_string(c.HostCount));
        Install inst;
        inst.WriteProfile(kProfile);
        const std::vector<unsigned char> bytes = ForeignContents(c.DevCount, c.HostCount, 1);
        ForeignRegion r(RegionFile(inst.RegionName()), bytes, 0600);
        EXPECT_EQ(Seen(inst.Lib), kRefused);
        EXPECT_TRUE(r.Contents() == bytes) << "the region was written";
    }
}

TEST(HostileRegion, AReadyWordThatIsNotOneWithNoLoaderIsLoadedAfresh)
{
    // A writer that died before its load was done left Ready as it was; nobody holds
    // the loader's lock, so the next process loads the region itself.
    for (const int32_t ready : {0, 2, -1}) {
        SCOPED_TRACE("Ready " + std::to_string(ready));
        Install inst;
        inst.WriteProfile(kProfile);
        ForeignRegion r(RegionFile(inst.RegionName()), ForeignContents(1, 1, ready), 0600);
        EXPECT_EQ(Seen(inst.Lib), kLoaded);
    }
}

// Every function with buffers of their stated sizes, each followed by a guard; a
// problem is reported by name.
std::string CallEverything(const Api &a)
{
    std::string problems;
    struct Guarded {
        std::vector<unsigned char> Bytes;
        size_t Size;
        explicit Guarded(size_t size) : Bytes(size + 32, 0xA5), Size(size) {}
        char *Get() { return reinterpret_cast<char *>(Bytes.data()); }
        bool Intact() const
        {
            for (size_t i = Size; i < Bytes.size(); ++i) {
                if (Bytes[i] != 0xA5)
                    return false;
            }
            return true;
        }
        bool Text() const { return Intact() && std::memchr(Bytes.data(), 0, Size) != nullptr; }
    };
    auto check = [&problems](bool ok, const char *what) {
        if (!ok && problems.find(what) == std::string::npos)
            problems += std::string(" ") + what;
    };
    Guarded list(5 * 255);
    const int32_t n = a.zavGetDevTbl(list.Get());
    check(list.Intact() && n >= 0 && n <= 255, "zavGetDevTbl");
    for (int32_t id = -1; id <= 256; ++id) {
        Guarded c(40), chg(260), back(40);
        check(a.zavGetDefaultController(id, c.Get()) == 0 || c.Text(), "zavGetDefaultController");
        for (uint16_t k = 0; k < 5; ++k)
            check(a.zavGetChgFileName(id, k, chg.Get()) == 0 || chg.Text(), "zavGetChgFileName");
        a.zavGetBackgroundFileName(id, back.Get());
        check(back.Intact(), "zavGetBackgroundFileName");
        Guarded pd(sizeof(PcDirectData));
        a.zavGetCardNumByPCData(id, reinterpret_cast<PcDirectData *>(pd.Get()));
        check(pd.Intact(), "zavGetCardNumByPCData");
        int32_t code = 0, no = 0;
        a.zavGetDeviceCode(id, &code, &no);
        a.zavGetDefaultCacheEnable(id);
        a.zavGetDefaultCacheCount(id);
        a.zavGetDefaultCacheCancelUnit(id);
        a.zavGetExclusiveTimeOut(id);
        a.zavGetCommConfirmTimeOut(id);
        a.zavSetDefaultCacheCount(id, 7);
        a.zavSetDefaultCacheCancelUnit(id, 5);
        a.zavSetExclusiveTimeOut(id, 10);
        a.zavSetCommConfirmTimeOut(id, 10);
        a.zavSetDefaultController(id, "WQ");
    }
    for (uint32_t m = 0; m <= 255; ++m) {
        const int32_t addr = static_cast<int32_t>(m << 24);
        char name[6];
        std::snprintf(name, sizeof name, "M%02X", m);
        Guarded c(40), c2(40), lname(8), lip(16), ip(4), cip(4);
        check(a.zavGetControllerByAddr(addr, c.Get()) == 0 || c.Text(), "zavGetControllerByAddr");
        check(a.zavGetControllerByName(name, c2.Get()) == 0 || c2.Text(), "zavGetControllerByName");
        int32_t port = 0;
        a.zavGetTCPIPByAddr(addr, reinterpret_cast<uint8_t *>(ip.Get()), &port);
        check(ip.Intact(), "zavGetTCPIPByAddr");
        a.zavGetConfigTCPIPData(static_cast<int32_t>(m), reinterpret_cast<uint8_t *>(cip.Get()),
                                &port);
        check(cip.Intact(), "zavGetConfigTCPIPData");
        uint8_t b1, b2, b3, b4;
        check(a.zavGetKavrelDataByAddr(addr, lname.Get(), &b1, &b2, &b3, lip.Get(), &b4) == 0 ||
                  (lname.Intact() && lip.Text()),
              "zavGetKavrelDataByAddr");
        a.zavSearchDevIdByAddr(addr);
        a.zavSearchDevIdByName(name);
        a.zavIsAddDeviceByAddr(addr);
        a.zavIsChangeDeviceByAddr(addr);
        if (m % 8 == 0) {
            AddDeviceInfo info = {};
            info.Kind = m % 16 == 0 ? ZAV_ADDKIND_TCP : ZAV_ADDKIND_LINK_DT;
            std::snprintf(info.u.Tcp.IpText, sizeof info.u.Tcp.IpText, "10.0.0.%u", m);
            a.zavAddDeviceTbl(addr, &info);
            const uint8_t host[4] = {10, 0, 1, static_cast<uint8_t>(m)};
            a.zavSetTCPIPByAddr(addr, host, 80);
            a.zavSetKavrelDataByAddr(addr, "MREA", 1, 2, 3, "192.168.0.1", 0);
        }
    }
    Guarded dir(261);
    check(a.zavGetApiLogDirInfo(dir.Get()) == 1 && dir.Text(), "zavGetApiLogDirInfo");
    a.zavSetApiLogTypeInfo(0); // no API log is written anywhere
    a.zavSetApiLogDirInfo("/tmp");
    check(a.zavGetApiLogDirInfo(dir.Get()) == 1 && dir.Text(), "zavGetApiLogDirInfo");
    a.zavSetRemoteMode(1);
    a.zavSetConnectingTimeOut(5);
    a.zavSetPCDirectMode(1);
    a.zavIsYearFormat1900();
    a.zavIsEnabelPeekWM();
    a.zavIsEnableRemoteMode();
    a.zavGetConnectingTimeOut();
    a.zavGetPCDirectMode();
    a.zavGetApiLogTypeInfo();
    return problems;
}

TEST(HostileRegion, TablesOfAnyContentsBehindAnInRangeHeaderAreReadWithinBounds)
{
    struct Case {
        const char *Name;
        int Fill; // a byte for every byte, or -1 for random bytes
    };
    for (const Case c :
         {Case{"every byte 0xFF", 0xFF}, Case{"every byte 'A'", 'A'}, Case{"random bytes", -1}}) {
        SCOPED_TRACE(c.Name);
        Install inst;
        inst.WriteProfile(kProfile);
        std::vector<unsigned char> bytes(CFGMAP_SIZE);
        std::mt19937 rng(12345);
        for (unsigned char &b : bytes)
            b = static_cast<unsigned char>(c.Fill >= 0 ? c.Fill : static_cast<int>(rng() & 255));
        auto *map = reinterpret_cast<CfgMap *>(bytes.data());
        map->Header = CfgMapHeader{DEVTBL_MAX, HOSTSTBL_MAX, 1};
        ForeignRegion r(RegionFile(inst.RegionName()), bytes, 0600);
        Proc child([&](int fd) {
            Api api;
            void *h = LoadLibrary(inst.Lib, api, fd);
            if (h == nullptr)
                return 3;
            char list[5 * 255 + 1] = {};
            const int32_t n = api.zavGetDevTbl(list);
            const std::string problems = CallEverything(api);
            WriteAll(fd, "n=" + std::to_string(n) + " problems:" + problems + "\n");
            dlclose(h);
            return 0;
        });
        std::string line;
        ASSERT_TRUE(child.ReadLine(line, 120000));
        EXPECT_EQ(line, "n=255 problems:");
        EXPECT_EQ(child.Wait(), 0) << "the process did not end normally";
        EXPECT_TRUE(r.Contents() == bytes) << "the shared region was written";
    }
}

TEST(HostileRegion, ARegionFileOthersMayReadOrWriteIsRefused)
{
    for (const mode_t mode : {0640, 0604, 0620, 0602, 0666}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        Install inst;
        inst.WriteProfile(kProfile);
        const std::vector<unsigned char> bytes = ForeignContents(1, 1, 1);
        ForeignRegion r(RegionFile(inst.RegionName()), bytes, mode);
        EXPECT_EQ(Seen(inst.Lib), kRefused);
        EXPECT_TRUE(r.Contents() == bytes);
    }
}

TEST(HostileRegion, ARegionFileOfAnotherUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file to another user";
    Install inst;
    inst.WriteProfile(kProfile);
    const std::vector<unsigned char> bytes = ForeignContents(1, 1, 1);
    ForeignRegion r(RegionFile(inst.RegionName()), bytes, 0600);
    ASSERT_EQ(chown(r.Path().c_str(), 65534, 65534), 0);
    EXPECT_EQ(Seen(inst.Lib), kRefused);
    EXPECT_TRUE(r.Contents() == bytes);
}

TEST(HostileRegion, ALinkAtTheRegionPathIsRefused)
{
    Install inst;
    inst.WriteProfile(kProfile);
    TempDir elsewhere;
    const std::vector<unsigned char> bytes = ForeignContents(1, 1, 1);
    ForeignRegion target(elsewhere.Path() + "/region", bytes, 0600);
    const std::string path = RegionFile(inst.RegionName());
    ASSERT_EQ(symlink(target.Path().c_str(), path.c_str()), 0);
    EXPECT_EQ(Seen(inst.Lib), kRefused);
    EXPECT_TRUE(target.Contents() == bytes);
    unlink(path.c_str());
}

// The library, loaded by user `user`, puts nothing into the region directory `passed`
// and loads its profile with its region in `fallback`, a directory of the user's own.
void ExpectPassedBy(uid_t user, const std::string &passed, const std::string &fallback)
{
    Install inst;
    inst.WriteProfile(kProfile);
    ASSERT_EQ(chmod(inst.Dir().c_str(), 0755), 0);
    ASSERT_EQ(chmod(inst.Lib.c_str(), 0755), 0);
    ASSERT_EQ(chmod(inst.Profile().c_str(), 0644), 0);

    Proc child([&](int fd) {
        if (setgid(user) != 0 || setuid(user) != 0) {
            WriteAll(fd, "setuid failed\n");
            return 4;
        }
        Api api;
        void *h = LoadLibrary(inst.Lib, api, fd);
        if (h == nullptr)
            return 3;
        char list[5 * 255 + 1] = {};
        const int32_t n = api.zavGetDevTbl(list);
        struct stat own = {};
        const bool inFallback =
            stat(fallback.c_str(), &own) == 0 && own.st_uid == user && (own.st_mode & 0777) == 0700;
        WriteAll(fd, "n=" + std::to_string(n) + " first=" + (n > 0 ? list : "-") +
                         " fallback=" + (inFallback ? "yes" : "no") + "\n");
        dlclose(h);
        return 0;
    });
    std::string line;
    ASSERT_TRUE(child.ReadLine(line, 60000));
    EXPECT_EQ(line, "n=1 first=M03 fallback=yes");
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_TRUE(ListDir(passed).empty()) << "something was put into the passed directory";
}

TEST(HostileRegion, ARegionDirectoryOthersCanReachIsPassedBy)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as two users";
    struct stat st = {};
    if (stat("/dev/shm", &st) != 0)
        GTEST_SKIP() << "no /dev/shm";
    const uid_t kUser = 50000 + static_cast<uid_t>(getpid() % 10000);
    // User kUser's directory under /dev/shm: made by someone else and open to all, or
    // the user's own but readable by others.
    const struct {
        const char *What;
        uid_t Owner;
        mode_t Mode;
    } cases[] = {{"another user's", 65534, 0777}, {"own, mode 0755", kUser, 0755}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.What);
        const std::string squatted = "/dev/shm/zavcfg-" + std::to_string(kUser);
        const std::string fallback = "/tmp/zavcfg-" + std::to_string(kUser);
        RemoveTree(squatted);
        RemoveTree(fallback);
        ASSERT_EQ(mkdir(squatted.c_str(), c.Mode), 0);
        ASSERT_EQ(chmod(squatted.c_str(), c.Mode), 0);
        ASSERT_EQ(chown(squatted.c_str(), c.Owner, c.Owner), 0);
        ExpectPassedBy(kUser, squatted, fallback);
        RemoveTree(squatted);
        RemoveTree(fallback);
    }
}

} // namespace
