// The real libzavcfg.so in several real processes: one loads, the others copy; the
// region lives while a process holds it, also a forked one, and goes with the last
// holder, also a killed one; each installation has its own region.
#include <gtest/gtest.h>

#include <dirent.h>
#include <grp.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../../api_names.h"
#include "harness.h"
#include "../../platform/posix/open_files.h"

namespace
{

const std::string kTwoMachines = "[Machine03]\nController=WQ\nDevice=ISA3\n"
                                 "[Machine10]\nController=V2C\nDevice=COM1\n";
const std::string kTwoMachinesSeen = "M03=WQ/1/3 M10=V2C/2/1";
const std::string kEdited = "[Machine05]\nController=QTRA\nDevice=PCI2\n";
const std::string kEditedSeen = "M05=QTRA/1/18";

std::string Table(void *lib)
{
    return DeviceTable(lib);
}

TEST(ProcessAttach, ProcessesThatAttachWhileOneHoldsTheRegionCopyIt)
{
    Install inst(kTwoMachines);
    Child first(inst.Lib, Table);
    ASSERT_EQ(first.Result(), kTwoMachinesSeen);

    // The file changes, but while the first process holds the region every other
    // process copies what was loaded.
    inst.WriteProfile(kEdited);
    std::vector<std::unique_ptr<Child>> later;
    for (int i = 0; i < 4; ++i)
        later.push_back(std::make_unique<Child>(inst.Lib, Table));
    for (auto &c : later)
        EXPECT_EQ(c->Result(), kTwoMachinesSeen);
    for (auto &c : later)
        EXPECT_EQ(c->Release(), 0);
    EXPECT_EQ(first.Release(), 0);

    // The last holder has gone: the next process loads the file afresh.
    Child next(inst.Lib, Table);
    EXPECT_EQ(next.Result(), kEditedSeen);
    EXPECT_EQ(next.Release(), 0);
}

// What the comparisons with the region as loaded answer for machines 3, 10 and 5.
std::string Compared(void *lib)
{
    auto isAdd = Api<int32_t (*)(int32_t)>(lib, "zavIsAddDeviceByAddr");
    auto isChange = Api<int32_t (*)(int32_t)>(lib, "zavIsChangeDeviceByAddr");
    std::string out;
    for (const int32_t n : {3, 0x10, 5})
        out += std::to_string(isAdd(n << 24)) + std::to_string(isChange(n << 24)) + " ";
    return out;
}

TEST(ProcessAttach, ALaterProcessComparesWithTheRegionAsLoaded)
{
    // A later process reads the region as loaded only for these comparisons; they
    // answer as the loader's do, and a fork of it too.
    Install inst(kTwoMachines);
    Child first(inst.Lib, Compared);
    ASSERT_EQ(first.Result(), "00 00 11 ");
    Child later(inst.Lib, Compared);
    EXPECT_EQ(later.Result(), "00 00 11 ");
    Child forked(inst.Lib, [](void *lib) {
        const pid_t pid = fork();
        if (pid == 0)
            _exit(Compared(lib) == "00 00 11 " ? 0 : 1);
        int status = -1;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? std::to_string(WEXITSTATUS(status)) : std::string("killed");
    });
    EXPECT_EQ(forked.Result(), "0");
    EXPECT_EQ(forked.Release(), 0);
    EXPECT_EQ(later.Release(), 0);
    EXPECT_EQ(first.Release(), 0);
}

TEST(ProcessAttach, AKilledLastHolderStopsCounting)
{
    Install inst(kTwoMachines);
    Child first(inst.Lib, Table);
    ASSERT_EQ(first.Result(), kTwoMachinesSeen);
    first.Kill();
    inst.WriteProfile(kEdited);
    Child next(inst.Lib, Table);
    EXPECT_EQ(next.Result(), kEditedSeen);
    EXPECT_EQ(next.Release(), 0);
}

TEST(ProcessAttach, AKilledHolderLeavesTheOthersHolding)
{
    Install inst(kTwoMachines);
    Child first(inst.Lib, Table);
    ASSERT_EQ(first.Result(), kTwoMachinesSeen);
    Child second(inst.Lib, Table);
    ASSERT_EQ(second.Result(), kTwoMachinesSeen);
    first.Kill();
    inst.WriteProfile(kEdited);
    Child third(inst.Lib, Table);
    EXPECT_EQ(third.Result(), kTwoMachinesSeen);
    EXPECT_EQ(third.Release(), 0);
    EXPECT_EQ(second.Release(), 0);
}

TEST(ProcessAttach, AForkedChildHoldsWhatItInherited)
{
    Install inst(kTwoMachines);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // The parent loads, forks a child that keeps running with the library mapped, and
    // exits without unloading.
    Child parent(inst.Lib, [&ready](void *lib) {
        const std::string seen = Table(lib);
        const pid_t pid = fork();
        if (pid == 0) {
            close(ready[0]);
            char c = 1;
            if (write(ready[1], &c, 1) != 1)
                _exit(1);
            sleep(30);
            _exit(0);
        }
        return seen + " child=" + std::to_string(pid);
    });
    close(ready[1]);
    const std::string report = parent.Result();
    ASSERT_EQ(report.rfind(kTwoMachinesSeen, 0), 0u) << report;
    const pid_t grandchild = std::stoi(report.substr(report.find("child=") + 6));
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    parent.Kill();

    inst.WriteProfile(kEdited);
    Child later(inst.Lib, Table);
    EXPECT_EQ(later.Result(), kTwoMachinesSeen);
    EXPECT_EQ(later.Release(), 0);

    kill(grandchild, SIGKILL);
    close(ready[0]);
    // With the forked holder gone too, the region goes.
    for (int i = 0; i < 100 && kill(grandchild, 0) == 0; ++i)
        usleep(10000);
    Child fresh(inst.Lib, Table);
    EXPECT_EQ(fresh.Result(), kEditedSeen);
    EXPECT_EQ(fresh.Release(), 0);
}

TEST(ProcessAttach, TwoInstallationsHaveTwoRegions)
{
    Install a(kTwoMachines);
    Install b(kEdited);
    Child ca(a.Lib, Table);
    Child cb(b.Lib, Table);
    EXPECT_EQ(ca.Result(), kTwoMachinesSeen);
    EXPECT_EQ(cb.Result(), kEditedSeen);
    EXPECT_EQ(ca.Release(), 0);
    EXPECT_EQ(cb.Release(), 0);
}

TEST(ProcessAttach, ARelativeLoadPathNamesTheSameRegion)
{
    Install inst(kTwoMachines);
    Child first(inst.Lib, Table);
    ASSERT_EQ(first.Result(), kTwoMachinesSeen);
    inst.WriteProfile(kEdited);
    // Loaded as "./libzavcfg.so" from the installation's directory, and the directory
    // changed afterwards: still the same library path, the same region.
    Child relative(
        "./libzavcfg.so",
        [](void *lib) {
            if (chdir("/") != 0)
                return std::string("chdir failed");
            auto configData = Api<int32_t (*)(int32_t, char *, char *)>(lib, "zavGetConfigData");
            char controller[40] = {}, device[40] = {};
            const int32_t r = configData(5, controller, device);
            return Table(lib) + " read=" + std::to_string(r) + ":" + controller;
        },
        inst.Dir);
    // It copied the loaded region, and still reads the profile beside the library.
    EXPECT_EQ(relative.Result(), kTwoMachinesSeen + " read=1:QTRA");
    EXPECT_EQ(relative.Release(), 0);
    EXPECT_EQ(first.Release(), 0);
}

TEST(ProcessAttach, ProfileBesideTheLibraryIsReadAtCallTime)
{
    Install inst(kTwoMachines);
    Child c(inst.Lib, [&inst](void *lib) {
        auto configData = Api<int32_t (*)(int32_t, char *, char *)>(lib, "zavGetConfigData");
        char controller[40] = {}, device[40] = {};
        std::string out = std::to_string(configData(3, controller, device)) + controller + device;
        inst.WriteProfile(kEdited + "\n; a longer file\n");
        out += " " + std::to_string(configData(3, controller, device));
        out += " " + std::to_string(configData(5, controller, device)) + controller + device;
        return out;
    });
    EXPECT_EQ(c.Result(), "1WQISA3 0 1QTRAPCI2");
    EXPECT_EQ(c.Release(), 0);
}

// The look beside the library opens the file once and keeps it for the read: an entry
// there that does not open as a file (a directory, a link to nothing) is not beside
// the library, and its reads go on to the system directory; a profile put back is read
// again; and the calls leave no file open behind them.
TEST(ProcessAttach, AnEntryBesideTheLibraryThatDoesNotOpenAsAFileIsNotBesideIt)
{
    Install inst(kTwoMachines);
    const std::string profile = inst.Dir + "/zavcfg.ini";
    Child c(inst.Lib, [&](void *lib) {
        auto configData = Api<int32_t (*)(int32_t, char *, char *)>(lib, "zavGetConfigData");
        char controller[40] = {}, device[40] = {};
        auto read3 = [&] { return std::to_string(configData(3, controller, device)); };
        const int before = OpenFiles();
        std::string out = read3();
        for (int i = 0; i < 1000; ++i)
            configData(3, controller, device);
        out += OpenFiles() == before ? " closed" : " left open";
        std::remove(profile.c_str());
        mkdir(profile.c_str(), 0755);
        out += " dir=" + read3();
        rmdir(profile.c_str());
        if (symlink((inst.Dir + "/nothing.ini").c_str(), profile.c_str()) == 0)
            out += " link=" + read3();
        std::remove(profile.c_str());
        inst.WriteProfile(kTwoMachines);
        out += " back=" + read3();
        out += OpenFiles() == before ? " closed" : " left open";
        return out;
    });
    EXPECT_EQ(c.Result(), "1 closed dir=0 link=0 back=1 closed");
    EXPECT_EQ(c.Release(), 0);
}

// A look beside the library that finds the file it last read there unchanged takes it
// without opening it again only when every class of user may read it.  A file that
// not everybody may read is opened at every look: a process that changes its ids or
// drops a group may no longer open it, and the file is then not beside the library for
// it (the reads go on to the system directory).
TEST(ProcessAttach, AProfileBesideTheLibraryThatNoLongerOpensForTheProcessIsNotBesideIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "changing the effective user needs root";
    struct Case {
        const char *What;
        mode_t Mode;
        gid_t Group;
        bool (*Start)(); // the process as it first reads the file
        bool (*Away)();  // the file no longer opens for it
    };
    const auto asRoot = [] { return seteuid(0) == 0 && setegid(0) == 0; };
    const auto asNobody = [] { return setegid(65534) == 0 && seteuid(65534) == 0; };
    const Case cases[] = {
        {"root, then another user", 0600, 0, [] { return true; },
         [] { return setegid(65534) == 0 && seteuid(65534) == 0; }},
        {"a member of the file's group, then the same ids without it", 0640, 12345,
         [] {
             const gid_t groups[] = {12345};
             return setgroups(1, groups) == 0 && setegid(65534) == 0 && seteuid(65534) == 0;
         },
         [] {
             return seteuid(0) == 0 && setgroups(0, nullptr) == 0 && setegid(65534) == 0 &&
                    seteuid(65534) == 0;
         }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.What);
        Install inst(kTwoMachines);
        const std::string profile = inst.Dir + "/zavcfg.ini";
        ASSERT_EQ(chmod(inst.Dir.c_str(), 0755), 0); // anyone may look
        ASSERT_EQ(chown(profile.c_str(), 0, k.Group), 0);
        ASSERT_EQ(chmod(profile.c_str(), k.Mode), 0);
        Child c(inst.Lib, [&](void *lib) {
            auto configData = Api<int32_t (*)(int32_t, char *, char *)>(lib, "zavGetConfigData");
            char controller[40] = {}, device[40] = {};
            auto read3 = [&] { return std::to_string(configData(3, controller, device)); };
            usleep(200 * 1000); // the file's times are older than the reads by far
            if (!k.Start())
                return std::string("cannot start");
            std::string out = read3() + read3();
            if (!k.Away())
                return std::string("cannot go away");
            out += " away=" + read3() + read3();
            if (!asRoot())
                return std::string("no way back");
            const gid_t groups[] = {k.Group};
            if (k.Group != 0 && (setgroups(1, groups) != 0 || !asNobody()))
                return std::string("no way back");
            out += " back=" + read3() + read3();
            return out;
        });
        EXPECT_EQ(c.Result(), "11 away=00 back=11");
        EXPECT_EQ(c.Release(), 0);
    }
}

namespace
{

using ConfigData = int32_t (*)(int32_t, char *, char *);

// Reads through the library until cancelled.
void *ReadUntilCancelled(void *fn)
{
    const auto configData = reinterpret_cast<ConfigData>(fn);
    for (;;) {
        char controller[40] = {}, device[40] = {};
        configData(3, controller, device);
        pthread_testcancel();
    }
    return nullptr;
}

} // namespace

// Threads cancelled while they read beside the library leave no open file behind (each
// look there opens the file and keeps it to its close), and the reads go on.
TEST(ProcessAttach, ReadersCancelledBesideTheLibraryLeaveNoFileOpen)
{
    Install inst(kTwoMachines);
    Child c(inst.Lib, [](void *lib) {
        const auto configData = Api<ConfigData>(lib, "zavGetConfigData");
        const int before = OpenFiles();
        int cancelled = 0;
        for (int i = 0; i < 50; ++i) {
            pthread_t t;
            if (pthread_create(&t, nullptr, ReadUntilCancelled,
                               reinterpret_cast<void *>(configData)) != 0)
                return std::string("no thread");
            usleep(300);
            pthread_cancel(t);
            void *result = nullptr;
            pthread_join(t, &result);
            cancelled += result == PTHREAD_CANCELED ? 1 : 0;
        }
        char controller[40] = {}, device[40] = {};
        const int32_t read = configData(3, controller, device);
        return std::to_string(cancelled) + " " + std::to_string(read) + controller +
               (OpenFiles() == before ? " closed" : " left open");
    });
    EXPECT_EQ(c.Result(), "50 1WQ closed");
    EXPECT_EQ(c.Release(), 0);
}

TEST(ProcessAttach, TheLibraryExportsExactlyItsInterface)
{
    const std::string cmd = std::string("nm -D --defined-only '") + ZAVCFG_LIBRARY_PATH + "'";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    // Every function in the version node ZAVCFG_1 ("name@@ZAVCFG_1"), which is itself
    // the one absolute symbol of the list.
    std::set<std::string> exported;
    std::set<std::string> unversioned;
    int nodes = 0;
    char line[512];
    while (std::fgets(line, sizeof line, p) != nullptr) {
        char addr[64], type[8], name[256];
        if (std::sscanf(line, "%63s %7s %255s", addr, type, name) != 3)
            continue;
        const std::string text = name;
        const size_t at = text.find("@@ZAVCFG_1");
        if (std::strcmp(type, "A") == 0 && text == "ZAVCFG_1")
            ++nodes;
        else if (at != std::string::npos && at + 10 == text.size())
            exported.insert(text.substr(0, at));
        else
            unversioned.insert(text);
    }
    ASSERT_EQ(pclose(p), 0);
    const std::set<std::string> api(std::begin(kApiNames), std::end(kApiNames));
    EXPECT_EQ(exported, api);
    EXPECT_EQ(unversioned, std::set<std::string>{});
    EXPECT_EQ(nodes, 1);
}

} // namespace
