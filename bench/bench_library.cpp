// In-process benchmarks of the library: the load, every exported lookup and getter,
// the readers that read the profile file at every call, and the memory the core and
// the profile reader use.  Each figure is set against a reference measured in the
// same run; the ratios are printed after Google Benchmark's own table.
//
// The core and the POSIX platform are linked in statically and set up as the tools
// set them up: ZwSetProfileFile(path) and the load into a region of its own
// (CfgLoadRegion); the snapshot for the exported functions is then made by the attach
// seam itself (CfgAttachRegions): a copy of the loaded region, the working set on the
// copy, and CfgLock.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "alloc_count.h"
#include "bench_util.h"
#include "load/load.h"
#include "platform/profile.h"
#include "platform/profile_string.h"
#include "platform/zw.h"
#include "profile_gen.h"
#include "store/attach.h"
#include "store/cfgstate.h"
#include "zavcfg.h"

namespace
{

constexpr ProfileSize SIZES[] = {ProfileSize::Small, ProfileSize::Medium, ProfileSize::Maximal};

// Two identical copies of each profile: a load alternates between them, so that every
// load reads and parses its file as the first load of a region does.
struct ProfileFiles {
    std::string Path[2];
    size_t Bytes = 0;
};
ProfileFiles g_Files[3];

CfgMap g_Shared;  // the region as loaded
CfgMap g_Local;   // the snapshot the exported functions work on
CfgMap g_Scratch; // the region the load benchmarks fill

const ProfileFiles &Files(ProfileSize size)
{
    return g_Files[static_cast<int>(size)];
}

const std::string &MaximalPath()
{
    return Files(ProfileSize::Maximal).Path[0];
}

void MakeFiles()
{
    for (ProfileSize size : SIZES) {
        const std::string text = MakeProfile(ProfileMachines(size), BenchDir());
        ProfileFiles &f = g_Files[static_cast<int>(size)];
        for (int copy = 0; copy < 2; ++copy) {
            f.Path[copy] =
                BenchDir() + "/" + ProfileSizeName(size) + (copy == 0 ? "-a" : "-b") + ".ini";
            WriteFile(f.Path[copy], text);
            // A profile as deployed, written long before it is read: its stamp is
            // trusted from the first read (a file just written is read at every look).
            const struct timespec old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
            utimensat(AT_FDCWD, f.Path[copy].c_str(), old, 0);
        }
        f.Bytes = text.size();
    }
}

// The snapshot of the maximal profile, set up as attach sets it up.
void AttachLike()
{
    ZwSetProfileFile(MaximalPath().c_str());
    CfgLoadRegion(&g_Shared);
    if (CfgAttachRegions(&g_Shared, &g_Local) == 0 || g_Local.Header.DevCount != DEVTBL_MAX) {
        std::fprintf(stderr, "set-up failed: DevCount %d\n", g_Local.Header.DevCount);
        std::exit(2);
    }
}

// --- the load and its limit ---

// The load of a profile into a private region, every time from a freshly parsed file.
void BM_Load(benchmark::State &state, ProfileSize size)
{
    const CfgPtrSet saved = g_Cfg.WorkSet;
    CfgPointSet(g_Cfg.WorkSet, &g_Scratch);
    const ProfileFiles &f = Files(size);
    unsigned n = 0;
    for (auto _ : state) {
        ZwSetProfileFile(f.Path[n++ & 1u].c_str());
        LoadConfig();
    }
    state.counters["bytes"] = static_cast<double>(f.Bytes);
    state.counters["machines"] = g_Scratch.Header.DevCount;
    ZwSetProfileFile(MaximalPath().c_str());
    g_Cfg.WorkSet = saved;
}

// The load again from a file that is already parsed: what the reads cost beyond the
// parse.
void BM_LoadParsed(benchmark::State &state)
{
    const CfgPtrSet saved = g_Cfg.WorkSet;
    CfgPointSet(g_Cfg.WorkSet, &g_Scratch);
    ZwSetProfileFile(MaximalPath().c_str());
    for (auto _ : state)
        LoadConfig();
    g_Cfg.WorkSet = saved;
}

// The limit of a load: the file read once and split into sections, keys and values.
struct Span {
    uint32_t Off, Len;
};
struct SplitKey {
    Span Name, Value;
};
struct SplitSection {
    Span Name;
    uint32_t FirstKey;
};

bool IsBlankByte(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

Span Trimmed(const char *s, uint32_t b, uint32_t e)
{
    while (b < e && IsBlankByte(s[b]))
        ++b;
    while (e > b && IsBlankByte(s[e - 1]))
        --e;
    return Span{b, e - b};
}

void ReadAndSplit(const char *path, std::vector<char> &buf, std::vector<SplitSection> &sections,
                  std::vector<SplitKey> &keys)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st = {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        std::fprintf(stderr, "cannot read %s\n", path);
        std::exit(2);
    }
    const size_t size = static_cast<size_t>(st.st_size);
    if (buf.size() < size)
        buf.resize(size);
    size_t got = 0;
    while (got < size) {
        const ssize_t r = read(fd, buf.data() + got, size - got);
        if (r <= 0)
            break;
        got += static_cast<size_t>(r);
    }
    close(fd);

    sections.clear();
    keys.clear();
    const char *s = buf.data();
    uint32_t pos = 0;
    const uint32_t end = static_cast<uint32_t>(got);
    while (pos < end) {
        const void *nl = std::memchr(s + pos, '\n', end - pos);
        const uint32_t lineEnd =
            nl != nullptr ? static_cast<uint32_t>(static_cast<const char *>(nl) - s) : end;
        const Span line = Trimmed(s, pos, lineEnd);
        pos = lineEnd + 1;
        if (line.Len == 0 || s[line.Off] == ';')
            continue;
        if (s[line.Off] == '[') {
            const void *close = std::memchr(s + line.Off, ']', line.Len);
            const uint32_t e = close != nullptr
                                   ? static_cast<uint32_t>(static_cast<const char *>(close) - s)
                                   : line.Off + line.Len;
            sections.push_back(
                SplitSection{Trimmed(s, line.Off + 1, e), static_cast<uint32_t>(keys.size())});
            continue;
        }
        const void *eq = std::memchr(s + line.Off, '=', line.Len);
        const uint32_t e = eq != nullptr ? static_cast<uint32_t>(static_cast<const char *>(eq) - s)
                                         : line.Off + line.Len;
        keys.push_back(SplitKey{Trimmed(s, line.Off, e), Trimmed(s, e + 1, line.Off + line.Len)});
    }
}

void BM_LoadLimit(benchmark::State &state, ProfileSize size)
{
    std::vector<char> buf;
    std::vector<SplitSection> sections;
    std::vector<SplitKey> keys;
    sections.reserve(4096);
    keys.reserve(65536);
    const ProfileFiles &f = Files(size);
    unsigned n = 0;
    for (auto _ : state) {
        ReadAndSplit(f.Path[n++ & 1u].c_str(), buf, sections, keys);
        benchmark::DoNotOptimize(keys.data());
    }
    state.counters["bytes"] = static_cast<double>(f.Bytes);
    state.counters["keys"] = static_cast<double>(keys.size());
}

// --- calls of exported functions ---

template <typename Call>
void RegisterCall(const std::string &name, Call call)
{
    for (int threads : {1, 8}) {
        benchmark::RegisterBenchmark(("Call/" + name).c_str(),
                                     [call](benchmark::State &state) {
                                         for (auto _ : state)
                                             call();
                                     })
            ->Threads(threads)
            ->UseRealTime();
    }
}

// Every call of the tables below, with its allocation count checked before the run.
struct NamedCall {
    std::string Name;
    void (*Fn)();
};
std::vector<NamedCall> g_AllocChecked;

#define CALL(name, body)                                                                           \
    do {                                                                                           \
        auto fn = []() { body; };                                                                  \
        RegisterCall(name, fn);                                                                    \
        g_AllocChecked.push_back(NamedCall{name, +fn});                                            \
    } while (0)

// Machine numbers in the profiles made by profile_gen: kind m % 8, TCP for 4 and 5,
// links for 6 and 7; PC-direct keys on m % 4 == 1.
constexpr int32_t Addr(int m)
{
    return static_cast<int32_t>(static_cast<uint32_t>(m) << 24);
}
constexpr int32_t LAST_DEVID = DEVTBL_MAX - 1; // machine 255, a link machine
constexpr int FIRST_TCP = 4;
constexpr int LAST_TCP = 253;
constexpr int FIRST_LINK = 6;
constexpr int LAST_LINK = 255;
constexpr int32_t LAST_PD_DEVID = 252; // machine 253

// The calls' outputs: each thread has its own, as the threads of an application do
// (outputs shared by 8 threads would have every call pass their lines around).
thread_local char g_Out[2048];
thread_local int32_t g_A, g_B;
thread_local uint8_t g_Bytes[8];
thread_local PcDirectData g_Pd;

template <typename T>
void Keep(T v)
{
    benchmark::DoNotOptimize(v);
}

void RegisterLookups()
{
    // Device lookup.
    CALL("GetDevTbl", Keep(zavGetDevTbl(g_Out)));
    CALL("SearchDevIdByName/first", Keep(zavSearchDevIdByName("M01")));
    CALL("SearchDevIdByName/last", Keep(zavSearchDevIdByName("mff:")));
    CALL("SearchDevIdByName/none", Keep(zavSearchDevIdByName("M00")));
    CALL("SearchDevIdByAddr/first", Keep(zavSearchDevIdByAddr(Addr(1))));
    CALL("SearchDevIdByAddr/last", Keep(zavSearchDevIdByAddr(Addr(255))));
    CALL("SearchDevIdByAddr/none", Keep(zavSearchDevIdByAddr(0x00123456)));
    CALL("GetDeviceCode/first", Keep(zavGetDeviceCode(0, &g_A, &g_B)));
    CALL("GetDeviceCode/last", Keep(zavGetDeviceCode(LAST_DEVID, &g_A, &g_B)));
    CALL("GetDeviceCode/none", Keep(zavGetDeviceCode(DEVTBL_MAX, &g_A, &g_B)));
    CALL("GetControllerByAddr/first", Keep(zavGetControllerByAddr(Addr(1), g_Out)));
    CALL("GetControllerByAddr/last", Keep(zavGetControllerByAddr(Addr(255), g_Out)));
    CALL("GetControllerByAddr/none", Keep(zavGetControllerByAddr(0, g_Out)));
    CALL("GetControllerByName/first", Keep(zavGetControllerByName("M01", g_Out)));
    CALL("GetControllerByName/last", Keep(zavGetControllerByName("mff", g_Out)));
    CALL("GetControllerByName/none", Keep(zavGetControllerByName("M00", g_Out)));
    CALL("GetAddressByName", Keep(zavGetAddressByName("MFF:")));

    // Per-device parameters (TCP machines for the timeouts, which answer only those).
    CALL("GetDefaultCacheEnable/last", Keep(zavGetDefaultCacheEnable(LAST_DEVID)));
    CALL("GetDefaultCacheCount/last", Keep(zavGetDefaultCacheCount(LAST_DEVID)));
    CALL("GetDefaultCacheCancelUnit/last", Keep(zavGetDefaultCacheCancelUnit(LAST_DEVID)));
    CALL("GetExclusiveTimeOut/last", Keep(zavGetExclusiveTimeOut(LAST_TCP - 1)));
    CALL("GetCommConfirmTimeOut/last", Keep(zavGetCommConfirmTimeOut(LAST_TCP - 1)));
    CALL("GetChgFileName/last", Keep(zavGetChgFileName(LAST_DEVID, 0, g_Out)));
    CALL("GetBackgroundFileName/last", Keep(zavGetBackgroundFileName(LAST_DEVID, g_Out)));
    CALL("GetDefaultController/last", Keep(zavGetDefaultController(LAST_DEVID, g_Out)));

    // TCP/IP hosts and the comparison with the region as loaded.
    CALL("GetTCPIPByAddr/first", Keep(zavGetTCPIPByAddr(Addr(FIRST_TCP), g_Bytes, &g_A)));
    CALL("GetTCPIPByAddr/last", Keep(zavGetTCPIPByAddr(Addr(LAST_TCP), g_Bytes, &g_A)));
    CALL("GetTCPIPByAddr/none", Keep(zavGetTCPIPByAddr(0, g_Bytes, &g_A)));
    CALL("IsAddDeviceByAddr/last", Keep(zavIsAddDeviceByAddr(Addr(255))));
    CALL("IsAddDeviceByAddr/none", Keep(zavIsAddDeviceByAddr(0)));
    CALL("IsChangeDeviceByAddr/last", Keep(zavIsChangeDeviceByAddr(Addr(255))));
    CALL("IsChangeDeviceByAddr/none", Keep(zavIsChangeDeviceByAddr(0)));

    // Link names (no table) and link data by address.
    CALL("CheckDeviceNameKavrel", Keep(zavCheckDeviceNameKavrel("MREA12")));
    CALL("CheckConnectTypeKavrel", Keep(zavCheckConnectTypeKavrel("MRUD12")));
    CALL("CheckDeviceKavrel", Keep(zavCheckDeviceKavrel("MRDT")));
    CALL("GetHostsIndexKavrel", Keep(zavGetHostsIndexKavrel("MREA255")));
    CALL("GetDefaultDataKavrel", zavGetDefaultDataKavrel(g_Out, &g_Bytes[0], &g_Bytes[1],
                                                         &g_Bytes[2], g_Out + 64, &g_Bytes[3]));
    CALL("GetKavrelDataByAddr/first",
         Keep(zavGetKavrelDataByAddr(Addr(FIRST_LINK), g_Out, &g_Bytes[0], &g_Bytes[1], &g_Bytes[2],
                                     g_Out + 64, &g_Bytes[3])));
    CALL("GetKavrelDataByAddr/last",
         Keep(zavGetKavrelDataByAddr(Addr(LAST_LINK), g_Out, &g_Bytes[0], &g_Bytes[1], &g_Bytes[2],
                                     g_Out + 64, &g_Bytes[3])));
    CALL("GetKavrelDataByAddr/none",
         Keep(zavGetKavrelDataByAddr(0, g_Out, &g_Bytes[0], &g_Bytes[1], &g_Bytes[2], g_Out + 64,
                                     &g_Bytes[3])));

    // System settings.
    CALL("IsYearFormat1900", Keep(zavIsYearFormat1900()));
    CALL("IsEnabelPeekWM", Keep(zavIsEnabelPeekWM()));
    CALL("IsEnableRemoteMode", Keep(zavIsEnableRemoteMode()));
    CALL("GetConnectingTimeOut", Keep(zavGetConnectingTimeOut()));
    CALL("GetPCDirectMode", Keep(zavGetPCDirectMode()));
    CALL("GetApiLogTypeInfo", Keep(zavGetApiLogTypeInfo()));
    CALL("GetApiLogDirInfo", Keep(zavGetApiLogDirInfo(g_Out)));
}

// The readers that read the profile file at every call, and their reference.
void RegisterReaders()
{
    CALL("Reader/GetConfigData", Keep(zavGetConfigData(255, g_Out, g_Out + 64)));
    CALL("Reader/GetConfigTCPIPData", Keep(zavGetConfigTCPIPData(LAST_TCP, g_Bytes, &g_A)));
    CALL("Reader/GetCardNumByPCData", Keep(zavGetCardNumByPCData(LAST_PD_DEVID, &g_Pd)));
    CALL("Reader/GetHostsKavrel", Keep(zavGetHostsKavrel("MREF255", &g_A, &g_Bytes[0], &g_Bytes[1],
                                                         &g_Bytes[2], g_Out, &g_Bytes[3])));
    CALL("Reader/SetDefaultController",
         Keep(zavSetDefaultController(LAST_DEVID, ProfileController(255))));
    // The profile reads alone: a hold and four reads of the last machine, as an
    // exported reader does them.
    RegisterCall("Reader/Hold4", [] {
        ZwProfileHoldGuard hold;
        Keep(ZwProfileGetString("Machineff", "Controller", "", g_Out, 64, PROFILE_FILE));
        Keep(ZwProfileGetString("Machineff", "Device", "", g_Out + 64, 64, PROFILE_FILE));
        Keep(ZwProfileGetInt("Machineff", "CacheCount", 0, PROFILE_FILE));
        Keep(ZwProfileGetInt("Machineff", "ExclusiveTimeOut", 0, PROFILE_FILE));
    });
    RegisterCall("Stat", [] {
        struct stat st;
        Keep(stat(MaximalPath().c_str(), &st));
    });
}

// --- the readers through the shipped library, with the profile beside it ---
//
// A copy of libzavcfg.so in a directory of its own with the maximal profile beside it,
// loaded as a program loads it: its reads look beside the library (the module's
// directory, the rule's open), not at a tool's file.  The reference is one stat of
// that profile.

struct ShippedApi {
    std::string Profile;
    int32_t(ZAVCFG_CALL *GetConfigData)(int32_t, char *, char *);
    int32_t(ZAVCFG_CALL *GetConfigTCPIPData)(int32_t, uint8_t *, int32_t *);
    int32_t(ZAVCFG_CALL *GetCardNumByPCData)(int32_t, PcDirectData *);
    int32_t(ZAVCFG_CALL *GetHostsKavrel)(const char *, int32_t *, uint8_t *, uint8_t *, uint8_t *,
                                         char *, uint8_t *);
    int32_t(ZAVCFG_CALL *SetDefaultController)(int32_t, const char *);
};
ShippedApi g_Shipped;

template <typename F>
void Bind(void *lib, const char *name, F &fn)
{
    fn = reinterpret_cast<F>(dlsym(lib, name));
    if (fn == nullptr) {
        std::fprintf(stderr, "set-up failed: %s\n", name);
        std::exit(2);
    }
}

void LoadShipped()
{
    const std::string dir = BenchDir() + "/shipped";
    mkdir(dir.c_str(), 0755);
    const std::string lib = dir + "/libzavcfg.so";
    // ZAVCFG_BENCH_LIBRARY: another build of the library to measure (an older one, say).
    const char *other = std::getenv("ZAVCFG_BENCH_LIBRARY");
    WriteFile(lib, ReadFile(other != nullptr && other[0] != '\0' ? other : ZAVCFG_LIBRARY_PATH));
    g_Shipped.Profile = dir + "/zavcfg.ini";
    WriteFile(g_Shipped.Profile, ReadFile(MaximalPath()));
    const struct timespec old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    utimensat(AT_FDCWD, g_Shipped.Profile.c_str(), old, 0);
    void *h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
        std::fprintf(stderr, "set-up failed: %s\n", dlerror());
        std::exit(2);
    }
    Bind(h, "zavGetConfigData", g_Shipped.GetConfigData);
    Bind(h, "zavGetConfigTCPIPData", g_Shipped.GetConfigTCPIPData);
    Bind(h, "zavGetCardNumByPCData", g_Shipped.GetCardNumByPCData);
    Bind(h, "zavGetHostsKavrel", g_Shipped.GetHostsKavrel);
    Bind(h, "zavSetDefaultController", g_Shipped.SetDefaultController);
    char controller[64] = {}, device[64] = {};
    if (g_Shipped.GetConfigData(255, controller, device) != 1) {
        std::fprintf(stderr, "set-up failed: the shipped library reads no profile beside it\n");
        std::exit(2);
    }
}

