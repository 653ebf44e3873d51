// Benchmarks of what a process pays for loading the shipped library: the whole cycle
// of a first process (nobody holds the region: it creates and loads it) and of a later
// one, each against its limit; the attach of a later process; the start of a C program
// that attaches against one that loads an empty library, with and without the C++
// runtime; the objects the library brings in; resident memory, and its growth over
// many load and unload cycles.
//
// A holder process loads the library first (it creates and loads the region) and
// keeps it; the later processes attach to that region.  The library is copied into a
// directory of its own with the maximal profile beside it, so that its region is its
// own; a second copy in another directory, which nobody holds, is the first process's.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <dirent.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_util.h"
#include "profile_gen.h"

extern char **environ;

namespace
{

constexpr size_t REGION_SIZE = 300180;

std::string g_Lib;     // the library in its own directory, the maximal profile beside it
std::string g_First;   // another copy, with its own profile and region nobody holds
std::string g_Profile; // the maximal profile beside g_First
std::string g_Empty;   // the empty shared library
std::string g_Source;  // a file of REGION_SIZE bytes, the limit's copy source
std::vector<unsigned char> g_SourceBytes(REGION_SIZE, 0x5A);
pid_t g_Holder = -1;
int g_HolderIn = -1;

void Die(const char *what)
{
    std::perror(what);
    std::exit(2);
}

void CopyFile(const std::string &from, const std::string &to)
{
    const std::string bytes = ReadFile(from);
    if (bytes.empty()) {
        std::fprintf(stderr, "cannot read %s\n", from.c_str());
        std::exit(2);
    }
    WriteFile(to, bytes);
}

double Now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Starts argv with stdin and stdout on pipes (either may be null: /dev/null then).
pid_t Spawn(const std::vector<std::string> &args, int *in, int *out)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    int inPipe[2] = {-1, -1};
    int outPipe[2] = {-1, -1};
    if (in != nullptr) {
        if (pipe2(inPipe, O_CLOEXEC) != 0)
            Die("pipe");
        posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
    } else {
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    }
    if (out != nullptr) {
        if (pipe2(outPipe, O_CLOEXEC) != 0)
            Die("pipe");
        posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0)
        Die(argv[0]);
    posix_spawn_file_actions_destroy(&fa);
    if (in != nullptr) {
        close(inPipe[0]);
        *in = inPipe[1];
    }
    if (out != nullptr) {
        close(outPipe[1]);
        *out = outPipe[0];
    }
    return pid;
}

