// The POSIX platform layer on its own: named regions with Windows lifetime, the
// private region, the lock, the clock, files and the API log.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/posix.h"
#include "platform/zw.h"

namespace
{

constexpr uint32_t kSize = 300180;

// A region name no other test run uses.
std::string UniqueName(const std::string &what)
{
    return "/zavcfg-test/" + std::to_string(getpid()) + "/" + what + "/MapFileCfg";
}

std::string RegionFile(const std::string &name)
{
    char dir[4096];
    if (!ZwPosixRegionDir(dir, sizeof dir))
        return "";
    std::string out = dir;
    out += '/';
    for (unsigned char c : name) {
        if (std::isalnum(c) || c == '_' || c == '-') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

bool RegionFileExists(const std::string &name)
{
    struct stat st = {};
    return stat(RegionFile(name).c_str(), &st) == 0;
}

TEST(PosixRegion, TheRegionDirectoryIsTheUsersOwn)
{
    char dir[4096];
    ASSERT_TRUE(ZwPosixRegionDir(dir, sizeof dir));
    const std::string uid = std::to_string(geteuid());
    EXPECT_TRUE(dir == "/dev/shm/zavcfg-" + uid || dir == "/tmp/zavcfg-" + uid) << dir;
    // A buffer that cannot take the whole path gets none.
    char small[12];
    EXPECT_FALSE(ZwPosixRegionDir(small, sizeof small));
}

TEST(PosixRegion, CreateOpenAndLetGoAsWindowsNamedRegions)
{
    const std::string name = UniqueName("lifetime");
    uint32_t flags = 0xFFFF0000u;
    auto *first = static_cast<unsigned char *>(ZwMapCreate(name.c_str(), kSize, 0, &flags));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(flags & ZW_MAP_EXISTED, 0u);
    EXPECT_EQ(flags & 0xFFFF0000u, 0xFFFF0000u); // other bits untouched
    for (uint32_t i = 0; i < kSize; i += 4096)
        ASSERT_EQ(first[i], 0);
    std::memset(first, 0xAB, kSize);

    flags = 0;
    auto *second = static_cast<unsigned char *>(ZwMapCreate(name.c_str(), kSize, 0, &flags));
    ASSERT_NE(second, nullptr);
    EXPECT_NE(flags & ZW_MAP_EXISTED, 0u);
    EXPECT_EQ(second[kSize - 1], 0xAB); // the same bytes

    ZwMapRelease(first);
    flags = 0;
    auto *third = static_cast<unsigned char *>(ZwMapCreate(name.c_str(), kSize, 0, &flags));
    ASSERT_NE(third, nullptr);
    EXPECT_NE(flags & ZW_MAP_EXISTED, 0u); // second still holds it
    ZwMapRelease(second);
    ZwMapRelease(third);

    // Nobody holds it: the file is gone and a new region begins zero-filled.
    struct stat st = {};
    EXPECT_NE(stat(RegionFile(name).c_str(), &st), 0);
    flags = 0;
    auto *fresh = static_cast<unsigned char *>(ZwMapCreate(name.c_str(), kSize, 0, &flags));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(flags & ZW_MAP_EXISTED, 0u);
    EXPECT_EQ(fresh[kSize - 1], 0);
    ZwMapRelease(fresh);
}

TEST(PosixRegion, NamesMapToDistinctObjects)
{
    // Names that would meet under a careless mapping: '/' against its escape, long
    // names that share a prefix, names differing only in the last character.
    const std::string base = UniqueName("names");
    const std::string longA = base + std::string(240, 'a') + "/MapFileCfg";
    const std::string longB = base + std::string(240, 'a') + "/MapFileCfh";
    const std::string names[] = {
        base,  base + "x", "/zavcfg-test%2F" + std::to_string(getpid()),
        longA, longB,      std::string("C:/A/B/MapFileCfg") + std::to_string(getpid()),
    };
    void *views[std::size(names)];
    for (size_t i = 0; i < std::size(names); ++i) {
        uint32_t flags = 0;
        views[i] = ZwMapCreate(names[i].c_str(), kSize, 0, &flags);
        ASSERT_NE(views[i], nullptr) << names[i];
        EXPECT_EQ(flags & ZW_MAP_EXISTED, 0u) << names[i];
        std::memset(views[i], static_cast<int>(i + 1), 16);
    }
    for (size_t i = 0; i < std::size(names); ++i)
        EXPECT_EQ(static_cast<unsigned char *>(views[i])[0], i + 1) << names[i];
    for (void *v : views)
        ZwMapRelease(v);
}

TEST(PosixRegion, AKilledHolderNoLongerHoldsTheRegion)
{
    const std::string name = UniqueName("killed");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        uint32_t flags = 0;
        void *v = ZwMapCreate(name.c_str(), kSize, 0, &flags);
        char c = v != nullptr ? 1 : 0;
        if (write(ready[1], &c, 1) != 1)
            _exit(1);
        pause();
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 1);
    uint32_t flags = 0;
    void *held = ZwMapCreate(name.c_str(), kSize, 0, &flags);
    ASSERT_NE(held, nullptr);
    EXPECT_NE(flags & ZW_MAP_EXISTED, 0u);
    ZwMapRelease(held);

    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    flags = 0;
    void *again = ZwMapCreate(name.c_str(), kSize, 0, &flags);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(flags & ZW_MAP_EXISTED, 0u);
    ZwMapRelease(again);
    close(ready[0]);
    close(ready[1]);
}

TEST(PosixRegion, ARegionFileOthersMayReadIsRefused)
{
    const std::string name = UniqueName("mode");
    const std::string file = RegionFile(name);
    ASSERT_FALSE(file.empty());
    // Made open to others from the start: a creator elsewhere removes the region
    // files that nobody holds, and a file of mode 0600 would be one for a moment.
    const mode_t mask = umask(022);
    const int fd = open(file.c_str(), O_CREAT | O_RDWR, 0644);
    umask(mask);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchmod(fd, 0644), 0);
    close(fd);
    uint32_t flags = 0;
    EXPECT_EQ(ZwMapCreate(name.c_str(), kSize, 0, &flags), nullptr);
    unlink(file.c_str());
}

// Opens the region `name` again, as a process that finds it made: with its mapping, or
// late (ZW_MAP_LATE), when the result is the region's handle and ZwMapView maps it.
void *OpenAgain(const std::string &name, bool late)
{
    uint32_t flags = late ? ZW_MAP_LATE : 0;
    void *region = ZwMapCreate(name.c_str(), kSize, 0, &flags);
    EXPECT_NE(flags & ZW_MAP_EXISTED, 0u);
    return region;
}

// A region made anew (its creator's view, which writes it) and opened again (OpenAgain).
struct WrittenAndRead {
    unsigned char *Writer;
    void *Reader;
};
WrittenAndRead MakeAndOpenAgain(const std::string &name, bool late)
{
    uint32_t flags = 0;
    auto *writer = static_cast<unsigned char *>(ZwMapCreate(name.c_str(), kSize, 0, &flags));
    EXPECT_EQ(flags & ZW_MAP_EXISTED, 0u);
    return {writer, writer != nullptr ? OpenAgain(name, late) : nullptr};
}

TEST(PosixRegion, ACopyOfARegionIsWhatItsViewsHold)
{
    // The copy reads a named region from its file: it must give the bytes that any view
    // of the region holds, the last ones written included, whether the reader has a
    // mapping of its own or none yet.
    for (const bool late : {false, true}) {
        SCOPED_TRACE(late ? "late" : "mapped");
        const auto [writer, reader] = MakeAndOpenAgain(UniqueName("copy"), late);
        ASSERT_NE(reader, nullptr);
        auto *into = static_cast<unsigned char *>(ZwMapCreate(nullptr, kSize, 0, nullptr));
        ASSERT_NE(into, nullptr);
        for (uint32_t i = 0; i < kSize; ++i)
            writer[i] = static_cast<unsigned char>(i * 7 + i / 4096);
        // A copy into a view the process has, and a copy that is a new private view.
        EXPECT_EQ(ZwMapCopy(into, reader, kSize), into);
        EXPECT_EQ(std::memcmp(into, writer, kSize), 0);
        auto *copy = static_cast<unsigned char *>(ZwMapCopy(nullptr, reader, kSize));
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(std::memcmp(copy, writer, kSize), 0);
        // More than the region holds is no copy.
        EXPECT_EQ(ZwMapCopy(nullptr, reader, kSize + 1), nullptr);
        // The copy is private: what the process writes to it reaches neither the region
        // nor its other views, wherever it writes.
        auto *view = static_cast<unsigned char *>(ZwMapView(reader));
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(late, view != reader);
        for (uint32_t at : {0u, 4095u, 4096u, kSize / 2, kSize - 1}) {
            const unsigned char was = writer[at];
            copy[at] = static_cast<unsigned char>(~was);
            EXPECT_EQ(writer[at], was) << at;
            EXPECT_EQ(view[at], was) << at;
        }
        // Any other memory is copied as it is, into a view given or a new one.
        std::vector<unsigned char> plain(kSize, 0x3C);
        EXPECT_EQ(ZwMapCopy(copy, plain.data(), kSize), copy);
        EXPECT_EQ(std::memcmp(copy, plain.data(), kSize), 0);
        auto *fresh = static_cast<unsigned char *>(ZwMapCopy(nullptr, plain.data(), kSize));
        ASSERT_NE(fresh, nullptr);
        EXPECT_EQ(std::memcmp(fresh, plain.data(), kSize), 0);
        ZwMapRelease(fresh);
        ZwMapRelease(copy);
        ZwMapRelease(into);
        ZwMapRelease(reader);
        ZwMapRelease(writer);
    }
}

TEST(PosixRegion, AWordOfARegionIsReadAsItsViewsHoldIt)
{
    // Read from the region's file: it must give what a view last stored there, at any
    // place of the region, the last word included; past the region there is no word.
    for (const bool late : {false, true}) {
        SCOPED_TRACE(late ? "late" : "mapped");
        const auto [writer, reader] = MakeAndOpenAgain(UniqueName("word"), late);
        ASSERT_NE(reader, nullptr);
        for (uint32_t at : {8u, 4096u + 4u, kSize - 4u}) {
            const int32_t value = static_cast<int32_t>(0x5A000000u + at);
            std::memcpy(writer + at, &value, sizeof value);
            EXPECT_EQ(ZwMapAcquireLoad(reader, at), value) << at;
        }
        EXPECT_EQ(ZwMapAcquireLoad(reader, kSize - 2), 0);
        EXPECT_EQ(ZwMapAcquireLoad(reader, 0xFFFFFFFCu), 0);
        ZwMapRelease(reader);
        ZwMapRelease(writer);
    }
    // Any other memory is read as it stands.
    const int32_t plain[2] = {76, 77};
    EXPECT_EQ(ZwMapAcquireLoad(plain, sizeof plain[0]), 77);
}

TEST(PosixRegion, ALateViewIsMadeOnceAndHoldsTheRegion)
{
    // A holder without a mapping holds the region as any other: the region outlives its
    // creator while it is held, and goes with the late holder, its file too.  Its view,
    // made at the first ask, is the same at every later one and shows the region.
    const std::string name = UniqueName("late");
    uint32_t flags = 0;
    auto *writer = static_cast<unsigned char *>(ZwMapCreate(name.c_str(), kSize, 0, &flags));
    ASSERT_NE(writer, nullptr);
    writer[kSize - 1] = 0xA5;
    // Asked of a region that did not exist, the view comes with it: its loader writes it.
    const std::string fresh = UniqueName("late-fresh");
    flags = ZW_MAP_LATE;
    auto *made = static_cast<unsigned char *>(ZwMapCreate(fresh.c_str(), kSize, 0, &flags));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(flags & ZW_MAP_EXISTED, 0u);
    EXPECT_EQ(ZwMapView(made), made);
    made[0] = 1; // its memory
    ZwMapRelease(made);

    void *late = OpenAgain(name, true);
    ASSERT_NE(late, nullptr);
    ZwMapRelease(writer);
    EXPECT_TRUE(RegionFileExists(name));
    auto *view = static_cast<unsigned char *>(ZwMapView(late));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(ZwMapView(late), view);
    EXPECT_EQ(view[kSize - 1], 0xA5);
    ZwMapRelease(late);
    EXPECT_FALSE(RegionFileExists(name));
    // Let go of without ever being mapped: the file goes all the same.
    flags = 0;
    writer = static_cast<unsigned char *>(ZwMapCreate(name.c_str(), kSize, 0, &flags));
    ASSERT_NE(writer, nullptr);
    late = OpenAgain(name, true);
    ASSERT_NE(late, nullptr);
    ZwMapRelease(writer);
    ZwMapRelease(late);
    EXPECT_FALSE(RegionFileExists(name));

    // A handle let go of is no memory either: used again, it reads, writes and maps
    // nothing, whatever now lies where it pointed (here private views in the places the
    // writer's and the late view's entries had).
    void *others[2] = {ZwMapCreate(nullptr, kSize, 0, nullptr),
                       ZwMapCreate(nullptr, kSize, 0, nullptr)};
    ASSERT_NE(others[0], nullptr);
    ASSERT_NE(others[1], nullptr);
    std::vector<unsigned char> buf(kSize, 0x11);
    EXPECT_EQ(ZwMapView(late), nullptr);
    EXPECT_EQ(ZwMapAcquireLoad(late, 0), 0);
    EXPECT_EQ(ZwMapCopy(nullptr, late, kSize), nullptr);
    EXPECT_EQ(ZwMapCopy(buf.data(), late, kSize), nullptr);
    ZwMapStore(late, buf.data(), 64);
    // The views are whole: their release unmaps them.
    for (void *other : others) {
        ZwMapRelease(other);
        unsigned char page = 0;
        EXPECT_NE(mincore(other, 4096, &page), 0);
    }
}

TEST(PosixRegion, PrivateRegionsAreZeroFilledAndSeparate)
{
    uint32_t flags = 0;
    auto *a = static_cast<unsigned char *>(ZwMapCreate(nullptr, kSize, 0, &flags));
    auto *b = static_cast<unsigned char *>(ZwMapCreate(nullptr, kSize, 0, &flags));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a[kSize - 1], 0);
    a[0] = 1;
    EXPECT_EQ(b[0], 0);
    ZwMapRelease(a);
    ZwMapRelease(b);
    ZwMapRelease(nullptr);
}