void RegisterShipped()
{
    const ShippedApi &a = g_Shipped;
    RegisterCall("Shipped/GetConfigData", [&a] { Keep(a.GetConfigData(255, g_Out, g_Out + 64)); });
    RegisterCall("Shipped/GetConfigTCPIPData",
                 [&a] { Keep(a.GetConfigTCPIPData(LAST_TCP, g_Bytes, &g_A)); });
    RegisterCall("Shipped/GetCardNumByPCData",
                 [&a] { Keep(a.GetCardNumByPCData(LAST_PD_DEVID, &g_Pd)); });
    RegisterCall("Shipped/GetHostsKavrel", [&a] {
        Keep(a.GetHostsKavrel("MREF255", &g_A, &g_Bytes[0], &g_Bytes[1], &g_Bytes[2], g_Out,
                              &g_Bytes[3]));
    });
    RegisterCall("Shipped/SetDefaultController",
                 [&a] { Keep(a.SetDefaultController(LAST_DEVID, ProfileController(255))); });
    RegisterCall("Shipped/Stat", [&a] {
        struct stat st;
        Keep(stat(a.Profile.c_str(), &st));
    });
    // What the rule beside the library asks of every look: the file opens.
    RegisterCall("Shipped/OpenFstatClose", [&a] {
        struct stat st;
        const int fd = open(a.Profile.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        Keep(fstat(fd, &st));
        close(fd);
    });
}

// The parse of the maximal profile alone, from its text in memory.
void BM_Parse(benchmark::State &state)
{
    const std::string text = ReadFile(MaximalPath());
    for (auto _ : state) {
        Profile p;
        ProfileParse(p, text);
        benchmark::DoNotOptimize(p.Keys.size());
    }
}

void RegisterLoads()
{
    benchmark::RegisterBenchmark("Parse/maximal", BM_Parse)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    for (ProfileSize size : SIZES) {
        benchmark::RegisterBenchmark((std::string("Load/") + ProfileSizeName(size)).c_str(),
                                     BM_Load, size)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string("LoadLimit/") + ProfileSizeName(size)).c_str(),
                                     BM_LoadLimit, size)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark("LoadParsed/maximal", BM_LoadParsed)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
}

