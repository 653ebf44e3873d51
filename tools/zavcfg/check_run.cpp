// zavcfg check: the arguments, one file or several, text or JSON, and the exit status.
//
// The library's load runs once per process, as in the library; a run of several files
// therefore checks each in a run of its own (RunSelf) and writes their findings in the
// order of the files, as one JSON document with --json.
#include <cstdio>
#include <string>
#include <vector>

#include "json.h"
#include "report.h"
#include "tool.h"

namespace
{

const char CHECK_USAGE[] =
    "usage: zavcfg check [--json] [--warnings-ok] [--color=WHEN] [PROFILE...]\n"
    "\n"
    "Reports every place where the library's load substitutes, drops or overrides\n"
    "what PROFILE says, one line each, in the form compilers use:\n"
    "  FILE:LINE: warning: SECTION: KEY VALUE: what happens [TAG]\n"
    "  FILE:LINE: error: SECTION: KEY VALUE: what happens [TAG]\n"
    "Errors leave a machine without a usable connection, or talking to another host\n"
    "than written; warnings are values replaced, ignored or never read.\n"
    "The manual lists every TAG.\n"
    "\n"
    "PROFILE defaults to the zavcfg.ini the installed library would read; several\n"
    "files are checked one after the other, each on its own.\n"
    "\n"
    "options:\n"
    "  --json          one JSON document with the findings of every file\n"
    "  --warnings-ok   warnings alone exit with 0: 0 means usable, 2 not usable\n"
    "  --color=WHEN    auto (default; off when NO_COLOR is set), always or never\n"
    "  -h, --help      this text\n"
    "\n"
    "exit status:\n"
    "  0  no findings (with --warnings-ok: no errors)\n"
    "  1  warnings only\n"
    "  2  at least one error\n"
    "  3  could not run: bad arguments, a file that cannot be read\n"
    "With several files, the highest status of any file.\n";

// The internal option of a run that checks one file of several, for the JSON document
// of the run that started it: the file's object alone, indented to its place.
const char JSON_ENTRY[] = "--json-entry";

struct Options {
    bool Json = false;
    bool Entry = false;
    bool WarningsOk = false;
    std::vector<std::string> Files;
};

// Checks one file in this process; `json`: its object into `j`.
int CheckOne(const std::string &profile, bool warningsOk, JsonWriter *j)
{
    std::string text, why;
    if (!ReadWholeFile(profile, text, why)) {
        if (j != nullptr)
            WriteJsonFailure(*j, profile, why);
        return Fail("check", profile + ": " + why);
    }
    const LoadResult load = LoadPrivate(AbsolutePath(profile), InstalledLibraryDir());
    if (!load.Ok) {
        if (j != nullptr)
            WriteJsonFailure(*j, profile, load.Why);
        return Fail("check", profile + ": " + load.Why);
    }
    Report report;
    CheckProfile(std::move(text), report);
    if (j != nullptr)
        report.WriteJson(*j, profile);
    else
        report.PrintText(profile);
    return report.Status(warningsOk);
}

// The highest of two statuses: could not run, errors, warnings, clean.
int Worse(int a, int b)
{
    return a > b ? a : b;
}

} // namespace

int RunCheck(const std::vector<std::string> &args)
{
    Options o;
    bool options = true;
    for (const std::string &a : args) {
        if (options && (a == "-h" || a == "--help")) {
            PrintHelp(CHECK_USAGE);
            return EXIT_CLEAN;
        }
        if (options && a == "--") {
            options = false;
        } else if (options && a == "--json") {
            o.Json = true;
        } else if (options && a == JSON_ENTRY) {
            o.Entry = true;
        } else if (options && a == "--warnings-ok") {
            o.WarningsOk = true;
        } else if (options && a.size() > 1 && a[0] == '-') {
            return Fail("check", "unknown option '" + a + "' (try 'zavcfg check --help')");
        } else if (a.empty()) {
            return Fail("check", "a profile's name is empty");
        } else {
            o.Files.push_back(a);
        }
    }
    if (o.Entry && o.Files.size() != 1)
        return Fail("check", std::string(JSON_ENTRY) + " takes one file");
    if (o.Files.empty()) {
        std::string tried;
        const std::string profile = DefaultProfile(InstalledLibraryDir(), tried);
        if (profile.empty())
            return Fail("check", "no profile file: neither " + tried + " exists");
        o.Files.push_back(profile);
    }

    if (o.Entry) {
        JsonWriter j(2);
        const int status = CheckOne(o.Files.front(), o.WarningsOk, &j);
        std::fputs(j.Value().c_str(), stdout);
        return std::fflush(stdout) == 0 ? status : EXIT_FAILED;
    }
    if (o.Files.size() == 1) {
        const std::string &file = o.Files.front();
        if (!o.Json)
            return CheckOne(file, o.WarningsOk, nullptr);
        JsonWriter entry(2);
        const int status = CheckOne(file, o.WarningsOk, &entry);
        if (status == EXIT_FAILED)
            return status; // nothing on standard output, as every failure
        std::printf("{\n  \"format\": 1,\n  \"files\": [\n    %s\n  ]\n}\n", entry.Value().c_str());
        return std::fflush(stdout) == 0 ? status : EXIT_FAILED;
    }

    int worst = EXIT_CLEAN;
    if (o.Json)
        std::printf("{\n  \"format\": 1,\n  \"files\": [\n");
    for (size_t i = 0; i < o.Files.size(); ++i) {
        const std::string &file = o.Files[i];
        std::vector<std::string> sub = {"check",
                                        ColourOutput() ? "--color=always" : "--color=never"};
        if (o.Json)
            sub.push_back(JSON_ENTRY);
        if (o.WarningsOk)
            sub.push_back("--warnings-ok");
        sub.push_back("--");
        sub.push_back(file);
        if (o.Json)
            std::printf("%s    ", i > 0 ? ",\n" : "");
        int status = RunSelf(sub);
        if (status < 0 || status > EXIT_FAILED) {
            status = Fail("check", file + ": could not be checked (the check did not finish)");
            if (o.Json) {
                JsonWriter j(2);
                WriteJsonFailure(j, file, "could not be checked");
                std::fputs(j.Value().c_str(), stdout);
            }
        }
        worst = Worse(worst, status);
    }
    if (o.Json)
        std::printf("\n  ]\n}\n");
    return std::fflush(stdout) == 0 ? worst : EXIT_FAILED;
}