TEST(PosixLock, IsRecursiveAndExcludesOtherThreads)
{
    const ZwLock lock = ZwLockCreate(0, 0);
    ASSERT_NE(lock, ZW_NO_LOCK);
    EXPECT_EQ(ZwLockWait(lock, ZW_WAIT_FOREVER), 1);
    EXPECT_EQ(ZwLockWait(lock, ZW_WAIT_FOREVER), 1);
    int shared = 0;
    std::thread other([&] {
        ZwLockWait(lock, ZW_WAIT_FOREVER);
        shared = 2;
        ZwLockRelease(lock);
    });
    shared = 1;
    ZwLockRelease(lock);
    EXPECT_EQ(shared, 1); // still held once
    ZwLockRelease(lock);
    other.join();
    EXPECT_EQ(shared, 2);
    ZwLockClose(lock);
}

TEST(PosixClock, TicksFollowSleeps)
{
    const uint32_t start = ZwGetTickCount();
    ZwSleep(20);
    const uint32_t elapsed = ZwGetTickCount() - start;
    EXPECT_GE(elapsed, 19u);
}

TEST(PosixFiles, ProbeOpensRegularFilesOnly)
{
    char dir[] = "/tmp/zavcfg-probe-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/zavcfg.ini";
    std::ofstream(file) << "[x]\n";
    const ZwFile f = ZwFileOpen(file.c_str(), ZW_FILE_READ, ZW_FILE_SHARE_ALL,
                                ZW_FILE_OPEN_EXISTING, ZW_FILE_NORMAL);
    EXPECT_NE(f, ZW_NO_FILE);
    ZwFileClose(f);
    EXPECT_EQ(
        ZwFileOpen(dir, ZW_FILE_READ, ZW_FILE_SHARE_ALL, ZW_FILE_OPEN_EXISTING, ZW_FILE_NORMAL),
        ZW_NO_FILE);
    EXPECT_EQ(ZwFileOpen((std::string(dir) + "/missing").c_str(), ZW_FILE_READ, ZW_FILE_SHARE_ALL,
                         ZW_FILE_OPEN_EXISTING, ZW_FILE_NORMAL),
              ZW_NO_FILE);
    // A device is no file: /dev/zero as a profile would be read without end.
    EXPECT_EQ(ZwFileOpen("/dev/zero", ZW_FILE_READ, ZW_FILE_SHARE_ALL, ZW_FILE_OPEN_EXISTING,
                         ZW_FILE_NORMAL),
              ZW_NO_FILE);
    char buf[8];
    EXPECT_EQ(ZwProfileGetString("S", "K", "def", buf, sizeof buf, "/dev/zero"), 3);
    EXPECT_STREQ(buf, "def");
    EXPECT_EQ(ZwIsDirectory(dir), 1);
    EXPECT_EQ(ZwIsDirectory(file.c_str()), 0);
    EXPECT_EQ(ZwIsDirectory(""), 0);
    unlink(file.c_str());
    rmdir(dir);
}

