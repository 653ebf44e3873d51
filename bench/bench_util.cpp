// Helpers shared by the benchmark programs.
#include "bench_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

// Empty until BenchDir has made the directory, so it doubles as the flag that there is something
// to remove.
std::string g_Dir;

// Works depth first, since rmdir succeeds only on an empty directory. Failures are ignored: a file
// that cannot be unlinked simply leaves its parent directories in place.
void RemoveTree(const std::string &path)
{
    DIR *d = opendir(path.c_str());
    if (d != nullptr) {
        while (const dirent *e = readdir(d)) {
            // Following these two entries would send the recursion back into the same directory or
            // up into its parent.
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
                continue;
            const std::string child = path + "/" + e->d_name;
            struct stat st = {};
            // lstat does not follow links, so a symbolic link to a directory is itself unlinked
            // and its target is left alone.
            if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                RemoveTree(child);
            else
                unlink(child.c_str());
        }
        closedir(d);
    }
    rmdir(path.c_str());
}

void RemoveDir()
{
    if (!g_Dir.empty())
        RemoveTree(g_Dir);
}

} // namespace

const std::string &BenchDir()
{
    if (g_Dir.empty()) {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/zavcfg-bench.XXXXXX";
        // mkdtemp overwrites the X's in place, so it needs a writable, terminated copy of the
        // pattern.
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(2);
        }
        g_Dir = buf.data();
        // Registered once, because g_Dir is non-empty from here on; a failed mkdtemp exits before
        // anything is registered.
        std::atexit(RemoveDir);
    }
    return g_Dir;
}

void WriteFile(const std::string &path, const std::string &text)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    // The close is checked as well, since buffered bytes may be written only then and a full disk
    // would otherwise go unnoticed.
    if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size() ||
        std::fclose(f) != 0) {
        std::perror(path.c_str());
        std::exit(2);
    }
}

std::string ReadFile(const std::string &path)
{
    std::string out;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return out;
    char buf[65536];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    std::fclose(f);
    return out;
}

RatioReporter::RatioReporter() : ConsoleReporter(isatty(1) != 0 ? OO_Defaults : OO_Tabular) {}

void RatioReporter::ReportRuns(const std::vector<Run> &runs)
{
    // With repetitions the median stands for the run (it comes after the single runs).
    for (const Run &run : runs) {
        if (run.error_occurred)
            continue;
        // The adjusted time is in the run's own unit: 2.5 us with a multiplier of 1e6 gives 2.5 /
        // 1e6 * 1e9 = 2500 ns.
        const double ns =
            run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
        if (run.run_type == Run::RT_Aggregate) {
            if (run.aggregate_name == "median")
                NsByName[run.run_name.str()] = ns;
        } else if (run.iterations > 0) {
            NsByName[run.run_name.str()] = ns;
        }
    }
    // With repetitions only the medians are shown, one line a benchmark.
    std::vector<Run> shown;
    for (const Run &run : runs) {
        if (run.run_type != Run::RT_Aggregate || run.aggregate_name == "median")
            shown.push_back(run);
    }
    if (!shown.empty())
        ConsoleReporter::ReportRuns(shown);
}

double RatioReporter::Ns(const std::string &name) const
{
    const auto it = NsByName.find(name);
    return it == NsByName.end() ? -1.0 : it->second;
}

int RatioReporter::PrintRatios(const char *heading, const std::vector<Ratio> &ratios) const
{
    int missed = 0;
    std::printf("\n%s\n", heading);
    std::printf("%-58s %12s %12s %8s %7s %s\n", "figure", "ns", "reference ns", "ratio", "goal",
                "met");
    for (const Ratio &r : ratios) {
        // A scale left at zero counts as 1, so a Ratio may omit it. With a scale of 4, 8000 ns is
        // shown and judged as 2000 ns.
        const double fs = r.FigureScale > 0 ? r.FigureScale : 1.0;
        const double rs = r.ReferenceScale > 0 ? r.ReferenceScale : 1.0;
        const double f = Ns(r.Figure);
        // A benchmark without a recorded time is reported but not counted as a missed goal.
        if (f < 0) {
            std::printf("%-58s (not run)\n", r.Title.c_str());
            continue;
        }
        if (r.Reference.empty()) {
            const bool met = r.Goal <= 0 || f / fs <= r.Goal;
            missed += met ? 0 : 1;
            char goal[32] = "-";
            if (r.Goal > 0)
                std::snprintf(goal, sizeof goal, "<%gns", r.Goal);
            std::printf("%-58s %12.1f %12s %8s %7s %s\n", r.Title.c_str(), f / fs, "-", "-", goal,
                        r.Goal > 0 ? (met ? "yes" : "NO") : "");
            continue;
        }
        const double ref = Ns(r.Reference);
        // Zero is refused too, as the ratio below divides by it.
        if (ref <= 0) {
            std::printf("%-58s (reference not run)\n", r.Title.c_str());
            continue;
        }
        // For example, 3000 ns at scale 2 against 1000 ns at scale 1 is 1500 / 1000 = 1.50x, which
        // just meets a goal of 1.5.
        const double ratio = (f / fs) / (ref / rs);
        const bool met = r.Goal <= 0 || ratio <= r.Goal;
        missed += met ? 0 : 1;
        char goal[32] = "-";
        if (r.Goal > 0)
            std::snprintf(goal, sizeof goal, "<=%gx", r.Goal);
        std::printf("%-58s %12.1f %12.1f %7.2fx %7s %s\n", r.Title.c_str(), f / fs, ref / rs, ratio,
                    goal, r.Goal > 0 ? (met ? "yes" : "NO") : "");
    }
    return missed;
}

void RunBenchmarks(RatioReporter &reporter)
{
    benchmark::RunSpecifiedBenchmarks(&reporter);
}
