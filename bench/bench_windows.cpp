// The Windows build under Wine: the load and the readers that read the profile at
// every call, once with the platform's own profile functions (GetPrivateProfileStringA
// and GetPrivateProfileIntA, which a build with ZAVCFG_WIN32_NATIVE_PROFILE uses) and
// once with the portable profile reader, which the Win32 layer uses by default, each
// against its reference measured in the same run.
//
// The core's calls of ZwProfileGetString and ZwProfileGetInt are redirected to this
// program (the linker's --wrap), which passes them on to the Win32 layer (the portable
// reader and its cache: one look at the file per hold) or to the platform's own
// functions.  Google Benchmark is not built for this target; the timing loop here takes
// the median of five batches of at least 20 ms each.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "load/load.h"
#include "platform/profile.h"
#include "platform/zw.h"
#include "profile_gen.h"
#include "store/attach.h"
#include "store/cfgstate.h"
#include "zavcfg.h"

// The Win32 layer's own profile reads, and the redirection of the core's calls.
extern "C" int32_t __real__Z18ZwProfileGetStringPKcS0_S0_PciS0_(const char *, const char *,
                                                                const char *, char *, int32_t,
                                                                const char *);
// The mangled names encode the parameter types, so a changed signature in the core needs new names
// here, in the __wrap_ definitions and in the linker's --wrap options.
extern "C" int32_t __real__Z15ZwProfileGetIntPKcS0_iS0_(const char *, const char *, int32_t,
                                                        const char *);

namespace
{

// Set just before each measurement and put back to false after it; both wrappers below test it on
// every call.
bool g_Portable = false; // which reader answers the core's profile reads

// Returns an empty string when the file cannot be opened or read, is empty, or has 0x7FFFFFFF
// bytes or more.
std::string ReadWhole(const std::string &path)
{
    std::string text;
    const HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return text;
    LARGE_INTEGER size = {};
    // The upper bound keeps the size within the DWORD that ReadFile takes, so the whole file comes
    // in one call.
    if (GetFileSizeEx(h, &size) && size.QuadPart > 0 && size.QuadPart < 0x7FFFFFFF) {
        text.resize(static_cast<size_t>(size.QuadPart));
        DWORD got = 0;
        if (!ReadFile(h, text.data(), static_cast<DWORD>(text.size()), &got, nullptr))
            got = 0;
        // Cuts the string to the bytes that really arrived, in case the file shrank after its size
        // was taken.
        text.resize(got);
    }
    CloseHandle(h);
    return text;
}

// The platform's functions get this path in place of the core's file argument. UseFile keeps it
// equal to the path given to the Win32 layer, so both readers see the same file.
std::string g_File; // the profile the benchmarks read

} // namespace

extern "C" int32_t __wrap__Z18ZwProfileGetStringPKcS0_S0_PciS0_(const char *section,
                                                                const char *key, const char *def,
                                                                char *buf, int32_t size,
                                                                const char *file)
{
    if (g_Portable)
        return __real__Z18ZwProfileGetStringPKcS0_S0_PciS0_(section, key, def, buf, size, file);
    // A null section or key would make GetPrivateProfileStringA list names instead of reading a
    // value, so such calls end here with an empty count and buf untouched.
    if (buf == nullptr || size <= 0 || section == nullptr || key == nullptr)
        return 0;
    return static_cast<int32_t>(
        GetPrivateProfileStringA(section, key, def, buf, static_cast<DWORD>(size), g_File.c_str()));
}

extern "C" int32_t __wrap__Z15ZwProfileGetIntPKcS0_iS0_(const char *section, const char *key,
                                                        int32_t def, const char *file)
{
    if (g_Portable)
        return __real__Z15ZwProfileGetIntPKcS0_iS0_(section, key, def, file);
    // With no section or key to look up, the caller's default is the answer.
    if (section == nullptr || key == nullptr)
        return def;
    return static_cast<int32_t>(GetPrivateProfileIntA(section, key, def, g_File.c_str()));
}