// A usable log directory leaves room for "zavapi.log" in 259 characters, as on
// Windows: up to 249 characters with its separator.
TEST(PosixFiles, ALogDirectoryLeavesRoomForTheLogFile)
{
    char base[] = "/tmp/zavcfg-room-XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    for (size_t length : {249u, 250u}) {
        SCOPED_TRACE(length);
        std::string dir = std::string(base) + "/";
        dir += std::string(length - 1 - dir.size(), 'r');
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        EXPECT_EQ(ZwIsDirectory(dir.c_str()), length <= 249 ? 1 : 0);
        EXPECT_EQ(ZwIsDirectory((dir + "/").c_str()), length <= 249 ? 1 : 0);
        rmdir(dir.c_str());
    }
    rmdir(base);
}

TEST(PosixProfile, ReadsAFileByPathAndSeesItsChanges)
{
    char dir[] = "/tmp/zavcfg-prof-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/p.ini";
    std::ofstream(file) << "[S]\nK=one\nN=12\n";
    char buf[16];
    EXPECT_EQ(ZwProfileGetString("s", "k", "d", buf, sizeof buf, file.c_str()), 3);
    EXPECT_STREQ(buf, "one");
    EXPECT_EQ(ZwProfileGetInt("S", "N", 5, file.c_str()), 12);
    std::ofstream(file, std::ios::trunc) << "[S]\nK=three\n";
    EXPECT_EQ(ZwProfileGetString("S", "K", "d", buf, sizeof buf, file.c_str()), 5);
    EXPECT_STREQ(buf, "three");
    EXPECT_EQ(ZwProfileGetInt("S", "N", 5, file.c_str()), 5);
    unlink(file.c_str());
    EXPECT_EQ(ZwProfileGetString("S", "K", "gone", buf, sizeof buf, file.c_str()), 4);
    EXPECT_STREQ(buf, "gone");
    rmdir(dir);
}

