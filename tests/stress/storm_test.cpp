// Process storms: 64 processes load the library at the same moment, 20 rounds.  In
// every round exactly one of them loads the profile (only the loader starts the API
// log), every process sees the same snapshot, no attach fails, and the region goes
// with the last of them.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "stress_harness.h"

namespace
{

using namespace stress;

constexpr int kProcesses = 64;
constexpr int kRounds = 20;
constexpr int kMachines = 120;

// What a child reports: its pid, the size of its table and the hash of its dump.
struct Report {
    long Pid = 0;
    int Count = -1;
    unsigned long long Hash = 0;
};

bool ParseReport(const std::string &line, Report &r)
{
    return std::sscanf(line.c_str(), "ok %ld %d %llx", &r.Pid, &r.Count, &r.Hash) == 3;
}

// Loads the library, reports what it sees, and holds it until the parent lets go.
int Attacher(const std::string &lib, Gate *start, Gate *release, int fd)
{
    if (start != nullptr)
        start->Pass();
    Api api;
    void *h = LoadLibrary(lib, api, fd);
    if (h == nullptr)
        return 3;
    const std::string dump = Dump(api);
    char list[5 * 255 + 1];
    char line[128];
    std::snprintf(line, sizeof line, "ok %ld %d %llx\n", static_cast<long>(getpid()),
                  api.zavGetDevTbl(list), static_cast<unsigned long long>(Fnv(dump)));
    WriteAll(fd, line);
    if (release != nullptr)
        release->Pass();
    dlclose(h);
    return 0;
}

TEST(ProcessStorm, SixtyFourProcessesAttachAtOnceAndExactlyOneLoads)
{
    Install inst;
    inst.WriteProfile(RichProfile(kMachines, "LogType=1\nLogDir=" + inst.Dir() + "\n"));
    const std::string region = RegionFile(inst.RegionName());

    // The snapshot as a single process sees it.
    Report reference;
    {
        Proc lone([&](int fd) { return Attacher(inst.Lib, nullptr, nullptr, fd); });
        std::string line;
        ASSERT_TRUE(lone.ReadLine(line, 60000));
        ASSERT_TRUE(ParseReport(line, reference)) << line;
        ASSERT_EQ(lone.Wait(), 0);
        ASSERT_EQ(reference.Count, kMachines);
    }

    int attaches = 0;
    const double began = NowSeconds();
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::remove(inst.Log().c_str());
        struct stat st = {};
        ASSERT_NE(stat(region.c_str(), &st), 0) << "the region outlived its holders";

        Gate start, release;
        std::vector<std::unique_ptr<Proc>> procs;
        for (int i = 0; i < kProcesses; ++i) {
            procs.push_back(std::make_unique<Proc>(
                [&](int fd) { return Attacher(inst.Lib, &start, &release, fd); }));
        }
        start.Open();

        std::set<long> pids;
        for (auto &p : procs) {
            std::string line;
            Report r;
            ASSERT_TRUE(p->ReadLine(line, 120000)) << "a process gave no report";
            ASSERT_TRUE(ParseReport(line, r)) << line;
            EXPECT_EQ(r.Count, kMachines) << "an attach failed or saw another table";
            EXPECT_EQ(r.Hash, reference.Hash) << "a snapshot differs";
            pids.insert(r.Pid);
            ++attaches;
        }
        // Every process held the region until all had reported: one region, one load.
        release.Open();
        for (auto &p : procs)
            EXPECT_EQ(p->Wait(), 0);

        const std::vector<long> starts = LogStarts(inst.Log());
        const std::set<long> loaders(starts.begin(), starts.end());
        EXPECT_EQ(loaders.size(), 1u) << "processes that loaded: " << loaders.size();
        if (loaders.size() == 1) {
            EXPECT_EQ(pids.count(*loaders.begin()), 1u) << "the loader is none of the round";
        }
        EXPECT_NE(stat(region.c_str(), &st), 0) << "the region outlived its last holder";
    }
    const double took = NowSeconds() - began;
    std::printf("[ storm    ] %d processes x %d rounds: %d attaches, one load per round, "
                "%.2f s (%.0f ms a round)\n",
                kProcesses, kRounds, attaches, took, took * 1000.0 / kRounds);
    RecordProperty("attaches", std::to_string(attaches));
}

} // namespace