namespace
{

// The enumerators' numeric values index g_Paths and g_Bytes, so they must stay within 0 to 2. The
// rest of the program uses index 2 directly as the maximal profile.
constexpr ProfileSize SIZES[] = {ProfileSize::Small, ProfileSize::Medium, ProfileSize::Maximal};
std::string g_Paths[3][2];
size_t g_Bytes[3];
// g_Shared and g_Local hold the attached state set up by AttachLike; the timed and compared loads
// go to g_Scratch so that they leave those two alone.
CfgMap g_Shared, g_Local, g_Scratch;

double Seconds()
{
    // The counter's frequency does not change while the system runs, so it is queried on the first
    // call and kept.
    static LARGE_INTEGER freq = {};
    if (freq.QuadPart == 0)
        QueryPerformanceFrequency(&freq);
    LARGE_INTEGER t = {};
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / static_cast<double>(freq.QuadPart);
}

// Nanoseconds per call of f: the median of five batches of at least 20 ms.
template <typename F>
double NsPerCall(F f)
{
    // Doubles the batch until it lasts 20 ms, then keeps that n for the five timed batches. A call
    // of 1 ms goes through 1, 2, 4, 8 and 16 and settles at 32.
    long n = 1;
    for (;;) {
        const double t0 = Seconds();
        for (long i = 0; i < n; ++i)
            f();
        // The cap ends the search for a call too short to fill 20 ms; 2^26 calls are then taken as
        // enough.
        if (Seconds() - t0 >= 0.02 || n >= (1L << 26))
            break;
        n *= 2;
    }
    std::vector<double> runs;
    for (int r = 0; r < 5; ++r) {
        const double t0 = Seconds();
        for (long i = 0; i < n; ++i)
            f();
        runs.push_back((Seconds() - t0) * 1e9 / static_cast<double>(n));
    }
    std::sort(runs.begin(), runs.end());
    // The middle of the five sorted values, which one or two disturbed batches cannot pull far.
    return runs[2];
}

void MakeFiles()
{
    char tmp[MAX_PATH];
    const DWORD n = GetTempPathA(sizeof tmp, tmp);
    // GetTempPathA returns 0 on failure and the length it needs when the buffer is too small, so
    // both cases fall back to the current directory. The returned path already ends in a
    // backslash.
    std::string dir = (n > 0 && n < sizeof tmp ? std::string(tmp) : std::string(".\\")) +
                      "zavcfg-bench-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(dir.c_str(), nullptr);
    for (ProfileSize size : SIZES) {
        const int i = static_cast<int>(size);
        const std::string text = MakeProfile(ProfileMachines(size), dir);
        // Both copies hold the same text, so switching between them changes the file but not the
        // amount of work.
        for (int copy = 0; copy < 2; ++copy) {
            g_Paths[i][copy] =
                dir + "\\" + ProfileSizeName(size) + (copy == 0 ? "-a" : "-b") + ".ini";
            FILE *f = std::fopen(g_Paths[i][copy].c_str(), "wb");
            if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size() ||
                std::fclose(f) != 0) {
                std::fprintf(stderr, "cannot write %s\n", g_Paths[i][copy].c_str());
                std::exit(2);
            }
            // A profile as deployed, written long before it is read: its stamp is
            // trusted from the first read (a file just written is read at every look).
            const HANDLE h = CreateFileA(g_Paths[i][copy].c_str(), FILE_WRITE_ATTRIBUTES, 0,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            FILETIME now = {};
            GetSystemTimeAsFileTime(&now);
            ULARGE_INTEGER t = {};
            // The two halves are joined so that the subtraction can borrow from the high one.
            // FILETIME counts units of 100 ns, and 36,000,000,000 of them are 3600 seconds.
            t.LowPart = now.dwLowDateTime;
            t.HighPart = now.dwHighDateTime;
            t.QuadPart -= 36000000000ull; // an hour
            const FILETIME old = {t.LowPart, t.HighPart};
            if (h != INVALID_HANDLE_VALUE) {
                // Only the last-write time is set; the null arguments leave the creation and
                // access times as they are.
                SetFileTime(h, nullptr, nullptr, &old);
                CloseHandle(h);
            }
        }
        g_Bytes[i] = text.size();
    }
}

// Each change of profile must go through here: setting one path alone would have the two readers
// measured on different files.
void UseFile(const std::string &path)
{
    g_File = path;
    ZwSetProfileFile(path.c_str());
}

// Sets up the regions from the maximal profile before anything is timed. A DevCount other than
// DEVTBL_MAX means the table was not filled, and the program stops rather than measure a smaller
// state.
void AttachLike()
{
    UseFile(g_Paths[2][0]);
    CfgLoadRegion(&g_Shared);
    if (CfgAttachRegions(&g_Shared, &g_Local) == 0 || g_Local.Header.DevCount != DEVTBL_MAX) {
        std::fprintf(stderr, "set-up failed: DevCount %d\n", g_Local.Header.DevCount);
        std::exit(2);
    }
}

// The load of a profile into a private region, alternating between two copies so
// that every load starts from a file the reader has not seen.
double LoadNs(int size)
{
    // The working pointers are turned to g_Scratch for the timing and put back afterwards; without
    // that the reader figures would later run on the scratch region.
    const CfgPtrSet saved = g_Cfg.WorkSet;
    CfgPointSet(g_Cfg.WorkSet, &g_Scratch);
    unsigned k = 0;
    // k is captured by reference and keeps counting across batches, so the paths alternate 0, 1,
    // 0, 1 without a break. The cost of UseFile is part of the figure.
    const double ns = NsPerCall([&] {
        UseFile(g_Paths[size][k++ & 1u]);
        LoadConfig();
    });
    // Leaves the maximal profile selected, which the reader figures in main rely on.
    UseFile(g_Paths[2][0]);
    g_Cfg.WorkSet = saved;
    return ns;
}

// The limit of a load: the file read once and split into sections, keys and values.
struct Span {
    // Offsets into the text rather than strings, so that splitting allocates nothing per entry.
    // They mean nothing once ReadAndSplit returns, as the text is local to it.
    uint32_t Off, Len;
};

// One read of the file and its split into sections, keys and values.
void ReadAndSplit(const std::string &path, std::vector<Span> &spans)
{
    const std::string text = ReadWhole(path);
    // clear keeps the capacity, so the space reserved by the caller is reused from call to call.
    spans.clear();
    const char *s = text.data();
    const uint32_t end = static_cast<uint32_t>(text.size());
    uint32_t pos = 0;
    while (pos < end) {
        const void *nl = std::memchr(s + pos, '\n', end - pos);
        // A last line without a newline ends at the end of the text.
        const uint32_t e =
            nl != nullptr ? static_cast<uint32_t>(static_cast<const char *>(nl) - s) : end;
        uint32_t b = pos;
        uint32_t t = e;
        // Trims blanks on both sides, and with them the carriage return of a CRLF line, without
        // moving any bytes.
        while (b < t && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r'))
            ++b;
        while (t > b && (s[t - 1] == ' ' || s[t - 1] == '\t' || s[t - 1] == '\r'))
            --t;
        // Advanced before the skips below, since each continue would otherwise meet the same line
        // again.
        pos = e + 1;
        if (b == t || s[b] == ';')
            continue;
        if (s[b] == '[') {
            // Leaves out both brackets: "[DEV1]" with b = 10 and t = 16 gives offset 11 and length
            // 4.
            spans.push_back(Span{b + 1, t - b - 2});
            continue;
        }
        const void *eq = std::memchr(s + b, '=', t - b);
        const uint32_t q =
            eq != nullptr ? static_cast<uint32_t>(static_cast<const char *>(eq) - s) : t;
        // For "Port=23" at b = 0, q is 4 and t is 7: the key is offset 0, length 4, and the value
        // offset 5, length 2. A line without "=" becomes a key with an empty value.
        spans.push_back(Span{b, q - b});
        spans.push_back(Span{q + 1, t > q ? t - q - 1 : 0});
    }
}

double LimitNs(int size)
{
    std::vector<Span> spans;
    // Reserved outside the timed call, so that growing the vector is not charged to the limit.
    spans.reserve(65536);
    unsigned k = 0;
    return NsPerCall([&] { ReadAndSplit(g_Paths[size][k++ & 1u], spans); });
}

char g_Out[2048];
int32_t g_A;
uint8_t g_Bytes4[8];
PcDirectData g_Pd;

struct Reader {
    const char *Name;
    void (*Call)();
};

// Lambdas without captures convert to plain function pointers, so main can time the same call
// under both readers. Their results go to the globals above.
const Reader READERS[] = {
    {"zavGetConfigData", [] { zavGetConfigData(255, g_Out, g_Out + 64); }},
    {"zavGetConfigTCPIPData", [] { zavGetConfigTCPIPData(253, g_Bytes4, &g_A); }},
    {"zavGetCardNumByPCData", [] { zavGetCardNumByPCData(252, &g_Pd); }},
    {"zavGetHostsKavrel",
     [] {
         zavGetHostsKavrel("MREF255", &g_A, &g_Bytes4[0], &g_Bytes4[1], &g_Bytes4[2], g_Out,
                           &g_Bytes4[3]);
     }},
    {"zavSetDefaultController", [] { zavSetDefaultController(254, ProfileController(255)); }},
};

// Both readers must load the same region from these profiles.
void CompareLoads()
{
    for (ProfileSize size : SIZES) {
        const int i = static_cast<int>(size);
        // Static, so that a whole region does not have to fit on the stack.
        static CfgMap byWindows;
        const CfgPtrSet saved = g_Cfg.WorkSet;
        UseFile(g_Paths[i][0]);
        g_Portable = false;
        CfgPointSet(g_Cfg.WorkSet, &g_Scratch);
        LoadConfig();
        // Copied out before the second load, which writes to the same g_Scratch.
        std::memcpy(&byWindows, &g_Scratch, sizeof byWindows);
        g_Portable = true;
        LoadConfig();
        g_Portable = false;
        g_Cfg.WorkSet = saved;
        UseFile(g_Paths[2][0]);
        std::printf("%-8s profile: both readers load %s regions\n", ProfileSizeName(size),
                    std::memcmp(&byWindows, &g_Scratch, sizeof byWindows) == 0 ? "identical"
                                                                               : "DIFFERENT");
    }
    std::printf("\n");
}

// --- the DLL as processes use it ---

std::string ProgramDir()
{
    char path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    // GetModuleFileNameA returns the buffer size when it had to cut the path, and a cut path is
    // treated as empty.
    const std::string s(path, n < sizeof path ? n : 0);
    // Keeps the trailing backslash: "C:\b\x.exe" gives "C:\b\". Without any backslash, npos + 1
    // wraps to 0 and the result is empty, so names built on it are relative.
    return s.substr(0, s.find_last_of('\\') + 1);
}

// An installation of the shipped DLL with the maximal profile beside it, and a copy of
// the empty DLL.
struct DllInstall {
    std::string Dir, Dll, Empty, Probe;
};

DllInstall MakeInstall()
{
    char tmp[MAX_PATH];
    const DWORD n = GetTempPathA(sizeof tmp, tmp);
    DllInstall in;
    in.Dir = (n > 0 && n < sizeof tmp ? std::string(tmp) : std::string(".\\")) +
             "zavcfg-bench-dll-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(in.Dir.c_str(), nullptr);
    const std::string from = ProgramDir();
    in.Dll = in.Dir + "\\zavcfg.dll";
    in.Empty = in.Dir + "\\zavcfg_bench_empty.dll";
    // The probe is run from the program's own directory; only the two DLLs and the profile are
    // copied.
    in.Probe = from + "zavcfg_bench_probe.exe";
    // FALSE lets a copy replace a file left under the same name. The three copies are needed by
    // the figures, so the first failure ends the program.
    if (!CopyFileA((from + "zavcfg.dll").c_str(), in.Dll.c_str(), FALSE) ||
        !CopyFileA((from + "zavcfg_bench_empty.dll").c_str(), in.Empty.c_str(), FALSE) ||
        !CopyFileA(g_Paths[2][0].c_str(), (in.Dir + "\\zavcfg.ini").c_str(), FALSE)) {
        std::fprintf(stderr, "cannot make the installation in %s\n", in.Dir.c_str());
        std::exit(2);
    }
    return in;
}

void LoadCycle(const std::string &dll)
{
    const HMODULE h = LoadLibraryA(dll.c_str());
    if (h == nullptr) {
        std::fprintf(stderr, "cannot load %s (%lu)\n", dll.c_str(), GetLastError());
        std::exit(2);
    }
    // Gives back the reference just taken, so that the next cycle loads the DLL again instead of
    // only raising its count.
    FreeLibrary(h);
}

// A process that keeps `dll` loaded until it is let go.
class Holder
{
  public:
    // Starts the probe with its standard input and output on pipes and returns only after it has
    // written "ready", so timings taken after construction do not overlap its start.
    Holder(const std::string &probe, const std::string &dll)
    {
        // Makes both ends of each pipe inheritable, as the child must receive its two as standard
        // handles.
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        HANDLE inRead = nullptr, outWrite = nullptr;
        if (!CreatePipe(&inRead, &in_, &sa, 0) || !CreatePipe(&out_, &outWrite, &sa, 0))
            std::exit(2);
        // The child must not inherit this program's ends. If it held a copy of the write end of
        // its own input, closing in_ here would never show there as end of file.
        SetHandleInformation(in_, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(out_, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOA si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = inRead;
        si.hStdOutput = outWrite;
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        // The quotes keep paths with spaces as single arguments. The string is passed through
        // data() because CreateProcess takes a writable command line.
        std::string cmd = "\"" + probe + "\" hold \"" + dll + "\"";
        PROCESS_INFORMATION pi{};
        if (!CreateProcessA(probe.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                            &si, &pi))
            std::exit(2);
        process_ = pi.hProcess;
        CloseHandle(pi.hThread);
        // With this program's copies of the child's ends closed, the read below fails if the child
        // dies early, instead of waiting for ever.
        CloseHandle(inRead);
        CloseHandle(outWrite);
        char line[16] = {};
        DWORD got = 0;
        if (!ReadFile(out_, line, 5, &got, nullptr) || std::strncmp(line, "ready", 5) != 0) {
            std::fprintf(stderr, "the holder did not start\n");
            std::exit(2);
        }
    }
    ~Holder()
    {
        // The input is closed before the wait, as that is the signal to let go; the other way
        // round the wait would run to its limit. The limit of 30 seconds keeps a stuck child from
        // blocking the benchmark.
        CloseHandle(in_);
        WaitForSingleObject(process_, 30000);
        CloseHandle(process_);
        CloseHandle(out_);
    }
    // A copy would close the same handles a second time.
    Holder(const Holder &) = delete;
    Holder &operator=(const Holder &) = delete;

  private:
    HANDLE process_ = nullptr;
    HANDLE in_ = nullptr;
    HANDLE out_ = nullptr;
};

// Nanoseconds of one run of a process that loads `dll` and exits.
double ProcessRunNs(const std::string &probe, const std::string &dll)
{
    std::string cmd = "\"" + probe + "\" \"" + dll + "\"";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    const double t0 = Seconds();
    if (!CreateProcessA(probe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &si, &pi))
        std::exit(2);
    WaitForSingleObject(pi.hProcess, INFINITE);
    // The clock stops as soon as the process has ended, so reading its exit code and closing the
    // handles are not counted.
    const double ns = (Seconds() - t0) * 1e9;
    // Starts as a failure, so an exit code that cannot be read is not taken for success.
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    if (code != 0) {
        std::fprintf(stderr, "the probe failed to load %s\n", dll.c_str());
        std::exit(2);
    }
    return ns;
}

// The medians of `runs` process starts of each DLL, taken in turn.
void ProcessStarts(const DllInstall &in, int runs, double &dll, double &empty)
{
    std::vector<double> a, b;
    for (int i = 0; i < runs; ++i) {
        // Alternating the two DLLs spreads a slow change in the machine's load over both medians.
        // With 15 runs the median is element 7 of the sorted values.
        a.push_back(ProcessRunNs(in.Probe, in.Dll));
        b.push_back(ProcessRunNs(in.Probe, in.Empty));
    }
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    dll = a[a.size() / 2];
    empty = b[b.size() / 2];
}

void Figure(const char *name, double ns, double limit, double goal)
{
    // A ratio of exactly the goal is met: 300000 ns against 200000 ns is 1.50x for a goal of 1.5.
    // The result is only printed and does not change the exit code.
    std::printf("%-52s %12.0f %12.0f %8.2fx   goal <= %.2fx: %s\n", name, ns, limit, ns / limit,
                goal, ns / limit <= goal ? "met" : "MISSED");
}

// Nanoseconds of one call of f.
template <typename F>
double OnceNs(F f)
{
    const double t0 = Seconds();
    f();
    return (Seconds() - t0) * 1e9;
}

// Takes the vector by value, so sorting leaves the caller's samples in order. It must not be
// empty; with 41 rounds the result is element 20.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The figures of one kind are taken in rounds, one call of each part per round, so
// that a figure and its limit see the same load of the machine; each is the median of
// its rounds.
constexpr int ROUNDS = 41;

void DllFigures()
{
    const DllInstall in = MakeInstall();
    std::printf("\nThe shipped DLL as processes use it (maximal profile beside it), ns, "
                "medians of %d rounds\n\n",
                ROUNDS);
    std::printf("%-52s %12s %12s %9s\n", "figure", "measured", "limit", "ratio");

    std::vector<unsigned char> source(CFGMAP_SIZE, 0x5A);
    // Committed pages get their memory only when first touched, so the copy pays for the page
    // faults as well as for the bytes.
    const auto privateCopy = [&] {
        void *p = VirtualAlloc(nullptr, CFGMAP_SIZE, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        std::memcpy(p, source.data(), CFGMAP_SIZE);
        VirtualFree(p, 0, MEM_RELEASE);
    };
    // The process id keeps runs side by side apart: creating a mapping under a name in use would
    // open the existing one.
    const std::wstring mapName = L"zavcfg-bench-" + std::to_wstring(GetCurrentProcessId());
    const auto freshMapping = [&] {
        const HANDLE m = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                            CFGMAP_SIZE, mapName.c_str());
        void *p = MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, CFGMAP_SIZE);
        // Writes the whole view so that every page is really brought in. Closing the handle
        // afterwards destroys the mapping, and the next round starts from a new one.
        std::memset(p, 0x5A, CFGMAP_SIZE);
        UnmapViewOfFile(p);
        CloseHandle(m);
    };
    std::vector<Span> spans;
    spans.reserve(65536);
    unsigned k = 0;
    const auto split = [&] { ReadAndSplit(g_Paths[2][k++ & 1u], spans); };

    std::vector<double> first, empty, mapping, splits, copies;
    // Rounds -3 to -1 run everything but are thrown away below; rounds 0 to 40 give the 41
    // samples.
    for (int r = -3; r < ROUNDS; ++r) { // three rounds of warming up
        const double f = OnceNs([&] { LoadCycle(in.Dll); });
        const double e = OnceNs([&] { LoadCycle(in.Empty); });
        const double m = OnceNs(freshMapping);
        const double sp = OnceNs(split);
        const double c = OnceNs(privateCopy);
        if (r < 0)
            continue;
        first.push_back(f);
        empty.push_back(e);
        mapping.push_back(m);
        splits.push_back(sp);
        copies.push_back(c);
    }
    const double emptyNs = Median(empty), mappingNs = Median(mapping), splitNs = Median(splits),
                 copyNs = Median(copies);
    // The limit is the sum of the four medians, one for each part of the work that a first load is
    // measured against.
    Figure("first process: LoadLibrary + FreeLibrary, no holder", Median(first),
           emptyNs + mappingNs + splitNs + copyNs, 1.5);

    std::vector<double> later, laterEmpty, laterCopies;
    {
        // The inner scope ends the holder before the process starts below, which are to be
        // measured with no holder.
        const Holder holder(in.Probe, in.Dll);
        // No mapping and no split here: with the region already held by another process, the limit
        // is just the empty DLL and the private copy.
        for (int r = -3; r < ROUNDS; ++r) {
            const double l = OnceNs([&] { LoadCycle(in.Dll); });
            const double e = OnceNs([&] { LoadCycle(in.Empty); });
            const double c = OnceNs(privateCopy);
            if (r < 0)
                continue;
            later.push_back(l);
            laterEmpty.push_back(e);
            laterCopies.push_back(c);
        }
    }
    Figure("later process: the same while another holds it", Median(later),
           Median(laterEmpty) + Median(laterCopies), 1.5);

    double start = 0, startEmpty = 0;
    ProcessStarts(in, 15, start, startEmpty);
    Figure("process start: load the DLL and exit, no holder", start, startEmpty, 1.25);
    {
        // A second holder for the same kind of starts; the result has no goal and is printed only
        // beside the figure above.
        const Holder holder(in.Probe, in.Dll);
        double held = 0, heldEmpty = 0;
        ProcessStarts(in, 15, held, heldEmpty);
        std::printf("%-52s %12.0f %12.0f %8.2fx   (for comparison)\n",
                    "process start while another holds the region", held, heldEmpty,
                    held / heldEmpty);
    }
    std::printf(
        "\nLimits: the first process against an empty DLL's LoadLibrary/FreeLibrary (%.0f)\n"
        "+ a fresh %u-byte named mapping written whole (%.0f) + one read and line split\n"
        "of the profile (%.0f) + one private copy (%.0f); the later process against the\n"
        "empty DLL + the private copy; the start against a process that loads the empty\n"
        "DLL (median of 15 starts each, taken in turn).\n",
        emptyNs, static_cast<unsigned>(CFGMAP_SIZE), mappingNs, splitNs, copyNs);
    // RemoveDirectoryA needs an empty directory, so the files go first. By now both holders have
    // gone out of scope. A file that does not exist, such as a log never written, just makes its
    // call fail without effect.
    DeleteFileA((in.Dir + "\\zavcfg.ini").c_str());
    DeleteFileA((in.Dir + "\\zavapi.log").c_str());
    DeleteFileA(in.Dll.c_str());
    DeleteFileA(in.Empty.c_str());
    RemoveDirectoryA(in.Dir.c_str());
}

} // namespace

// The order matters: MakeFiles fills the paths that AttachLike loads from, and the attached
// regions must be in place before the readers are timed. Missed goals show only in the output, as
// the exit code stays 0.
int main()
{
    MakeFiles();
    AttachLike();
    std::printf("Windows build under Wine: the platform's profile functions against the portable "
                "reader, ns per call (median of 5 batches)\n\n");
    CompareLoads();
    std::printf("%-44s %12s %12s %12s %9s %9s\n", "figure", "Windows fns", "portable", "reference",
                "Win/ref", "port/ref");

    for (ProfileSize size : SIZES) {
        const int i = static_cast<int>(size);
        g_Portable = false;
        const double win = LoadNs(i);
        g_Portable = true;
        const double port = LoadNs(i);
        g_Portable = false;
        // This reads the file directly and not through the wrapped profile calls, so the choice of
        // reader does not affect it.
        const double limit = LimitNs(i);
        const std::string title = std::string("load of the ") + ProfileSizeName(size) +
                                  " profile (" + std::to_string(g_Bytes[i]) + " bytes)";
        std::printf("%-44s %12.0f %12.0f %12.0f %8.2fx %8.2fx   Windows fns / portable %.2fx\n",
                    title.c_str(), win, port, limit, win / limit, port / limit, win / port);
    }

    // The same file that LoadNs leaves selected, so the reference and the readers below deal with
    // one profile.
    const std::string &path = g_Paths[2][0];
    // One query by path, without opening a handle here, serves as the unit in which the look and
    // the readers are expressed.
    const double attr = NsPerCall([&] {
        WIN32_FILE_ATTRIBUTE_DATA a;
        GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &a);
    });
    // The portable reader's look at the file at the first read of a hold, alone.
    const double look = NsPerCall([&] {
        const HANDLE h = CreateFileA(path.c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        FILE_STANDARD_INFO standard;
        GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard);
        FILETIME written;
        GetFileTime(h, nullptr, nullptr, &written);
        CloseHandle(h);
    });
    std::printf("%-44s %12s %12.0f %12.0f %8s %8.2fx\n",
                "the reader's look (open, size, time, close)", "", look, attr, "", look / attr);
    // Both timings of a reader are taken one after the other and divided by the same attr, so
    // their two ratios can be compared directly.
    for (const Reader &r : READERS) {
        g_Portable = false;
        const double win = NsPerCall(r.Call);
        g_Portable = true;
        const double port = NsPerCall(r.Call);
        g_Portable = false;
        std::printf("%-44s %12.0f %12.0f %12.0f %8.2fx %8.2fx   Windows fns / portable %.2fx\n",
                    r.Name, win, port, attr, win / attr, port / attr, win / port);
    }
    std::printf("\nReferences: a load against reading its file once and splitting it; a reader "
                "against one GetFileAttributesExA of the file.\n");
    DllFigures();
    return 0;
}
