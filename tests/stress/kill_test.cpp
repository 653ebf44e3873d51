// Processes killed (SIGKILL) at random points of their attach and of their use of the
// library.  No process ever copies a half-loaded region: every one that finishes its
// attach sees the snapshot a lone process sees, also when the loader was killed and
// a waiter took over, and the one process of each round that is left alive always
// finishes its attach.  The holders are counted right: once every holder is dead, the
// next process loads the profile afresh and, as the last holder, removes the region.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "stress_harness.h"

namespace
{

using namespace stress;

constexpr int kRounds = 60;
constexpr int kPerRound = 8;
constexpr int kMachines = 255;

bool ParseReport(const std::string &line, long &pid, unsigned long long &hash)
{
    return std::sscanf(line.c_str(), "ok %ld %llx", &pid, &hash) == 2;
}

// Loads the library, reports its snapshot and then uses the library until killed
// (`forever`), or lets it go and exits.
int User(const std::string &lib, Gate *start, bool forever, int fd)
{
    if (start != nullptr)
        start->Pass();
    Api api;
    void *h = LoadLibrary(lib, api, fd);
    if (h == nullptr)
        return 3;
    char line[96];
    std::snprintf(line, sizeof line, "ok %ld %llx\n", static_cast<long>(getpid()),
                  static_cast<unsigned long long>(Fnv(Dump(api))));
    WriteAll(fd, line);
    uint32_t n = static_cast<uint32_t>(getpid());
    while (forever) {
        n = n * 1103515245u + 12345u;
        const uint32_t machine = 200 + (n >> 16) % 56;
        AddDeviceInfo info = {};
        info.Kind = ZAV_ADDKIND_TCP;
        std::snprintf(info.u.Tcp.IpText, sizeof info.u.Tcp.IpText, "10.9.%u.%u", (n >> 8) & 255,
                      n & 255);
        info.u.Tcp.Port = static_cast<int32_t>(n & 0xFFFF);
        api.zavAddDeviceTbl(static_cast<int32_t>(machine << 24), &info);
        api.zavSetDefaultCacheCount(static_cast<int32_t>(n % 300), 50);
        api.zavSetConnectingTimeOut(static_cast<int32_t>(n % 100));
        char list[5 * 255 + 1];
        api.zavGetDevTbl(list);
        uint8_t ip[4];
        int32_t port;
        api.zavGetTCPIPByAddr(static_cast<int32_t>(machine << 24), ip, &port);
    }
    dlclose(h);
    return 0;
}

TEST(ProcessKills, KilledAtRandomPointsOfAttachAndUse)
{
    Install inst;
    // Sections the load has to pass over at every look-up make the load take long
    // enough for kills to land inside it.
    std::string padding;
    for (int i = 0; i < 8000; ++i) {
        char section[32];
        std::snprintf(section, sizeof section, "[P%08d]\nKey=Value\n", i); // as long as Machine01
        padding += section;
    }
    inst.WriteProfile(padding + RichProfile(kMachines, "LogType=1\nLogDir=" + inst.Dir() + "\n"));
    const std::string region = RegionFile(inst.RegionName());
    const RemovedAtEnd removed(region); // when a failed round leaves a killed holder's file

    // The snapshot of a lone process, and how long its attach takes.
    unsigned long long reference = 0;
    double attachMs = 0;
    for (int i = 0; i < 3; ++i) {
        const double t0 = NowSeconds();
        Proc lone([&](int fd) { return User(inst.Lib, nullptr, false, fd); });
        std::string line;
        long pid = 0;
        ASSERT_TRUE(lone.ReadLine(line, 60000));
        attachMs = std::max(attachMs, (NowSeconds() - t0) * 1000.0);
        ASSERT_TRUE(ParseReport(line, pid, reference)) << line;
        ASSERT_EQ(lone.Wait(), 0);
    }

    const char *seedText = std::getenv("ZAVCFG_STRESS_SEED");
    const unsigned seed = seedText != nullptr
                              ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10))
                              : static_cast<unsigned>(NowMs());
    std::mt19937 rng(seed);
    // Kill times spread over the attach (load, wait and copy) and some use after it.
    std::uniform_real_distribution<double> when(0.0, 2.5 * attachMs);

    int kills = 0, killedInAttach = 0, completed = 0, busyRounds = 0, loadersKilled = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
        std::remove(inst.Log().c_str());
        Gate start;
        std::vector<std::unique_ptr<Proc>> procs;
        for (int i = 0; i < kPerRound; ++i)
            procs.push_back(
                std::make_unique<Proc>([&](int fd) { return User(inst.Lib, &start, true, fd); }));
        // All but one are killed; the one left must finish its attach whatever happened
        // to the others, a loader killed in the middle of its load included.
        std::vector<double> plan;
        for (size_t i = 0; i + 1 < procs.size(); ++i)
            plan.push_back(when(rng));
        std::sort(plan.begin(), plan.end());
        std::vector<size_t> alive;
        for (size_t i = 0; i < procs.size(); ++i)
            alive.push_back(i);

        const double opened = NowSeconds();
        start.Open();
        for (const double ms : plan) {
            const double due = opened + ms / 1000.0;
            while (NowSeconds() < due)
                usleep(100);
            // The victim: a random process, or every other time the one that is loading
            // the region right now, if any is.
            size_t pick = rng() % alive.size();
            bool loading = LoadingNow(procs[alive[pick]]->Pid());
            if (!loading && rng() % 2 == 0) {
                for (size_t k = 0; k < alive.size(); ++k) {
                    if (LoadingNow(procs[alive[k]]->Pid())) {
                        pick = k;
                        loading = true;
                        break;
                    }
                }
            }
            const size_t i = alive[pick];
            alive.erase(alive.begin() + static_cast<std::ptrdiff_t>(pick));
            if (loading)
                ++loadersKilled;
            std::string line;
            const bool reported = procs[i]->ReadLine(line, 0);
            ASSERT_TRUE(procs[i]->Kill()) << "a process ended before it was killed";
            ++kills;
            std::string late;
            const bool any = reported || procs[i]->ReadLine(late, 0);
            if (!reported)
                line = late;
            if (!any) {
                ++killedInAttach;
                continue;
            }
            long pid = 0;
            unsigned long long hash = 0;
            ASSERT_TRUE(ParseReport(line, pid, hash)) << line;
            EXPECT_EQ(hash, reference) << "a process copied a region that was not loaded whole";
            ++completed;
        }
        {
            Proc &survivor = *procs[alive.front()];
            std::string line;
            ASSERT_TRUE(survivor.ReadLine(line, 20000)) << "the last process never attached";
            long pid = 0;
            unsigned long long hash = 0;
            ASSERT_TRUE(ParseReport(line, pid, hash)) << line;
            EXPECT_EQ(hash, reference) << "a process copied a region that was not loaded whole";
            ++completed;
            ASSERT_TRUE(survivor.Kill()) << "a process ended before it was killed";
            ++kills;
        }
        const std::vector<long> starts = LogStarts(inst.Log());
        const std::set<long> loaders(starts.begin(), starts.end());
        if (loaders.size() > 1)
            ++busyRounds; // a waiter took over, or the region went and came again

        // Every holder is dead: the next process is the loader and the last holder.
        std::remove(inst.Log().c_str());
        Proc probe([&](int fd) { return User(inst.Lib, nullptr, false, fd); });
        std::string line;
        long pid = 0;
        unsigned long long hash = 0;
        ASSERT_TRUE(probe.ReadLine(line, 60000));
        ASSERT_TRUE(ParseReport(line, pid, hash)) << line;
        EXPECT_EQ(hash, reference);
        EXPECT_EQ(probe.Wait(), 0);
        const std::vector<long> probeStarts = LogStarts(inst.Log());
        ASSERT_FALSE(probeStarts.empty()) << "the next process did not load";
        EXPECT_EQ(std::set<long>(probeStarts.begin(), probeStarts.end()), std::set<long>{pid})
            << "the next process was not the only loader";
        struct stat st = {};
        EXPECT_NE(stat(region.c_str(), &st), 0) << "the last holder left the region behind";
    }
    std::printf("[ kills    ] seed %u, attach %.1f ms: %d processes killed (%d before their "
                "attach finished, %d of them loaders in the middle of the load; %d after), %d "
                "rounds reloaded after the last holder died, %d rounds with more than one "
                "load\n",
                seed, attachMs, kills, killedInAttach, loadersKilled, completed, kRounds,
                busyRounds);
    RecordProperty("kills", std::to_string(kills));
}

} // namespace