// --- memory ---

// Allocations of every exported call of the tables (after one warm-up call), and of a
// load from a file the reader has already parsed.
int ReportAllocations()
{
    int allocating = 0;
    std::printf(
        "\nAllocations per 1000 calls (the core allocates nothing: every line must be 0)\n");
    for (const NamedCall &c : g_AllocChecked) {
        c.Fn();
        AllocCountStart();
        for (int i = 0; i < 1000; ++i)
            c.Fn();
        const long n = AllocCountStop();
        if (n != 0) {
            ++allocating;
            std::printf("  %-40s %ld\n", c.Name.c_str(), n);
        }
    }
    std::printf("  %zu exported calls checked, %d allocate\n", g_AllocChecked.size(), allocating);

    const CfgPtrSet saved = g_Cfg.WorkSet;
    CfgPointSet(g_Cfg.WorkSet, &g_Scratch);
    ZwSetProfileFile(MaximalPath().c_str());
    LoadConfig();
    AllocCountStart();
    LoadConfig();
    const long parsedLoad = AllocCountStop();
    ZwSetProfileFile(Files(ProfileSize::Maximal).Path[1].c_str());
    AllocCountStart();
    LoadConfig();
    const long freshLoad = AllocCountStop();
    ZwSetProfileFile(MaximalPath().c_str());
    LoadConfig();
    g_Cfg.WorkSet = saved;
    std::printf("  LoadConfig, file already parsed:          %ld allocations\n", parsedLoad);
    std::printf("  LoadConfig, file read and parsed anew:    %ld allocations (all of them the "
                "platform's profile reader: file text and tables)\n",
                freshLoad);
    return allocating + (parsedLoad != 0 ? 1 : 0);
}

