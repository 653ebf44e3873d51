// A loader that dies in the middle of its load.  The profile beside the library is a
// FIFO without a writer, so the first process blocks in the load's first profile
// read; the waiters keep waiting while it lives.  The FIFO is replaced by a regular
// profile, then the loader is killed: the first waiter to notice loads the region
// itself, once, from the regular file, and every waiter finishes its attach.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "stress_harness.h"

namespace
{

using namespace stress;

constexpr int kWaiters = 4;
constexpr int kRuns = 5;

// Loads the library, reports its device table and holds the library until killed.
int Holder(const std::string &lib, int fd)
{
    Api api;
    void *h = LoadLibrary(lib, api, fd);
    if (h == nullptr)
        return 3;
    char list[5 * 255 + 1] = {};
    const int32_t n = api.zavGetDevTbl(list);
    std::string table = std::to_string(n);
    for (int32_t i = 0; i < n; ++i)
        table += std::string(" ") + (list + 5 * i);
    WriteAll(fd, "ok " + std::to_string(getpid()) + " " +
                     std::to_string(api.zavGetConnectingTimeOut()) + " " + table + "\n");
    for (;;)
        pause();
}

std::string Wchan(pid_t pid)
{
    std::string w = ReadFile("/proc/" + std::to_string(pid) + "/wchan");
    return w.empty() ? "?" : w;
}

TEST(LoaderDeath, AWaiterTakesOverFromALoaderBlockedOnAFifo)
{
    std::vector<double> takeoverMs, allDoneMs;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        Install inst;
        ASSERT_EQ(mkfifo(inst.Profile().c_str(), 0600), 0);
        const std::string region = RegionFile(inst.RegionName());
        const RemovedAtEnd removed(region); // the last holders are killed

        Proc loader([&](int fd) { return Holder(inst.Lib, fd); });
        // The loader has created the region (the FIFO counted as the profile beside
        // the library) and is now in its load.
        struct stat st = {};
        for (int i = 0; i < 5000 && stat(region.c_str(), &st) != 0; ++i)
            usleep(1000);
        ASSERT_EQ(stat(region.c_str(), &st), 0) << "the loader created no region";
        for (int i = 0; i < 5000 && !LoadingNow(loader.Pid()); ++i)
            usleep(1000);
        ASSERT_TRUE(LoadingNow(loader.Pid())) << "the loader is not loading";

        std::vector<std::unique_ptr<Proc>> waiters;
        for (int i = 0; i < kWaiters; ++i)
            waiters.push_back(std::make_unique<Proc>([&](int fd) { return Holder(inst.Lib, fd); }));

        // While the loader lives, nobody takes over, also after the profile has become
        // a regular file.
        usleep(300 * 1000);
        inst.WriteProfile("[Machine03]\nController=WQ\nDevice=ISA3\n"
                          "[Machine10]\nController=V2C\nDevice=COM1\n"
                          "[System]\nConnectingTimeOut=9\nLogType=1\nLogDir=" +
                          inst.Dir() + "\n");
        usleep(200 * 1000);
        std::string line;
        ASSERT_FALSE(loader.ReadLine(line, 0)) << line;
        for (auto &w : waiters)
            ASSERT_FALSE(w->ReadLine(line, 0)) << "a waiter did not wait for a live loader";
        ASSERT_TRUE(LoadingNow(loader.Pid())) << "the loader is in " << Wchan(loader.Pid());

        const double killed = NowSeconds();
        ASSERT_TRUE(loader.Kill());

        std::vector<double> done(waiters.size(), -1.0);
        std::set<std::string> seen;
        std::set<long> waiterPids;
        size_t left = waiters.size();
        while (left > 0 && NowSeconds() - killed < 30.0) {
            for (size_t i = 0; i < waiters.size(); ++i) {
                if (done[i] >= 0 || !waiters[i]->ReadLine(line, 1))
                    continue;
                done[i] = (NowSeconds() - killed) * 1000.0;
                --left;
                long pid = 0;
                ASSERT_EQ(std::sscanf(line.c_str(), "ok %ld", &pid), 1) << line;
                waiterPids.insert(pid);
                seen.insert(line.substr(line.find(' ', 3) + 1));
            }
        }
        ASSERT_EQ(left, 0u) << "a waiter never finished its attach";
        // Every waiter sees the regular profile, loaded once by one of them.
        EXPECT_EQ(seen, std::set<std::string>{"90 2 M03 M10"});
        const std::vector<long> starts = LogStarts(inst.Log());
        const std::set<long> loaders(starts.begin(), starts.end());
        ASSERT_EQ(loaders.size(), 1u) << "loads after the kill: " << loaders.size();
        EXPECT_EQ(waiterPids.count(*loaders.begin()), 1u) << "the loader is no waiter";

        takeoverMs.push_back(*std::min_element(done.begin(), done.end()));
        allDoneMs.push_back(*std::max_element(done.begin(), done.end()));
        for (auto &w : waiters)
            EXPECT_TRUE(w->Kill());
    }
    std::sort(takeoverMs.begin(), takeoverMs.end());
    std::sort(allDoneMs.begin(), allDoneMs.end());
    std::printf("[ takeover ] kill to the first waiter's finished attach: min %.1f ms, median "
                "%.1f ms, max %.1f ms; to the last of %d waiters: max %.1f ms (%d runs)\n",
                takeoverMs.front(), takeoverMs[takeoverMs.size() / 2], takeoverMs.back(), kWaiters,
                allDoneMs.back(), kRuns);
    RecordProperty("takeover_ms_median", std::to_string(takeoverMs[takeoverMs.size() / 2]));
}

} // namespace
