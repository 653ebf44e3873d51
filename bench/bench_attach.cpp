// Benchmarks of what a process pays for loading the shipped library: the attach of a
// later process against its limit, the start of a C program with and without the C++
// runtime, the objects the library brings in, and resident memory.
//
// A holder process loads the library first (it creates and loads the region) and
// keeps it; every measured process then attaches as a later process.  The library is
// copied into a directory of its own with the maximal profile beside it, so that its
// region is its own.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_util.h"
#include "profile_gen.h"

extern char **environ;

namespace
{

constexpr size_t REGION_SIZE = 300180;

std::string g_Lib;    // the library in its own directory, the maximal profile beside it
std::string g_Empty;  // the empty shared library
std::string g_Source; // a file of REGION_SIZE bytes, the limit's copy source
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
    g_Empty = BenchDir() + "/libempty.so";
    CopyFile(ZAVCFG_EMPTY_LIBRARY_PATH, g_Empty);
    g_Source = BenchDir() + "/source.bin";
    WriteFile(g_Source, std::string(REGION_SIZE, 'Z'));
    StartHolder();
}

// --- the attach of a later process, timed inside a forked child ---

// Runs `work` in a forked child and returns the seconds it took there.
template <typename Work>
double TimeInChild(Work work)
{
    int fds[2];
    if (pipe(fds) != 0)
        Die("pipe");
    const pid_t pid = fork();
    if (pid < 0)
        Die("fork");
    if (pid == 0) {
        close(fds[0]);
        const double t0 = Now();
        const bool ok = work();
        const double t = ok ? Now() - t0 : -1.0;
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

// --- objects and resident memory ---

long KbOf(const std::string &text, const char *field)
{
    const size_t at = text.find(field);
    return at == std::string::npos
               ? -1
               : std::strtol(text.c_str() + at + std::strlen(field), nullptr, 10);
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
    benchmark::RegisterBenchmark(
        "Process/limit", BM_Process,
        std::vector<std::string>{ZAVCFG_PROBE_PATH, "limit", g_Empty, g_Source})
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    RunBenchmarks(reporter);
    ReportProcesses();
    const int missed = reporter.PrintRatios(
        "Ratios: attach", {
                              {"attach of a later process / load an empty library, map and copy",
                               "Attach/later/manual_time", "Attach/limit/manual_time", 1.5, 1, 1},
                              {"C program that attaches / one that loads, maps and copies",
                               "Process/attach/manual_time", "Process/limit/manual_time", 0, 1, 1},
                              {"start of a C program with the C++ runtime / without",
                               "Process/c+libstdc++/manual_time", "Process/c/manual_time", 0, 1, 1},
                              {"C program that attaches / C program that does nothing",
                               "Process/attach/manual_time", "Process/c/manual_time", 0, 1, 1},
                          });
    std::printf("\nGoals missed: %d\n", missed);
    StopHolder();
    benchmark::Shutdown();
    return 0;
}