// Heap size of the profile reader's parsed form against the file's size, two ways:
// the POSIX reader's cache as it holds the file (the heap it takes at the first read of
// the file in a fresh process, so nothing of an earlier file is reused), and
// ProfileParse of the same text alone (the heap the Profile holds, as counted by the
// allocator and as ProfileHeapBytes adds it up).
long CacheFootprint(const std::string &path)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        char buf[64];
        // The tool's path is set first: its room is made by the set, not by the read.
        ZwSetProfileFile(path.c_str());
        const long before = AllocLiveBytes();
        ZwProfileGetString("s", "k", "", buf, sizeof buf, PROFILE_FILE);
        const long bytes = AllocLiveBytes() - before;
        const ssize_t w = write(fds[1], &bytes, sizeof bytes);
        _exit(w == sizeof bytes ? 0 : 1);
    }
    close(fds[1]);
    long bytes = -1;
    if (pid < 0 || read(fds[0], &bytes, sizeof bytes) != sizeof bytes)
        bytes = -1;
    close(fds[0]);
    if (pid > 0)
        waitpid(pid, nullptr, 0);
    return bytes;
}

// Run before anything else reads a profile in this process.
int ReportParsedForm()
{
    int missed = 0;
    std::printf("\nParsed form of the profile reader, heap bytes (goal: at most 2x the file)\n");
    std::printf("  %-8s %10s %12s %7s %12s %7s %12s\n", "profile", "file", "POSIX cache", "ratio",
                "ProfileParse", "ratio", "(counted)");
    for (ProfileSize size : SIZES) {
        const ProfileFiles &f = Files(size);
        const long cache = CacheFootprint(f.Path[0]);
        const long before = AllocLiveBytes();
        Profile p;
        ProfileParse(p, ReadFile(f.Path[0]));
        const long parsed = AllocLiveBytes() - before;
        const double fileBytes = static_cast<double>(f.Bytes);
        const double r1 = static_cast<double>(cache) / fileBytes;
        const double r2 = static_cast<double>(parsed) / fileBytes;
        const bool met = cache > 0 && r1 <= 2.0 && r2 <= 2.0;
        missed += met ? 0 : 1;
        std::printf("  %-8s %10zu %12ld %6.2fx %12ld %6.2fx %12zu %s\n", ProfileSizeName(size),
                    f.Bytes, cache, r1, parsed, r2, ProfileHeapBytes(p), met ? "met" : "NOT MET");
    }
    return missed;
}

} // namespace