char g_LogDir[261];
int32_t ZAVCFG_CALL NoPeek()
{
    return 0;
}
int32_t g_LogType = 1;
int32_t ZAVCFG_CALL LogTypeOf()
{
    return g_LogType;
}
int32_t ZAVCFG_CALL LogDirOf(char *dir)
{
    std::strcpy(dir, g_LogDir);
    return 1;
}

TEST(PosixApiLog, WritesOneLinePerStartAndStop)
{
    char dir[] = "/tmp/zavcfg-log-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::snprintf(g_LogDir, sizeof g_LogDir, "%s/", dir);
    static const CfgCallbacks callbacks = {static_cast<int32_t>(sizeof(CfgCallbacks)), NoPeek,
                                           LogTypeOf, LogDirOf};
    ASSERT_NE(ZwRegisterCfgCallbacks(&callbacks), 0);
    const std::string log = std::string(dir) + "/zavapi.log";
    struct stat st = {};
    for (int32_t type : {0, -1}) { // only a log of type 1 is written
        g_LogType = type;
        ZwApiLogStart();
        ZwApiLogStop();
        EXPECT_NE(stat(log.c_str(), &st), 0);
    }
    g_LogType = 1;
    ZwApiLogStart();
    ZwApiLogStop();
    ZwApiLogStop(); // not running: nothing
    ZwApiLogStart();
    ZwApiLogStop();
    std::ifstream in(log);
    std::stringstream s;
    s << in.rdbuf();
    const std::string pid = std::to_string(getpid());
    EXPECT_EQ(s.str(), "start pid=" + pid + "\nstop pid=" + pid + "\nstart pid=" + pid +
                           "\nstop pid=" + pid + "\n");
    unlink(log.c_str());
    rmdir(dir);
}

