// The cross-platform test: one program, built for Linux and for Windows, that makes
// seeded installations of the shipped library (a profile, a directory of some length
// and script), loads the library from each, runs a seeded script of calls over all 49
// exported functions and writes what every call gave into a transcript.  The two
// transcripts of one seed are compared by zavcfg_cross_compare (compare.cpp), which
// allows only the platform differences listed in docs/design.md.
//
// Everything a transcript holds is derived from the seed and the library's answers:
// the generators use their own random numbers (SplitMix64), never the standard
// library's distributions, and look at nothing of the platform.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zavcfg.h"
#include "../api_names.h"

constexpr int CROSS_FUNCTION_COUNT = ZAV_API_COUNT;

// The library's functions as one process sees them after loading it.
struct Api {
#define CROSS_API_MEMBER(name) decltype(&::name) name = nullptr;
    ZAV_API_FUNCTIONS(CROSS_API_MEMBER)
#undef CROSS_API_MEMBER
};

// SplitMix64: the same numbers on every platform and compiler.
class Rng
{
  public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    uint64_t Next()
    {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
    // 0 .. n-1 (n > 0).
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }
    // lo .. hi, both included.
    int32_t Range(int32_t lo, int32_t hi)
    {
        return lo + static_cast<int32_t>(Below(static_cast<uint32_t>(hi - lo) + 1u));
    }
    bool OneIn(uint32_t n) { return Below(n) == 0; }
    uint32_t U32() { return static_cast<uint32_t>(Next() >> 16); }
    template <typename T, size_t N>
    const T &Pick(const T (&items)[N])
    {
        return items[Below(static_cast<uint32_t>(N))];
    }
    const std::string &Pick(const std::vector<std::string> &items)
    {
        return items[Below(static_cast<uint32_t>(items.size()))];
    }

  private:
    uint64_t state_;
};

// Texts of a profile and of arguments may name these places; each platform puts its
// own paths there (native separators, no trailing separator).
#define CROSS_WORK "@WORK@"       // the case's own directory in the work directory
#define CROSS_INSTALL "@INSTALL@" // the installation directory

// How the installation directory of a case is named.
enum class DirScript { Ascii, Punct, Latin, Cyrillic, Cjk };

// Where the profile of a case is.
enum class Placement {
    Beside,    // zavcfg.ini beside the library
    None,      // no zavcfg.ini beside the library, none in the system directory
    Directory, // a directory named zavcfg.ini beside the library
    System,    // zavcfg.ini in the system directory only
};

struct Case {
    int Index = 0;
    uint64_t Seed = 0;
    DirScript Script = DirScript::Ascii;
    std::string DirName; // last component of the installation directory, UTF-8
    // Exact length of the installation directory with its final separator, in path
    // characters as the platform counts them (bytes on Linux, UTF-16 units on
    // Windows); 0: as it comes.
    int DirLen = 0;
    // False when the library's path may be too long for the library to give its own
    // directory as the log directory: an empty log directory would then name no
    // directory at all, so the case never leaves the library without one.
    bool LibraryDirKnown = true;
    Placement Where = Placement::Beside;
    std::string Profile; // bytes, with CROSS_WORK and CROSS_INSTALL in it
    std::string Traits;  // "key=value ..." for the transcript's case line
    // What the script may name.
    std::vector<int> Numbers;          // machine numbers of the sections written
    std::vector<std::string> Devices;  // Device texts written
    std::vector<std::string> LogDirs;  // directories (with the place markers)
    std::vector<std::string> MakeDirs; // directories the case needs (with the markers)
};

// The cases of a run: `count` of them from `seed`, the same on every platform.
std::vector<Case> MakeCases(uint64_t seed, int count);

// One platform's services for the runner (host_posix.cpp, host_win32.cpp).
struct Host {
    std::string Platform;    // "linux" or "windows"
    std::string LibraryName; // file name of the library in an installation
    char Sep = '/';
    bool Caseless = false;
};
Host HostInfo();
// Where the library in `installDir` (native) looks when the profile is not beside it.
std::string HostSystemDir(const std::string &installDir);
// Path characters of `utf8` as the platform counts them.
size_t HostPathChars(const std::string &utf8);
// False where the system directory is the system's own and no test may write in it.
bool HostMayWriteSystemDir();
// Makes `dir` (UTF-8, native separators) and every missing parent.
bool HostMakeDirs(const std::string &dir);
bool HostWriteFile(const std::string &path, const std::string &bytes);
bool HostCopyFile(const std::string &from, const std::string &to);
// The text of `path` or "" when it cannot be read.
std::string HostReadFile(const std::string &path);
void HostRemoveTree(const std::string &dir);
void HostRemoveFile(const std::string &path);
// The path as the library's 8-bit functions see it (the ANSI code page on Windows).
std::string HostNarrow(const std::string &utf8);
// The short (8.3) form of the directory `utf8` as the library's 8-bit functions see
// it, where the platform has short names (Windows); "" elsewhere or when it has none.
std::string HostShortName(const std::string &utf8);
// Loads the library at `path`; fills api; null (and *error) on failure.
void *HostLoad(const std::string &path, Api &api, std::string *error);
void HostUnload(void *library);
// Messages the library showed since the last call (caption: text), one per element.
void HostMessagesBegin();
std::vector<std::string> HostMessagesEnd();

// Runs the script of `c` against the loaded library and appends to `out`.  `work` and
// `install` are the case's two places (native, no trailing separator).
void RunScript(const Api &api, const Case &c, const std::string &work, const std::string &install,
               std::string &out);

// The state of the configuration only, as a process that loads the library while
// another holds it sees it.
void RunState(const Api &api, const Case &c, const std::string &work, const std::string &install,
              std::string &out);

// Runs this program again with `args` and waits for it; its exit status, or -1.
int HostRunSelf(const std::vector<std::string> &args);

// Replaces the place markers of `text`.
std::string Places(const std::string &text, const std::string &work, const std::string &install);

// A text for the transcript: printable ASCII as it is, every other byte as \xHH.
std::string Escape(const char *text, size_t len);