int main(int argc, char **argv)
{
    MakeFiles();
    std::printf("Profiles: small %zu bytes, medium %zu bytes, maximal %zu bytes (%s)\n",
                Files(ProfileSize::Small).Bytes, Files(ProfileSize::Medium).Bytes,
                Files(ProfileSize::Maximal).Bytes, BenchDir().c_str());
    int missed = ReportParsedForm();
    AttachLike();
    RegisterLoads();
    RegisterLookups();
    RegisterReaders();
    LoadShipped();
    RegisterShipped();

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    // The profiles were written a moment ago: a file whose times are within the reader's
    // timestamp granularity of its read (50 ms) is read anew at every look until it is
    // older.  The counts are of a settled file, as an installed profile is.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    missed += ReportAllocations();

    RatioReporter reporter;
    RunBenchmarks(reporter);

    const double maxKb = static_cast<double>(Files(ProfileSize::Maximal).Bytes) / 1024.0;
    const double medKb = static_cast<double>(Files(ProfileSize::Medium).Bytes) / 1024.0;
    const double smallKb = static_cast<double>(Files(ProfileSize::Small).Bytes) / 1024.0;
    std::vector<Ratio> ratios = {
        {"load of the maximal profile / read and split it", "Load/maximal/real_time",
         "LoadLimit/maximal/real_time", 2.0, 1, 1},
        {"load of the medium profile / read and split it", "Load/medium/real_time",
         "LoadLimit/medium/real_time", 0, 1, 1},
        {"load of the small profile / read and split it", "Load/small/real_time",
         "LoadLimit/small/real_time", 0, 1, 1},
        {"load per KB: small / maximal", "Load/small/real_time", "Load/maximal/real_time", 0,
         smallKb, maxKb},
        {"load per KB: medium / maximal", "Load/medium/real_time", "Load/maximal/real_time", 0,
         medKb, maxKb},
        {"load from a parsed file / read and split it", "LoadParsed/maximal/real_time",
         "LoadLimit/maximal/real_time", 0, 1, 1},
        {"parse of the maximal profile / read and split it", "Parse/maximal/real_time",
         "LoadLimit/maximal/real_time", 0, 1, 1},
    };
    for (const char *name : {"Hold4", "GetConfigData", "GetConfigTCPIPData", "GetCardNumByPCData",
                             "GetHostsKavrel", "SetDefaultController"}) {
        for (int threads : {1, 8}) {
            const std::string suffix = "/real_time/threads:" + std::to_string(threads);
            ratios.push_back(
                {(name[0] == 'H' ? "hold + 4 profile reads" : std::string("zav") + name) +
                     " / one stat" + (threads == 8 ? " (8 threads)" : ""),
                 std::string("Call/Reader/") + name + suffix, "Call/Stat" + suffix,
                 threads == 1 ? 3.0 : 2.0, 1.0 / threads, 1.0 / threads});
        }
        // Each of 8 threads reading at once, as that thread sees its call, against one
        // stat alone.
        ratios.push_back({std::string("zav") + name + ", 8 threads, each / one stat alone",
                          std::string("Call/Reader/") + name + "/real_time/threads:8",
                          "Call/Stat/real_time/threads:1", 2.0, 1.0 / 8, 1});
    }
    missed += reporter.PrintRatios("Ratios: load and profile readers", ratios);
    // The same readers through the shipped library, the profile beside it.
    std::vector<Ratio> shipped;
    for (const char *name : {"GetConfigData", "GetConfigTCPIPData", "GetCardNumByPCData",
                             "GetHostsKavrel", "SetDefaultController"}) {
        const std::string figure = std::string("Call/Shipped/") + name + "/real_time/threads:";
        shipped.push_back({std::string("zav") + name + " / one stat", figure + "1",
                           "Call/Shipped/Stat/real_time/threads:1", 3.0, 1, 1});
        shipped.push_back({std::string("zav") + name + ", 8 threads, each / one stat alone",
                           figure + "8", "Call/Shipped/Stat/real_time/threads:1", 2.0, 1.0 / 8, 1});
    }
    shipped.push_back({"one stat, 8 threads, each / one stat alone",
                       "Call/Shipped/Stat/real_time/threads:8",
                       "Call/Shipped/Stat/real_time/threads:1", 0, 1.0 / 8, 1});
    shipped.push_back({"open + fstat + close / one stat",
                       "Call/Shipped/OpenFstatClose/real_time/threads:1",
                       "Call/Shipped/Stat/real_time/threads:1", 0, 1, 1});
    shipped.push_back({"open + fstat + close, 8 threads, each / one stat alone",
                       "Call/Shipped/OpenFstatClose/real_time/threads:8",
                       "Call/Shipped/Stat/real_time/threads:1", 0, 1.0 / 8, 1});
    missed += reporter.PrintRatios(
        "Ratios: the readers through the shipped libzavcfg.so, the profile beside it", shipped);
    // Cost against size: the line through the medium and the maximal load, and how
    // far the small one lies from it (the part of a load that does not grow with the
    // file: 255 machine sections and 255 host keys looked up, the table zero-filled).
    const double small = reporter.Ns("Load/small/real_time");
    const double medium = reporter.Ns("Load/medium/real_time");
    const double maximal = reporter.Ns("Load/maximal/real_time");
    if (small > 0 && medium > 0 && maximal > 0) {
        const double perKb = (maximal - medium) / (maxKb - medKb);
        const double fixed = medium - perKb * medKb;
        std::printf("\nload = %.0f us + %.2f us per KB (line through medium and maximal); small: "
                    "%.0f us on the line, %.0f us measured\n",
                    fixed / 1e3, perKb / 1e3, (fixed + perKb * smallKb) / 1e3, small / 1e3);
    }

    std::vector<Ratio> calls;
    for (const NamedCall &c : g_AllocChecked) {
        if (c.Name.rfind("Reader/", 0) == 0)
            continue;
        const bool goal =
            c.Name.rfind("SearchDevIdBy", 0) == 0 || c.Name.rfind("GetControllerBy", 0) == 0;
        // With 8 threads Google Benchmark gives the wall time per call of all threads
        // together; times 8 it is the time of one call as each thread sees it.
        for (int threads : {1, 8}) {
            calls.push_back({"zav" + c.Name + (threads == 8 ? " (8 threads)" : ""),
                             "Call/" + c.Name + "/real_time/threads:" + std::to_string(threads), "",
                             goal && threads == 1 ? 200.0 : 0, 1.0 / threads, 1});
        }
    }
    missed += reporter.PrintRatios("Exported lookups and getters on 255 machines, ns per call "
                                   "as the calling thread sees it (goal: lookups by name or "
                                   "address under 200 ns)",
                                   calls);
    std::printf("\nGoals missed: %d\n", missed);
    benchmark::Shutdown();
    return 0;
}
