// Region files nobody holds: whoever creates a region removes them from the region
// directory, passing by every file that somebody holds or is creating, opening or
// letting go of right now; the last holder of a long name takes its directories along.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/posix/posix.h"
#include "platform/zw.h"
#include "region_locks.h"

namespace
{

constexpr uint32_t kSize = 300180;

std::string RegionDir()
{
    char dir[4096];
    return ZwPosixRegionDir(dir, sizeof dir) ? dir : "";
}

// A name of this test run, escaped as a region file name.
std::string Escaped(const std::string &what)
{
    return "%2Fzavcfg-sweep-test%2F" + std::to_string(getpid()) + "%2F" + what;
}

std::string RegionName(const std::string &what)
{
    return "/zavcfg-sweep-test/" + std::to_string(getpid()) + "/" + what;
}

bool Exists(const std::string &path)
{
    struct stat st = {};
    return lstat(path.c_str(), &st) == 0;
}

enum class Kept { Nothing, Holder, Guard };

// A file of the region directory made by hand as the library makes its files: under
// its guard byte, so that no creator's sweep can remove it half made.  It keeps a
// holder's lock, or its guard (as a process that is creating or opening it right now),
// or nothing (as after a holder that was killed).
struct HandFile {
    HandFile(const std::string &path, mode_t mode, Kept kept) : Path(path)
    {
        for (int attempt = 0; attempt < 100 && Fd < 0; ++attempt) {
            Fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
            struct stat a = {}, b = {};
            if (Fd < 0 || !LockByte(Fd, kGuardByte, F_WRLCK, true) || fstat(Fd, &a) != 0 ||
                stat(path.c_str(), &b) != 0 || a.st_ino != b.st_ino) {
                if (Fd >= 0)
                    close(Fd);
                Fd = -1;
            }
        }
        if (Fd < 0 || fchmod(Fd, mode) != 0 || ftruncate(Fd, kSize) != 0 ||
            (kept == Kept::Holder && !LockByte(Fd, kHolderByte, F_RDLCK, false))) {
            Ok = false;
            return;
        }
        if (kept == Kept::Nothing)
            Drop();
        else if (kept == Kept::Holder)
            Unlock(kGuardByte);
        Ok = true;
    }
    ~HandFile()
    {
        if (Fd >= 0)
            close(Fd);
        unlink(Path.c_str());
    }
    HandFile(const HandFile &) = delete;
    HandFile &operator=(const HandFile &) = delete;

    void Unlock(off_t at)
    {
        struct flock fl = {};
        fl.l_type = F_UNLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = at;
        fl.l_len = 1;
        fcntl(Fd, F_OFD_SETLK, &fl);
    }
    // Lets go of every lock, as a killed holder does.
    void Drop()
    {
        close(Fd);
        Fd = -1;
    }

