// zavcfg status: is there a loaded shared region for the library in a directory?
//
// The region name follows the library's own rule; the region is only looked at
// (ZwMapPeek), never created and never held, so it still goes with its last holder.
#include <cstdio>
#include <cstring>

#include "json.h"
#include "load/load.h"
#include "platform/zw.h"
#include "store/cfgmap.h"
#include "store/region.h"
#include "tool.h"

#ifndef ZAVCFG_LIBRARY_FILE
#define ZAVCFG_LIBRARY_FILE "libzavcfg.so"
#endif

namespace
{

const char STATUS_USAGE[] =
    "usage: zavcfg status [--json] [DIR]\n"
    "\n"
    "Tells whether a loaded shared region exists for the library in DIR (default: the\n"
    "installed library's directory) and, if so, how many machines and hosts it holds.\n"
    "The region is neither created nor kept: it still goes away with the last process\n"
    "that has the library loaded.\n"
    "\n"
    "options:\n"
    "  --json       one JSON document (see docs/zavcfg-command.md)\n"
    "  -h, --help   this text\n"
    "\n"
    "exit status: 0 a loaded region exists, 1 none (or one still being loaded),\n"
    "3 bad arguments.\n";

} // namespace

std::string RegionNameFor(const std::string &libDir, const std::string &)
{
    // The library's own rule, given the directory its module would report.
    char name[ZW_NAME_MAX];
    CfgRegionNameIn(libDir.c_str(), static_cast<uint32_t>(libDir.size()), name);
    return name;
}

int RunStatus(const std::vector<std::string> &args)
{
    bool json = false;
    std::string dir;
    bool haveDir = false;
    for (const std::string &a : args) {
        if (a == "-h" || a == "--help") {
            std::fputs(STATUS_USAGE, stdout);
            return EXIT_CLEAN;
        }
        if (a == "--json") {
            json = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return Fail("status", "unknown option '" + a + "' (try 'zavcfg status --help')");
        } else if (haveDir) {
            return Fail("status", "more than one directory given (try 'zavcfg status --help')");
        } else if (a.empty()) {
            return Fail("status", "the directory is empty");
        } else {
            dir = a;
            haveDir = true;
        }
    }
    const std::string libDir = haveDir ? WithSeparator(AbsolutePath(dir)) : InstalledLibraryDir();
    const std::string profile = libDir + PROFILE_FILE;
    const bool hasProfile = FileOpens(profile);
    const std::string region = RegionNameFor(libDir, ZAVCFG_LIBRARY_FILE);

    CfgMapHeader header = {};
    const bool exists = ZwMapPeek(region.c_str(), &header, sizeof header) == 1;
    const bool ready = exists && header.Ready == 1;

    if (json) {
        JsonWriter j;
        j.BeginObject();
        j.Key("format");
        j.Int(1);
        j.Key("library_dir");
        j.String(libDir);
        j.Key("profile");
        if (hasProfile)
            j.String(profile);
        else
            j.Null();
        j.Key("region");
        j.String(region);
        j.Key("exists");
        j.Bool(exists);
        j.Key("ready");
        j.Bool(ready);
        j.Key("machines");
        if (ready)
            j.Int(header.DevCount);
        else
            j.Null();
        j.Key("hosts");
        if (ready)
            j.Int(header.HostCount);
        else
            j.Null();
        j.EndObject();
        std::fputs(j.Text().c_str(), stdout);
    } else {
        std::printf("Library directory  %s\n", libDir.c_str());
        std::printf("Profile            %s\n",
                    hasProfile ? profile.c_str() : "none beside the library");
        std::printf("Region             %s\n", region.c_str());
        if (ready)
            std::printf("State              loaded: %d machines, %d hosts\n",
                        static_cast<int>(header.DevCount), static_cast<int>(header.HostCount));
        else if (exists)
            std::printf("State              being loaded\n");
        else
            std::printf("State              none: the next process to load the library "
                        "loads the profile\n");
    }
    std::fflush(stdout);
    return ready ? EXIT_CLEAN : EXIT_WARNINGS;
}
