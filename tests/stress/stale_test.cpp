// Region files that killed holders left behind: the next process to create a region,
// of any installation, removes every one of them, and nothing that somebody holds.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "../platform/posix/region_locks.h"
#include "stress_harness.h"

namespace
{

using namespace stress;

constexpr int kKilled = 10;
const char kProfile[] = "[Machine03]\nController=WQ\nDevice=ISA3\n";

// Loads the library and reports the number of machines it sees; null when it did not
// load.
void *LoadAndReport(const std::string &lib, int fd)
{
    Api api;
    void *h = LoadLibrary(lib, api, fd);
    if (h != nullptr) {
        char list[5 * 255 + 1] = {};
        WriteAll(fd, "ok " + std::to_string(api.zavGetDevTbl(list)) + "\n");
    }
    return h;
}

// Loads the library, reports, and holds it until killed.
int Holder(const std::string &lib, int fd)
{
    if (LoadAndReport(lib, fd) == nullptr)
        return 3;
    for (;;)
        pause();
}

// Loads the library, reports, and lets it go.
int Visitor(const std::string &lib, int fd)
{
    void *h = LoadAndReport(lib, fd);
    if (h == nullptr)
        return 3;
    dlclose(h);
    return 0;
}

bool Exists(const std::string &path, struct stat *st = nullptr)
{
    struct stat s = {};
    const bool found = lstat(path.c_str(), &s) == 0;
    if (st != nullptr)
        *st = s;
    return found;
}

TEST(StaleRegions, FilesOfKilledLastHoldersGoAtTheNextStartOfAnyInstallation)
{
    std::vector<std::unique_ptr<Install>> installs;
    std::vector<std::string> files;
    for (int i = 0; i < kKilled; ++i) {
        installs.push_back(std::make_unique<Install>());
        installs.back()->WriteProfile(kProfile);
        files.push_back(RegionFile(installs.back()->RegionName()));
    }
    // What the test leaves is of holders it killed: it removes that itself.
    std::vector<std::unique_ptr<RemovedAtEnd>> removed;
    for (const std::string &f : files)
        removed.push_back(std::make_unique<RemovedAtEnd>(f));
    // An installation whose holder lives on: its region must stay as it is.
    Install held;
    held.WriteProfile(kProfile);
    const std::string heldFile = RegionFile(held.RegionName());
    const RemovedAtEnd heldRemoved(heldFile);
    Proc keeper([&](int fd) { return Holder(held.Lib, fd); });
    std::string line;
    ASSERT_TRUE(keeper.ReadLine(line, 60000));
    ASSERT_EQ(line, "ok 1");
    struct stat heldBefore = {};
    ASSERT_TRUE(Exists(heldFile, &heldBefore));

    // The last (and only) holder of each of ten regions is killed.
    for (int i = 0; i < kKilled; ++i) {
        SCOPED_TRACE(i);
        Proc holder([&](int fd) { return Holder(installs[static_cast<size_t>(i)]->Lib, fd); });
        ASSERT_TRUE(holder.ReadLine(line, 60000));
        ASSERT_EQ(line, "ok 1");
        ASSERT_TRUE(Exists(files[static_cast<size_t>(i)])) << "no region file while held";
        EXPECT_TRUE(holder.Kill());
    }

    // One process of another installation starts (and creates its region).
    Install other;
    other.WriteProfile(kProfile);
    {
        Proc visitor([&](int fd) { return Visitor(other.Lib, fd); });
        ASSERT_TRUE(visitor.ReadLine(line, 60000));
        EXPECT_EQ(line, "ok 1");
        EXPECT_EQ(visitor.Wait(), 0);
    }
    for (const std::string &f : files)
        EXPECT_FALSE(Exists(f)) << f << " is left";
    EXPECT_FALSE(Exists(RegionFile(other.RegionName()))) << "its own file outlived it";

    // The held region is the same file, and a later process shares it.
    struct stat heldAfter = {};
    ASSERT_TRUE(Exists(heldFile, &heldAfter));
    EXPECT_EQ(heldAfter.st_ino, heldBefore.st_ino);
    {
        Proc later([&](int fd) { return Visitor(held.Lib, fd); });
        ASSERT_TRUE(later.ReadLine(line, 60000));
        EXPECT_EQ(line, "ok 1");
        EXPECT_EQ(later.Wait(), 0);
    }
    EXPECT_TRUE(Exists(heldFile));
    EXPECT_TRUE(keeper.Kill());
}

// A holder that forks shares its open region file with its child.  When the child
// lets go while another process holds the region, nobody may be left waiting for the
// region's guard: not the next process to attach, not the other holder as it lets go,
// not the parent.  (The child's close would let go of nothing its parent still has
// open, so a guard taken on that file must be let go of explicitly.)
TEST(StaleRegions, AForkedChildThatLetsGoLeavesTheGuardFree)
{
    Install inst;
    inst.WriteProfile(kProfile);
    const std::string file = RegionFile(inst.RegionName());
    const RemovedAtEnd removed(file);
    std::string line;
    Proc other([&](int fd) { return Holder(inst.Lib, fd); });
    ASSERT_TRUE(other.ReadLine(line, 60000));
    ASSERT_EQ(line, "ok 1");
    Proc parent([&](int fd) {
        Api api;
        void *h = LoadLibrary(inst.Lib, api, fd);
        if (h == nullptr)
            return 3;
        const pid_t child = fork();
        if (child == 0) {
            dlclose(h); // the child lets go of what it inherited
            _exit(0);
        }
        int status = 0;
        while (waitpid(child, &status, 0) < 0) {
        }
        WriteAll(fd, WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "ok\n" : "child failed\n");
        for (;;)
            pause();
    });
    ASSERT_TRUE(parent.ReadLine(line, 60000));
    ASSERT_EQ(line, "ok");

    // The guard is free: nobody is creating, opening or letting go of the region.
    const int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(LockByte(fd, kGuardByte, F_WRLCK, false)) << "the guard was left taken";
    close(fd);
    // A new process attaches and lets go, and the region stays with its holders.
    Proc visitor([&](int out) { return Visitor(inst.Lib, out); });
    ASSERT_TRUE(visitor.ReadLine(line, 10000)) << "an attach waited for the guard";
    EXPECT_EQ(line, "ok 1");
    EXPECT_EQ(visitor.Wait(), 0);
    EXPECT_TRUE(Exists(file));
    EXPECT_TRUE(parent.Kill());
    EXPECT_TRUE(other.Kill());
}

} // namespace