int Wait(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string ReadAll(int fd)
{
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        s.append(buf, static_cast<size_t>(n));
    close(fd);
    return s;
}

std::string RunCapture(const std::vector<std::string> &args)
{
    int out = -1;
    const pid_t pid = Spawn(args, nullptr, &out);
    std::string text = ReadAll(out);
    const int rc = Wait(pid);
    if (rc != 0)
        text += "(exit " + std::to_string(rc) + ")\n";
    return text;
}

void StartHolder()
{
    int out = -1;
    g_Holder = Spawn({ZAVCFG_PROBE_PATH, "hold", g_Lib}, &g_HolderIn, &out);
    char line[64] = {};
    size_t got = 0;
    while (got < sizeof line - 1) {
        const ssize_t n = read(out, line + got, 1);
        if (n <= 0 || line[got] == '\n')
            break;
        ++got;
    }
    close(out);
    if (std::strcmp(line, "ready 255\n") != 0 && std::strncmp(line, "ready 255", 9) != 0) {
        std::fprintf(stderr, "the holder did not load the library: '%s'\n", line);
        std::exit(2);
    }
}

void StopHolder()
{
    if (g_HolderIn >= 0)
        close(g_HolderIn);
    if (g_Holder > 0)
        Wait(g_Holder);
}

void SetUp()
{
    const std::string dir = BenchDir() + "/lib";
    if (mkdir(dir.c_str(), 0700) != 0)
        Die(dir.c_str());
    g_Lib = dir + "/libzavcfg.so";
    CopyFile(ZAVCFG_LIBRARY_PATH, g_Lib);
    WriteFile(dir + "/zavcfg.ini", MakeProfile(ProfileMachines(ProfileSize::Maximal), dir));
    const std::string first = BenchDir() + "/first";
    if (mkdir(first.c_str(), 0700) != 0)
        Die(first.c_str());
    g_First = first + "/libzavcfg.so";
    CopyFile(ZAVCFG_LIBRARY_PATH, g_First);
    g_Profile = first + "/zavcfg.ini";
    WriteFile(g_Profile, MakeProfile(ProfileMachines(ProfileSize::Maximal), first));
    g_Empty = BenchDir() + "/libempty.so";
    CopyFile(ZAVCFG_EMPTY_LIBRARY_PATH, g_Empty);
    g_Source = BenchDir() + "/source.bin";
    WriteFile(g_Source, std::string(REGION_SIZE, 'Z'));
    StartHolder();
}

// --- the attach of a later process, timed inside a forked child ---

// Runs `work` in a forked child, which times itself (seconds, < 0 on failure).
template <typename Work>
double TimedChild(Work work)
{
    int fds[2];
    if (pipe(fds) != 0)
        Die("pipe");
    const pid_t pid = fork();
    if (pid < 0)
        Die("fork");
    if (pid == 0) {
        close(fds[0]);
        const double t = work();
        const ssize_t w = write(fds[1], &t, sizeof t);
        _exit(w == sizeof t ? 0 : 1);
    }
    close(fds[1]);
    double t = -1.0;
    if (read(fds[0], &t, sizeof t) != sizeof t)
        t = -1.0;
    close(fds[0]);
    Wait(pid);
    return t;
}

// Runs `work` in a forked child and returns the seconds it took there.
template <typename Work>
double TimeInChild(Work work)
{
    return TimedChild([&work] {
        const double t0 = Now();
        const bool ok = work();
        return ok ? Now() - t0 : -1.0;
    });
}

void BM_AttachLater(benchmark::State &state)
{
    for (auto _ : state) {
        const double t = TimeInChild([] {
            void *h = dlopen(g_Lib.c_str(), RTLD_NOW | RTLD_LOCAL);
            return h != nullptr && dlsym(h, "zavGetDevTbl") != nullptr;
        });
        if (t < 0) {
            state.SkipWithError("the library did not load");
            break;
        }
        state.SetIterationTime(t);
    }
}

void BM_AttachLimit(benchmark::State &state)
{
    for (auto _ : state) {
        const double t = TimeInChild([] {
            if (dlopen(g_Empty.c_str(), RTLD_NOW | RTLD_LOCAL) == nullptr)
                return false;
            void *p = mmap(nullptr, REGION_SIZE, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED)
                return false;
            std::memcpy(p, g_SourceBytes.data(), REGION_SIZE);
            benchmark::DoNotOptimize(p);
            return true;
        });
        if (t < 0) {
            state.SkipWithError("the limit failed");
            break;
        }
        state.SetIterationTime(t);
    }
}

// --- the whole cycle of a process: dlopen, attach, (load,) detach, dlclose ---

using DevTblFn = int32_t (*)(char *);

// dlopen (the attach runs), dlclose (the detach runs): the time of both.  Between them,
// untimed, the library must answer for its 255 machines; after them it must be gone.
double LibraryCycle(const std::string &lib)
{
    const double t0 = Now();
    void *h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    const double t1 = Now();
    if (h == nullptr)
        return -1.0;
    void *sym = dlsym(h, "zavGetDevTbl");
    DevTblFn fn = nullptr;
    std::memcpy(&fn, &sym, sizeof fn);
    static char list[5 * 255 + 8];
    const bool ok = fn != nullptr && fn(list) == 255;
    const double t2 = Now();
    const int closed = dlclose(h);
    const double t3 = Now();
    if (!ok || closed != 0 || dlopen(lib.c_str(), RTLD_NOW | RTLD_NOLOAD) != nullptr)
        return -1.0;
    return (t1 - t0) + (t3 - t2);
}

// The first process: nobody holds the region, so it creates and loads it.
double FirstCycle()
{
    return LibraryCycle(g_First);
}

// A later process: the holder keeps the region, so the attach copies it.
double LaterCycle()
{
    return LibraryCycle(g_Lib);
}

// What a first process cannot do without: an empty library loaded and unloaded, a
// fresh named region of REGION_SIZE bytes on /dev/shm written whole and removed, one
// read of the profile with its lines split, and a fresh private map with the region
// copied into it.
double FirstLimit()
{
    static std::vector<char> text(1 << 20);
    static std::vector<uint32_t> lines(1 << 16);
    const std::string shm = "/dev/shm/zavcfg-bench-" + std::to_string(getpid());
    const double t0 = Now();
    void *e = dlopen(g_Empty.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (e == nullptr || dlclose(e) != 0)
        return -1.0;
    const int fd = open(shm.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || ftruncate(fd, REGION_SIZE) != 0)
        return -1.0;
    void *region = mmap(nullptr, REGION_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (region == MAP_FAILED)
        return -1.0;
    std::memset(region, 0x5A, REGION_SIZE);
    const int pf = open(g_Profile.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st = {};
    if (pf < 0 || fstat(pf, &st) != 0 || static_cast<size_t>(st.st_size) > text.size())
        return -1.0;
    const ssize_t got = read(pf, text.data(), static_cast<size_t>(st.st_size));
    close(pf);
    if (got != st.st_size)
        return -1.0;
    size_t n = 0;
    for (const char *p = text.data(), *end = p + got; p < end && n < lines.size();) {
        const void *nl = std::memchr(p, '\n', static_cast<size_t>(end - p));
        lines[n++] = static_cast<uint32_t>(p - text.data());
        p = nl != nullptr ? static_cast<const char *>(nl) + 1 : end;
    }
    void *copy =
        mmap(nullptr, REGION_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (copy == MAP_FAILED)
        return -1.0;
    std::memcpy(copy, region, REGION_SIZE);
    benchmark::DoNotOptimize(lines.data());
    benchmark::DoNotOptimize(copy);
    munmap(copy, REGION_SIZE);
    munmap(region, REGION_SIZE);
    close(fd);
    unlink(shm.c_str());
    return n > 0 ? Now() - t0 : -1.0;
}

// What a later process cannot do without: an empty library loaded and unloaded, and a
// fresh private map with the region (in memory the process has mapped) copied into it.
double LaterLimit()
{
    const double t0 = Now();
    void *e = dlopen(g_Empty.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (e == nullptr)
        return -1.0;
    void *copy =
        mmap(nullptr, REGION_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (copy == MAP_FAILED)
        return -1.0;
    std::memcpy(copy, g_SourceBytes.data(), REGION_SIZE);
    benchmark::DoNotOptimize(copy);
    munmap(copy, REGION_SIZE);
    if (dlclose(e) != 0)
        return -1.0;
    return Now() - t0;
}

// --- whole processes, timed from spawn to exit ---

void BM_Process(benchmark::State &state, std::vector<std::string> args)
{
    for (auto _ : state) {
        const double t0 = Now();
        const pid_t pid = Spawn(args, nullptr, nullptr);
        const int rc = Wait(pid);
        const double t = Now() - t0;
        if (rc != 0) {
            state.SkipWithError(("exit " + std::to_string(rc)).c_str());
            break;
        }
        state.SetIterationTime(t);
    }
}

// Seconds from spawn to exit of a process that ends with status 0, else < 0.
double ProcessTime(const std::vector<std::string> &args)
{
    const double t0 = Now();
    const pid_t pid = Spawn(args, nullptr, nullptr);
    const int rc = Wait(pid);
    const double t = Now() - t0;
    return rc == 0 ? t : -1.0;
}

// --- figures against their limits, measured in turns ---

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

double Quartile(std::vector<double> v, int q)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() * static_cast<size_t>(q) / 4];
}

// Each figure of the table and its limit are measured in turns, one of each a
// round, so that whatever else the machine does weighs on both alike.  Reported: the
// median of each over the rounds, and the ratio as the median of the rounds' own
// ratios with its middle half.  The result is the number of goals missed.
int ReportRounds(int rounds)
{
    struct Pair {
        const char *Title;
        std::function<double()> Figure, Limit;
        double Goal;
        std::vector<double> F, L, R;
    };
    Pair pairs[] = {
        {"first process: dlopen, attach, load, detach, dlclose",
         [] { return TimedChild(FirstCycle); },
         [] { return TimedChild(FirstLimit); },
         1.3,
         {},
         {},
         {}},
        {"later process: dlopen, attach, detach, dlclose",
         [] { return TimedChild(LaterCycle); },
         [] { return TimedChild(LaterLimit); },
         1.25,
         {},
         {},
         {}},
        {"start of a C program that attaches / loads an empty library",
         [] {
             return ProcessTime({ZAVCFG_PROBE_PATH, "attach", g_Lib});
         },
         [] {
             return ProcessTime({ZAVCFG_PROBE_PATH, "load", g_Empty});
         },
         1.15,
         {},
         {},
         {}},
    };
    for (int r = 0; r < rounds; ++r) {
        for (Pair &p : pairs) {
            // The figure first in even rounds, the limit first in odd ones.
            const bool figureFirst = r % 2 == 0;
            const double a = figureFirst ? p.Figure() : p.Limit();
            const double b = figureFirst ? p.Limit() : p.Figure();
            const double f = figureFirst ? a : b;
            const double l = figureFirst ? b : a;
            if (f < 0 || l < 0) {
                std::printf("\n%s: failed in round %d\n", p.Title, r);
                return 1;
            }
            p.F.push_back(f);
            p.L.push_back(l);
            p.R.push_back(f / l);
        }
    }
    int missed = 0;
    std::printf("\nFigures against their limits, %d rounds of one of each in turn (µs, "
                "medians; the ratio: median of the rounds' ratios, and its middle half)\n",
                rounds);
    std::printf("  %-62s %9s %9s %7s %15s %7s %s\n", "figure", "time", "limit", "ratio",
                "middle half", "goal", "met");
    for (const Pair &p : pairs) {
        const double ratio = Median(p.R);
        const bool met = ratio <= p.Goal;
        missed += met ? 0 : 1;
        char spread[32];
        std::snprintf(spread, sizeof spread, "%.2fx-%.2fx", Quartile(p.R, 1), Quartile(p.R, 3));
        std::printf("  %-62s %9.1f %9.1f %6.2fx %15s %6.2fx %s\n", p.Title, Median(p.F) * 1e6,
                    Median(p.L) * 1e6, ratio, spread, p.Goal, met ? "yes" : "NO");
    }
    return missed;
}

// --- objects and resident memory ---

long KbOf(const std::string &text, const char *field)
{
    const size_t at = text.find(field);
    return at == std::string::npos
               ? -1
               : std::strtol(text.c_str() + at + std::strlen(field), nullptr, 10);
}

// Files and directories in this user's region directory now: the creator of a region
// looks at each of them.
int RegionDirEntries()
{
    const std::string dir = "/dev/shm/zavcfg-" + std::to_string(geteuid());
    int n = -1;
    if (DIR *d = opendir(dir.c_str())) {
        n = 0;
        while (const dirent *e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                ++n;
        }
        closedir(d);
    }
    return n;
}

// Resident memory and heap of a C program over `cycles` loads and unloads of `lib`
// after one warm-up cycle.  Goal: no growth beyond the allocator's noise (under 64 kB).
int ReportGrowth(long cycles)
{
    constexpr long GOAL_KB = 64;
    int missed = 0;
    std::printf("\nGrowth over %ld dlopen/dlclose cycles of a C program, after one warm-up "
                "cycle (kB; goal: under %ld)\n",
                cycles, GOAL_KB);
    std::printf("  %-44s %8s %8s %8s %8s %8s %8s %s\n", "cycles", "VmRSS", "after", "growth",
                "heap", "after", "growth", "met");
    struct Row {
        const char *What;
        const std::string *Lib;
    };
    const Row rows[] = {{"first process (creates, loads, removes)", &g_First},
                        {"later process (the holder keeps the region)", &g_Lib}};
    for (const Row &r : rows) {
        const std::string out =
            RunCapture({ZAVCFG_PROBE_PATH, "cycles", *r.Lib, std::to_string(cycles)});
        long n = 0, rss0 = 0, rss1 = 0, heap0 = 0, heap1 = 0;
        if (std::sscanf(out.c_str(), "cycles %ld rss %ld %ld heap %ld %ld", &n, &rss0, &rss1,
                        &heap0, &heap1) != 5 ||
            out.find("exit") != std::string::npos) {
            std::printf("  %-44s failed: %s\n", r.What, out.c_str());
            ++missed;
            continue;
        }
        const bool met = rss1 - rss0 < GOAL_KB && heap1 - heap0 < GOAL_KB;
        missed += met ? 0 : 1;
        std::printf("  %-44s %8ld %8ld %8ld %8ld %8ld %8ld %s\n", r.What, rss0, rss1, rss1 - rss0,
                    heap0, heap1, heap1 - heap0, met ? "yes" : "NO");
    }
    return missed;
}

void ReportProcesses()
{
    std::printf("\nObjects that loading libzavcfg.so brings into a C program (besides libc):\n");
    const std::string deps = RunCapture({ZAVCFG_PROBE_PATH, "deps", g_Lib});
    std::printf("%s", deps.c_str());

    struct Row {
        const char *What;
        std::vector<std::string> Args;
    };
    const Row rows[] = {
        {"C program", {ZAVCFG_PROBE_PATH, "rss"}},
        {"C program linked with the C++ runtime", {ZAVCFG_PROBE_CXX_PATH, "rss"}},
        {"C program with libzavcfg.so attached", {ZAVCFG_PROBE_PATH, "rss", g_Lib}},
    };
    std::printf("\nResident memory (kB, /proc/self/status at exit)\n");
    std::printf("  %-40s %8s %8s %8s %8s\n", "process", "VmRSS", "RssAnon", "RssFile", "RssShmem");
    long base = -1;
    for (const Row &r : rows) {
        const std::string out = RunCapture(r.Args);
        const long rss = KbOf(out, "VmRSS:");
        if (base < 0)
            base = rss;
        std::printf("  %-40s %8ld %8ld %8ld %8ld   (+%ld)\n", r.What, rss, KbOf(out, "RssAnon:"),
                    KbOf(out, "RssFile:"), KbOf(out, "RssShmem:"), rss - base);
    }
}

} // namespace

int main(int argc, char **argv)
{
    SetUp();
    benchmark::RegisterBenchmark("Attach/later", BM_AttachLater)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Attach/limit", BM_AttachLimit)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Process/c", BM_Process,
                                 std::vector<std::string>{ZAVCFG_PROBE_PATH, "start"})
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Process/c+libstdc++", BM_Process,
                                 std::vector<std::string>{ZAVCFG_PROBE_CXX_PATH, "start"})
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Process/attach", BM_Process,
                                 std::vector<std::string>{ZAVCFG_PROBE_PATH, "attach", g_Lib})
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Process/empty", BM_Process,
                                 std::vector<std::string>{ZAVCFG_PROBE_PATH, "load", g_Empty})
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(
        "Process/limit", BM_Process,
        std::vector<std::string>{ZAVCFG_PROBE_PATH, "limit", g_Empty, g_Source})
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    const int entries = RegionDirEntries();
    RunBenchmarks(reporter);
    ReportProcesses();
    const char *roundsText = std::getenv("BENCH_ROUNDS");
    const int rounds = roundsText != nullptr ? std::atoi(roundsText) : 201;
    int missed = ReportRounds(rounds > 0 ? rounds : 201);
    missed += ReportGrowth(200);
    std::printf("\nThe region directory held %d entries at the start of the run (each creator "
                "looks at every one).\n",
                entries);
    missed += reporter.PrintRatios(
        "Ratios: processes (Google Benchmark's runs, one figure after the other)",
        {
            {"start of a C program that attaches / one that loads an empty library",
             "Process/attach/manual_time", "Process/empty/manual_time", 0, 1, 1},
            {"attach of a later process / load an empty library, map and copy",
             "Attach/later/manual_time", "Attach/limit/manual_time", 1.5, 1, 1},
            {"C program that attaches / one that loads, maps and copies",
             "Process/attach/manual_time", "Process/limit/manual_time", 0, 1, 1},
            {"start of a C program with the C++ runtime / without",
             "Process/c+libstdc++/manual_time", "Process/c/manual_time", 0, 1, 1},
            {"C program that attaches / C program that does nothing", "Process/attach/manual_time",
             "Process/c/manual_time", 0, 1, 1},
        });
    std::printf("\nGoals missed: %d\n", missed);
    StopHolder();
    benchmark::Shutdown();
    return 0;
}
