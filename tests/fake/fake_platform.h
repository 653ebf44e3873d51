// A fake platform for unit tests of the core: an in-memory profile, a fake clock,
// in-process "named" regions and recorded calls.  One global instance; FakeReset()
// puts it back to its initial state.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

struct FakeRegion {
    std::vector<unsigned char> Bytes;
    int Holders = 0;
};

struct FakePlatform {
    // Profile file "zavcfg.ini" as the library sees it.
    std::string ProfileText;
    bool ProfileMissing = false;
    int ProfileReads = 0;

    // Module and directories.
    std::string ModulePath = "/opt/zav/lib/libzavcfg.so";
    char Separator = '/';
    const char *WidthSubdirectory = nullptr; // "x64" as in the 64-bit Windows build
    bool PathsIgnoreCase = true;             // as on Windows
    std::string SystemDir = "/etc/zav";
    std::set<std::string> Files;       // paths ZwFileOpen opens
    std::set<std::string> Directories; // paths ZwIsDirectory accepts

    // Regions.
    std::map<std::string, FakeRegion> Named;
    std::vector<std::string> MapNames; // names passed to ZwMapCreate, "" for private
    int PrivateMaps = 0;               // private views alive
    int MapReleases = 0;
    int FailMapCall = -1;      // 0-based index of the ZwMapCreate call that fails
    int LoaderGoneAtPoll = -1; // ZwMapLoaderGone answers 1 at this call (0-based), else 0
    int LoaderPolls = 0;
    std::function<void()> OnLoaderPoll; // runs at each ZwMapLoaderGone before it answers
    int LoadDones = 0;
    int MapStores = 0;                    // ZwMapStore calls: the loader's store of its snapshot
    std::vector<unsigned char> LastStore; // the bytes the last ZwMapStore stored
    int MapCalls = 0;
    // A named region that existed is given without its view when ZwMapCreate is asked
    // for that (ZW_MAP_LATE): its handle is then a block of its own, no memory of the
    // region, and ZwMapView gives the view (ViewsMade counts it; FailView refuses).
    bool LateViews = true;
    bool FailView = false;
    int ViewsMade = 0;

    // Locks.
    bool FailLockCreate = false;
    int LocksCreated = 0;
    int LocksClosed = 0;
    int LockWaits = 0;
    int LockReleases = 0;

    // Clock.
    uint32_t Ticks = 0;
    std::vector<uint32_t> Sleeps;
    std::function<void()> OnSleep; // runs after each sleep has advanced the clock

    // Callbacks, log, language, messages.
    bool FailRegister = false;
    const void *Callbacks = nullptr;
    int LogStarts = 0;
    int LogStops = 0;
    std::vector<std::string> Calls; // "start", "stop" in order
    std::vector<uint32_t> Languages;
    std::vector<std::string> Messages;
    std::vector<std::string> Captions;
    int MemBlocksLive = 0;

    // Runs inside ZwApiLogStart, after the start has been recorded: a test may call the
    // registered callbacks from here, as the platform does when it opens the log.
    std::function<void()> OnLogStart;
};

extern FakePlatform g_Fake;

void FakeReset();
void FakeSetProfile(const std::string &text);
