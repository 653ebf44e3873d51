// zavcfg_cross: runs the seeded cases of the cross-platform test against one build of
// the library and writes their transcript.
//
//   zavcfg_cross LIBRARY WORKDIR SEED CASES TRANSCRIPT [FIRST [LAST]]
//
// In every fourth case a second process (this program again) loads the library of the
// installation while the first holds it, and reports the state it got.
//
// LIBRARY is the shipped library (libzavcfg.so, zavcfg.dll), copied into an
// installation per case under WORKDIR (an existing directory; on Windows a path of
// the Windows form).  The transcript starts with the facts of this platform (lines
// "@..."), which the comparison uses to tell the documented platform differences from
// faults; every case then has its "== case" line, its facts, the script's lines and
// what the API log files hold after the library was unloaded.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cross.h"

namespace
{

// The installation directory of case c under `base` (native separators, no trailing
// separator).  A case of set length gets its directory padded with components of 'p'
// to just that length, its final separator included, in path characters as the
// platform counts them.
bool InstallDir(const Host &host, const Case &c, const std::string &base, std::string &dir)
{
    dir = base + host.Sep + c.DirName;
    if (c.DirLen == 0)
        return true;
    long long extra =
        static_cast<long long>(c.DirLen) - 1 - static_cast<long long>(HostPathChars(dir));
    if (extra < 0)
        return false;
    while (extra > 0) {
        if (extra == 1) {
            dir += 'x';
            break;
        }
        long long k = extra - 1 < 99 ? extra - 1 : 99;
        if (extra - (k + 1) == 1)
            --k;
        dir += host.Sep;
        dir += std::string(static_cast<size_t>(k), 'p');
        extra -= k + 1;
    }
    return true;
}

// Start and stop lines of the API log in `dir`, if it has one; the log is removed.
std::string LogSummary(const Host &host, const std::string &dir, const std::string &shown)
{
    const std::string path = dir + host.Sep + "zavapi.log";
    const std::string text = HostReadFile(path);
    if (text.empty())
        return std::string();
    int starts = 0, stops = 0, other = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        if (line.rfind("start", 0) == 0)
            ++starts;
        else if (line.rfind("stop", 0) == 0)
            ++stops;
        else if (!line.empty() && line != "\r")
            ++other;
        at = end + 1;
    }
    return "log " + shown + " starts=" + std::to_string(starts) +
           " stops=" + std::to_string(stops) +
           (other != 0 ? " other=" + std::to_string(other) : "") + "\n";
}

std::string Native(const Host &host, const std::string &path)
{
    std::string s = path;
    std::replace(s.begin(), s.end(), '/', host.Sep);
    return s;
}

bool WriteOut(const char *path, const std::string &out)
{
    FILE *f = std::fopen(path, "wb");
    if (f == nullptr)
        return false;
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    return std::fclose(f) == 0 && ok;
}