    std::string Path;
    int Fd = -1;
    bool Ok = false;
};

// Creates a region of a new name (and so sweeps the directory) and lets it go.
void CreateARegion(const std::string &what)
{
    uint32_t flags = 0;
    void *view = ZwMapCreate(RegionName(what).c_str(), kSize, 0, &flags);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(flags & ZW_MAP_EXISTED, 0u);
    ZwMapRelease(view);
}

TEST(RegionSweep, ACreatorRemovesTheFilesNobodyHoldsAndNothingElse)
{
    const std::string dir = RegionDir();
    ASSERT_FALSE(dir.empty());
    HandFile stale(dir + "/" + Escaped("stale"), 0600, Kept::Nothing);
    HandFile held(dir + "/" + Escaped("held"), 0600, Kept::Holder);
    HandFile opening(dir + "/" + Escaped("opening"), 0600, Kept::Guard);
    HandFile forOthers(dir + "/" + Escaped("others"), 0644, Kept::Nothing);
    const std::string longDir = dir + "/" + Escaped("long") + ".d";
    ASSERT_EQ(mkdir(longDir.c_str(), 0700), 0);
    const std::string plainDir = dir + "/" + Escaped("plain");
    ASSERT_EQ(mkdir(plainDir.c_str(), 0700), 0);
    {
        HandFile staleInLong(longDir + "/piece", 0600, Kept::Nothing);
        HandFile inPlainDir(plainDir + "/piece", 0600, Kept::Nothing);
        const std::string link = dir + "/" + Escaped("link");
        ASSERT_EQ(symlink(stale.Path.c_str(), link.c_str()), 0);
        for (HandFile *f : {&stale, &held, &opening, &forOthers, &staleInLong, &inPlainDir})
            ASSERT_TRUE(f->Ok) << f->Path;

        CreateARegion("creator");
        EXPECT_FALSE(Exists(stale.Path));
        EXPECT_FALSE(Exists(staleInLong.Path));
        EXPECT_TRUE(Exists(longDir)) << "a directory made just now went";
        EXPECT_TRUE(Exists(held.Path)) << "a held file went";
        EXPECT_TRUE(Exists(opening.Path)) << "a file under its guard went";
        EXPECT_TRUE(Exists(forOthers.Path)) << "no region file of this user, yet it went";
        EXPECT_TRUE(Exists(inPlainDir.Path)) << "no region directory, yet its file went";
        EXPECT_TRUE(Exists(link)) << "a link went";

        // Once its guard is free, the file that was being opened is one nobody holds.
        opening.Drop();
        CreateARegion("second creator");
        EXPECT_FALSE(Exists(opening.Path));
        EXPECT_TRUE(Exists(held.Path));
        unlink(link.c_str());
    }
    rmdir(longDir.c_str());
    rmdir(plainDir.c_str());
}

TEST(RegionSweep, EmptyDirectoriesOfLongNamesGoOnceTheyAreQuiet)
{
    // A killed last holder of a long name leaves its directories: a creator removes
    // them once they are empty and nothing has changed in them for a minute.
    const std::string dir = RegionDir();
    ASSERT_FALSE(dir.empty());
    const std::string quiet = dir + "/" + Escaped("quiet") + ".d";
    const std::string inner = quiet + "/" + Escaped("inner") + ".d";
    const std::string recent = dir + "/" + Escaped("recent") + ".d";
    const std::string used = dir + "/" + Escaped("used") + ".d";
    for (const std::string &d : {quiet, inner, recent, used})
        ASSERT_EQ(mkdir(d.c_str(), 0700), 0) << d;
    {
        HandFile held(used + "/piece", 0600, Kept::Holder);
        ASSERT_TRUE(held.Ok);
        const struct timespec old[2] = {{time(nullptr) - 120, 0}, {time(nullptr) - 120, 0}};
        for (const std::string &d : {inner, quiet, used})
            ASSERT_EQ(utimensat(AT_FDCWD, d.c_str(), old, 0), 0) << d;

        CreateARegion("quiet creator");
        EXPECT_FALSE(Exists(quiet)) << "an empty quiet directory stayed";
        EXPECT_TRUE(Exists(recent)) << "a directory made just now went";
        EXPECT_TRUE(Exists(used)) << "a directory with a held file went";
        EXPECT_TRUE(Exists(held.Path));
    }
    rmdir(inner.c_str());
    rmdir(quiet.c_str());
    rmdir(recent.c_str());
    rmdir(used.c_str());
}

TEST(RegionSweep, TheLastHolderOfALongNameTakesItsDirectoriesAlong)
{
    const std::string dir = RegionDir();
    ASSERT_FALSE(dir.empty());
    const std::string name = RegionName(std::string(450, 'd')); // three pieces
    uint32_t flags = 0;
    void *a = ZwMapCreate(name.c_str(), kSize, 0, &flags);
    ASSERT_NE(a, nullptr);
    void *b = ZwMapCreate(name.c_str(), kSize, 0, &flags);
    ASSERT_NE(b, nullptr);
    const std::string first = dir + "/" + Escaped(std::string(450, 'd')).substr(0, 200) + ".d";
    EXPECT_TRUE(Exists(first));
    ZwMapRelease(a);
    EXPECT_TRUE(Exists(first)) << "still held";
    ZwMapRelease(b);
    EXPECT_FALSE(Exists(first));
    EXPECT_TRUE(Exists(dir));
}

TEST(RegionSweep, ProcessesCreatingAndLettingGoOfOneLongNameAllSucceed)
{
    // Each let-go may remove the directories that the next create has just made: that
    // create makes them again.
    const std::string name = RegionName(std::string(450, 'r'));
    constexpr int kProcs = 4;
    constexpr int kRounds = 300;
    std::vector<pid_t> pids;
    for (int p = 0; p < kProcs; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int r = 0; r < kRounds; ++r) {
                uint32_t flags = 0;
                void *v = ZwMapCreate(name.c_str(), kSize, 0, &flags);
                if (v == nullptr)
                    _exit(1);
                ZwMapRelease(v);
            }
            _exit(0);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a create failed";
    }
    EXPECT_FALSE(Exists(RegionDir() + "/" + Escaped(std::string(450, 'r')).substr(0, 200) + ".d"));
}

} // namespace