// No directory is no log: never a file in the root of the file system.
TEST(PosixApiLog, AnEmptyDirectoryIsNoLog)
{
    static const CfgCallbacks callbacks = {static_cast<int32_t>(sizeof(CfgCallbacks)), NoPeek,
                                           LogTypeOf, LogDirOf};
    ASSERT_NE(ZwRegisterCfgCallbacks(&callbacks), 0);
    struct stat st = {};
    if (stat("/zavapi.log", &st) == 0)
        GTEST_SKIP() << "/zavapi.log exists already";
    g_LogType = 1;
    g_LogDir[0] = '\0';
    ZwApiLogStart();
    ZwApiLogStop();
    const bool written = stat("/zavapi.log", &st) == 0;
    if (written)
        unlink("/zavapi.log");
    EXPECT_FALSE(written);
}

TEST(PosixLanguage, IsStored)
{
    ZwSetLanguage(0x40000409u);
    EXPECT_EQ(ZwGetLanguage(), 0x40000409u);
}

} // namespace

// The message goes to the standard error whole, caption first; a null text or caption
// is written as nothing.
TEST(PosixMessage, GoesToTheStandardErrorWhole)
{
    char file[] = "/tmp/zavcfg-message-XXXXXX";
    const int fd = mkstemp(file);
    ASSERT_GE(fd, 0);
    const int saved = dup(STDERR_FILENO);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(dup2(fd, STDERR_FILENO), STDERR_FILENO);
    const std::string text(5000, 'x'); // longer than any buffer of the C library's stderr
    EXPECT_EQ(ZwMessageBox(nullptr, text.c_str(), "ZAVCFG.DLL", ZW_MB_ICONSTOP), 1);
    EXPECT_EQ(ZwMessageBox(nullptr, nullptr, nullptr, ZW_MB_ICONSTOP), 1);
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(fd);
    std::ifstream in(file, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    EXPECT_EQ(written, "ZAVCFG.DLL: " + text + "\n: \n");
    unlink(file);
}