// zavcfg_cross --second WORKDIR SEED CASES INDEX OUT: the second process of a case,
// started while the first holds the library of the case's installation.
int Second(char **argv)
{
    const Host host = HostInfo();
    const std::string workDir = argv[2];
    const int index = std::atoi(argv[5]);
    for (const Case &c : MakeCases(std::strtoull(argv[3], nullptr, 10), std::atoi(argv[4]))) {
        if (c.Index != index)
            continue;
        const std::string work = workDir + host.Sep + "c" + std::to_string(c.Index);
        std::string dir;
        if (!InstallDir(host, c, work, dir))
            return 1;
        Api api;
        std::string error;
        void *lib = HostLoad(dir + host.Sep + host.LibraryName, api, &error);
        std::string out;
        if (lib == nullptr) {
            out = "load failed\n";
        } else {
            RunState(api, c, HostNarrow(work), HostNarrow(dir), out);
            HostUnload(lib);
        }
        return WriteOut(argv[6], out) ? 0 : 1;
    }
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 7 && std::strcmp(argv[1], "--second") == 0)
        return Second(argv);
    if (argc < 6) {
        std::fprintf(stderr,
                     "usage: zavcfg_cross LIBRARY WORKDIR SEED CASES TRANSCRIPT [FIRST [LAST]]\n");
        return 2;
    }
    const std::string library = argv[1];
    const std::string workDir = argv[2];
    const uint64_t seed = std::strtoull(argv[3], nullptr, 10);
    const int count = std::atoi(argv[4]);
    const int first = argc > 6 ? std::atoi(argv[6]) : 0;
    const int last = argc > 7 ? std::atoi(argv[7]) : count - 1;
    const Host host = HostInfo();

    std::string out;
    out += "@platform " + host.Platform + "\n";
    out += std::string("@sep ") + host.Sep + "\n";
    out += std::string("@caseless ") + (host.Caseless ? "1" : "0") + "\n";

    int failures = 0;
    for (const Case &c : MakeCases(seed, count)) {
        if (c.Index < first || c.Index > last)
            continue;
        out += "== case " + std::to_string(c.Index) + " " + c.Traits + "\n";
        const std::string work = workDir + host.Sep + "c" + std::to_string(c.Index);
        std::string dir;
        if (!InstallDir(host, c, work, dir) || !HostMakeDirs(dir)) {
            out += "installation failed\n";
            std::fprintf(stderr, "case %d: cannot make the installation directory\n", c.Index);
            ++failures;
            continue;
        }
        const std::string install = HostNarrow(dir);
        const std::string nativeWork = HostNarrow(work);
        const std::string sysDir = HostSystemDir(install);
        out += "@work " + nativeWork + "\n";
        out += "@install " + install + "\n";
        out += "@installshort " + HostShortName(dir) + "\n";
        out += "@sysdir " + sysDir + "\n";
        const std::string sysProfile = sysDir + host.Sep + "zavcfg.ini";
        // A profile in the system directory is read by every case without one of its
        // own: the cases expect none there but their own.
        out += std::string("system profile ") +
               (HostReadFile(sysProfile).empty() ? "absent" : "present") + "\n";
        for (const std::string &d : c.MakeDirs)
            HostMakeDirs(Native(host, Places(d, work, dir)));
        const std::string profilePath = dir + host.Sep + "zavcfg.ini";
        bool placed = true;
        if (c.Where == Placement::Beside)
            placed = HostWriteFile(profilePath, Places(c.Profile, nativeWork, install));
        else if (c.Where == Placement::Directory)
            placed = HostMakeDirs(profilePath);
        else if (c.Where == Placement::System)
            placed = HostMayWriteSystemDir() && HostMakeDirs(sysDir) &&
                     HostWriteFile(sysProfile, Places(c.Profile, nativeWork, install));
        const std::string libPath = dir + host.Sep + host.LibraryName;
        if (!placed || !HostCopyFile(library, libPath)) {
            out += "installation failed\n";
            std::fprintf(stderr, "case %d: cannot fill the installation %s\n", c.Index,
                         dir.c_str());
            ++failures;
            continue;
        }

        Api api;
        std::string error;
        void *lib = HostLoad(libPath, api, &error);
        if (lib == nullptr) {
            // The reason is the platform's own; the transcript holds the fact only.
            out += "load failed\n";
            std::fprintf(stderr, "case %d: %s: %s\n", c.Index, libPath.c_str(), error.c_str());
        } else {
            if (c.Index % 4 == 1) {
                // A second process loads the library while this one holds it: it copies
                // the loaded region and must see the state this one saw.
                const std::string second = work + host.Sep + "second.txt";
                const int status = HostRunSelf(
                    {"--second", workDir, argv[3], argv[4], std::to_string(c.Index), second});
                const std::string theirs = HostReadFile(second);
                out += "-- second process: exit " + std::to_string(status) + "\n" + theirs;
                // The getters change nothing: this process's state, unchanged so far, is
                // the one the second process must have seen.
                std::string mine;
                RunState(api, c, nativeWork, install, mine);
                out += std::string("-- second process: ") +
                       (mine == theirs ? "the same state" : "another state") + "\n";
            }
            RunScript(api, c, nativeWork, install, out);
            HostUnload(lib);
        }
        // What the API log holds once the library is gone: every start has its stop.
        out += LogSummary(host, dir, CROSS_INSTALL);
        for (const std::string &d : c.MakeDirs)
            out += LogSummary(host, Native(host, Places(d, work, dir)), d);
        if (c.Where == Placement::System)
            HostRemoveFile(sysProfile);
        if (std::getenv("ZAVCFG_CROSS_KEEP") == nullptr)
            HostRemoveTree(work);
    }

    if (!WriteOut(argv[5], out)) {
        std::fprintf(stderr, "cannot write %s\n", argv[5]);
        return 1;
    }
    return failures == 0 ? 0 : 1;
}
