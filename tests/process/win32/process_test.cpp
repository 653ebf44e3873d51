// The real zavcfg.dll in several real Windows processes: installations in temporary
// directories, each with its own profile, and the client application (built against
// zavcfg.h and the import library) started there.  One process loads, the others
// copy; the region goes with its last holder, also a killed one; each installation
// has its own region; a waiter takes over from a loader that died; a failed attach
// refuses the load.  The shipped DLL's tables are checked here as well.
//
// This program is also a helper process of its own:
//   zavcfg_process_tests --hold-loader NAME EVENT
// creates the region NAME through the platform layer, as a loading process does, sets
// the event EVENT and never finishes the load (the test kills it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <set>
#include <vector>

#include "api_names.h"
#include "platform/zw.h"
#include "process/win32/harness.h"
#include "store/cfgmap.h"

namespace
{

const std::string kTwoMachines = "[Machine03]\r\nController=WQ\r\nDevice=ISA3\r\n"
                                 "[Machine10]\r\nController=V2C\r\nDevice=COM1\r\n";
const std::string kTwoMachinesSeen = "M03=WQ/1/3 M10=V2C/2/1";
const std::string kEdited = "[Machine05]\nController=QTRA\nDevice=PCI2\n";
const std::string kEditedSeen = "M05=QTRA/1/18";

constexpr long kStatusDllInitFailed = static_cast<long>(0xC0000142u);

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The header of the region `name` while some process holds it.
bool PeekHeader(const std::string &name, CfgMapHeader &h)
{
    return ZwMapPeek(name.c_str(), &h, sizeof h) == 1;
}

// Looks up an exported function of a loaded library.
template <typename F>
F Api(HMODULE lib, const char *name)
{
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(lib, name)));
}

// The library loaded into this process, as an application that loads it itself.
class Loaded
{
  public:
    explicit Loaded(const std::string &dll) : h_(LoadLibraryA(dll.c_str())), error_(GetLastError())
    {
    }
    ~Loaded()
    {
        if (h_ != nullptr)
            FreeLibrary(h_);
    }
    Loaded(const Loaded &) = delete;
    Loaded &operator=(const Loaded &) = delete;
    HMODULE Handle() const { return h_; }
    DWORD Error() const { return error_; }

  private:
    HMODULE h_;
    DWORD error_;
};

TEST(ProcessAttach, ProcessesThatAttachWhileOneHoldsTheRegionCopyIt)
{
    Install inst(kTwoMachines);
    Child first(inst.Client());
    ASSERT_TRUE(first.Started());
    ASSERT_EQ(first.Line(), kTwoMachinesSeen);

    // The file changes, but while the first process holds the region every other
    // process copies what was loaded.
    ASSERT_TRUE(inst.WriteProfile(kEdited));
    std::vector<std::unique_ptr<Child>> later;
    for (int i = 0; i < 4; ++i)
        later.push_back(std::make_unique<Child>(inst.Client()));
    for (auto &c : later)
        EXPECT_EQ(c->Line(), kTwoMachinesSeen);
    for (auto &c : later)
        EXPECT_EQ(c->Release(), 0);
    EXPECT_EQ(first.Release(), 0);

    // The last holder has gone: the next process loads the file afresh.
    Child next(inst.Client());
    EXPECT_EQ(next.Line(), kEditedSeen);
    EXPECT_EQ(next.Release(), 0);
}

TEST(ProcessAttach, AKilledLastHolderStopsCounting)
{
    Install inst(kTwoMachines);
    Child first(inst.Client());
    ASSERT_EQ(first.Line(), kTwoMachinesSeen);
    first.Kill();
    ASSERT_TRUE(inst.WriteProfile(kEdited));
    Child next(inst.Client());
    EXPECT_EQ(next.Line(), kEditedSeen);
    EXPECT_EQ(next.Release(), 0);
}

TEST(ProcessAttach, AKilledHolderLeavesTheOthersHolding)
{
    Install inst(kTwoMachines);
    Child first(inst.Client());
    ASSERT_EQ(first.Line(), kTwoMachinesSeen);
    Child second(inst.Client());
    ASSERT_EQ(second.Line(), kTwoMachinesSeen);
    first.Kill();
    ASSERT_TRUE(inst.WriteProfile(kEdited));
    Child third(inst.Client());
    EXPECT_EQ(third.Line(), kTwoMachinesSeen);
    EXPECT_EQ(third.Release(), 0);
    EXPECT_EQ(second.Release(), 0);
}

TEST(ProcessAttach, TwoInstallationsHaveTwoRegions)
{
    Install a(kTwoMachines);
    Install b(kEdited);
    Child ca(a.Client());
    Child cb(b.Client());
    EXPECT_EQ(ca.Line(), kTwoMachinesSeen);
    EXPECT_EQ(cb.Line(), kEditedSeen);
    EXPECT_EQ(ca.Release(), 0);
    EXPECT_EQ(cb.Release(), 0);
}

TEST(ProcessAttach, TheRegionIsNamedAfterTheLibrarysDirectory)
{
    Install inst(kTwoMachines);
    Child where(inst.Client(), "module");
    const std::string module = where.Line();
    EXPECT_EQ(Lower(module), Lower(inst.Dll()));
    // Backslashes become forward slashes; the letter case is the module path's.
    std::string name = module.substr(0, module.find_last_of('\\') + 1) + "MapFileCfg";
    std::replace(name.begin(), name.end(), '\\', '/');
    CfgMapHeader h{};
    ASSERT_TRUE(PeekHeader(name, h)) << name;
    EXPECT_EQ(h.DevCount, 2);
    EXPECT_EQ(h.Ready, 1);
    EXPECT_EQ(where.Release(), 0);
    EXPECT_FALSE(PeekHeader(name, h)) << "the region goes with its last holder";
}

TEST(ProcessAttach, LibrariesWithoutAProfileBesideThemShareTheCommonRegion)
{
    // Both read the profile of the Windows directory, and the second copies what the
    // first loaded, though the file has changed.
    if (!UnderWine())
        GTEST_SKIP() << "changes the Windows directory: runs in a Wine prefix only";
    WindowsDirProfile common(&kTwoMachines);
    Install a("", false);
    Install b("", false);
    Child ca(a.Client());
    ASSERT_EQ(ca.Line(), kTwoMachinesSeen);
    CfgMapHeader h{};
    EXPECT_TRUE(PeekHeader("MapFileCfg", h));
    EXPECT_FALSE(PeekHeader(a.RegionName(), h));
    ASSERT_TRUE(common.Write(kEdited));
    Child cb(b.Client());
    EXPECT_EQ(cb.Line(), kTwoMachinesSeen);
    EXPECT_EQ(cb.Release(), 0);
    EXPECT_EQ(ca.Release(), 0);
    Child fresh(b.Client());
    EXPECT_EQ(fresh.Line(), kEditedSeen);
    EXPECT_EQ(fresh.Release(), 0);
}

TEST(ProcessAttach, AWaiterTakesOverFromALoaderThatDied)
{
    Install inst(kTwoMachines);
    const std::string event = Unique("zavcfg-loader-up");
    const HANDLE up = CreateEventA(nullptr, TRUE, FALSE, event.c_str());
    ASSERT_NE(up, nullptr);
    // A process creates the region as the loader would and never finishes.
    Child loader(ProgramDir() + "zavcfg_process_tests.exe",
                 "--hold-loader \"" + inst.RegionName() + "\" " + event);
    ASSERT_EQ(WaitForSingleObject(up, 30000), WAIT_OBJECT_0);
    CloseHandle(up);

    Child waiter(inst.Client());
    Sleep(300);
    EXPECT_FALSE(waiter.HasOutput()) << "the waiter must wait while the loader lives";
    loader.Kill();
    EXPECT_EQ(waiter.Line(), kTwoMachinesSeen);
    // The waiter loaded the region and finished: a later process copies at once.
    ASSERT_TRUE(inst.WriteProfile(kEdited));
    Child later(inst.Client());
    EXPECT_EQ(later.Line(), kTwoMachinesSeen);
    EXPECT_EQ(later.Release(), 0);
    EXPECT_EQ(waiter.Release(), 0);
}

TEST(ProcessAttach, AFailedAttachRefusesTheLoad)
{
    // A region of ours whose header is out of range: the attach fails and the system
    // does not load the library.
    Install inst(kTwoMachines);
    uint32_t flags = 0;
    auto *bad =
        static_cast<CfgMap *>(ZwMapCreate(inst.RegionName().c_str(), CFGMAP_SIZE, 0, &flags));
    ASSERT_NE(bad, nullptr);
    bad->Header.DevCount = 300;
    bad->Header.HostCount = 1;
    bad->Header.Ready = 1;
    ZwMapLoadDone(bad);
    {
        Loaded lib(inst.Dll());
        EXPECT_EQ(lib.Handle(), nullptr);
        EXPECT_EQ(lib.Error(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
        EXPECT_EQ(GetModuleHandleA(inst.Dll().c_str()), nullptr);
    }
    Child refused(inst.Client());
    EXPECT_EQ(refused.ExitCode(60000), kStatusDllInitFailed);
    ZwMapRelease(bad);

    Loaded lib(inst.Dll());
    ASSERT_NE(lib.Handle(), nullptr);
    auto getDevTbl = Api<int32_t(ZAVCFG_CALL *)(char *)>(lib.Handle(), "zavGetDevTbl");
    ASSERT_NE(getDevTbl, nullptr);
    char list[5 * 255 + 1] = {};
    EXPECT_EQ(getDevTbl(list), 2);
    EXPECT_STREQ(list, "M03");
}

// What another user of the session could leave under the region's names never makes
// the library fail to load and is never taken for the configuration.
TEST(ProcessAttach, AnotherUsersObjectsAreNeverUsed)
{
    struct Squat {
        const char *What;
        const wchar_t *Suffix;
        bool Mapping;
        const wchar_t *Sddl;
    };
    const Squat squats[] = {
        {"a ready region another user made", L"", true, L"O:SYD:(A;;GA;;;WD)"},
        {"a guard only SYSTEM may open", L"|Guard", false, L"O:SYD:P(A;;GA;;;SY)"},
        {"an object of another kind", L"", false, L"O:SYD:(A;;GA;;;WD)"},
    };
    for (const Squat &q : squats) {
        SCOPED_TRACE(q.What);
        Install inst(kTwoMachines);
        Descriptor sd(q.Sddl);
        ASSERT_TRUE(sd.Valid());
        const std::wstring object = WideOf(inst.RegionName()) + q.Suffix;
        HANDLE squatter = nullptr;
        if (q.Mapping) {
            squatter = CreateFileMappingW(INVALID_HANDLE_VALUE, sd.Attributes(), PAGE_READWRITE, 0,
                                          CFGMAP_SIZE, object.c_str());
            ASSERT_NE(squatter, nullptr);
            auto *map = static_cast<CfgMap *>(MapViewOfFile(squatter, FILE_MAP_WRITE, 0, 0, 0));
            ASSERT_NE(map, nullptr);
            map->Header.DevCount = 1; // one machine of the squatter's
            map->Header.HostCount = 1;
            std::strcpy(map->DevTbl[0].DevName, "M77");
            map->Header.Ready = 1;
            UnmapViewOfFile(map);
        } else if (std::wstring(q.Suffix).empty()) {
            squatter = CreateEventW(sd.Attributes(), TRUE, FALSE, object.c_str());
        } else {
            squatter = CreateMutexW(sd.Attributes(), FALSE, object.c_str());
        }
        ASSERT_NE(squatter, nullptr);
        Child c(inst.Client());
        EXPECT_EQ(c.Line(), kTwoMachinesSeen);
        // Processes of the user share their own region meanwhile.
        ASSERT_TRUE(inst.WriteProfile(kEdited));
        Child later(inst.Client());
        EXPECT_EQ(later.Line(), kTwoMachinesSeen);
        EXPECT_EQ(later.Release(), 0);
        EXPECT_EQ(c.Release(), 0);
        CloseHandle(squatter);
    }
}

// --- any path ---

// Installations in directories the ANSI code page cannot hold: each finds its own
// profile and has a region of its own, named after its exact directory.  The two
// Cyrillic names differ in one letter only, which the ANSI form would turn into the
// same "?".
TEST(ProcessAttach, DirectoriesOfAnyCharactersKeepTheirOwnProfileAndRegion)
{
    WideInstall a(L"\u0417\u0430\u0432\u043E\u0434", &kTwoMachines);
    WideInstall b(L"\u0417\u0430\u0445\u043E\u0434", &kEdited);
    const std::string cjkProfile = "[Machine07]\r\nController=V2C\r\nDevice=COM2\r\n";
    WideInstall c(L"\u5DE5\u5834", &cjkProfile);
    Child ca(a.Client(), L"");
    Child cb(b.Client(), L"");
    Child cc(c.Client(), L"");
    EXPECT_EQ(ca.Line(), kTwoMachinesSeen);
    EXPECT_EQ(cb.Line(), kEditedSeen);
    EXPECT_EQ(cc.Line(), "M07=V2C/2/2");
    CfgMapHeader h{};
    ASSERT_TRUE(PeekHeader(a.RegionName(), h)) << a.RegionName();
    EXPECT_EQ(h.DevCount, 2);
    ASSERT_TRUE(PeekHeader(b.RegionName(), h));
    EXPECT_EQ(h.DevCount, 1);
    ASSERT_TRUE(PeekHeader(c.RegionName(), h));
    EXPECT_EQ(h.DevCount, 1);
    EXPECT_EQ(ca.Release(), 0);
    EXPECT_EQ(cb.Release(), 0);
    EXPECT_EQ(cc.Release(), 0);
}

// One rule for "beside the library": the directory, its separator included, may have
// up to 249 characters; beyond, the library reads the Windows directory's profile into
// the common region.  A profile beside the library that cannot be opened is not there:
// the common region is loaded from the common profile, never from an unreadable file.
TEST(ProcessAttach, BesideTheLibraryIsOneRule)
{
    if (!UnderWine())
        GTEST_SKIP() << "changes the Windows directory: runs in a Wine prefix only";
    WindowsDirProfile common(&kEdited);
    for (size_t length : {247u, 248u, 249u, 250u}) {
        SCOPED_TRACE(length);
        // A short file name, so that the DLL's own path fits the system's 259
        // characters: the rule does not depend on it.
        WideDir dir(L"zavcfg-beside", length);
        ASSERT_EQ(dir.Path().size() + 1, length);
        ASSERT_TRUE(dir.Write(L"zavcfg.ini", kTwoMachines));
        ASSERT_TRUE(CopyFileW(WideOf(ProgramDir() + "zavcfg.dll").c_str(),
                              dir.File(L"z.dll").c_str(), FALSE));
        const HMODULE lib = LoadLibraryW(dir.File(L"z.dll").c_str());
        ASSERT_NE(lib, nullptr);
        auto getDevTbl = Api<int32_t(ZAVCFG_CALL *)(char *)>(lib, "zavGetDevTbl");
        char list[5 * 255 + 1] = {};
        EXPECT_EQ(getDevTbl(list), length <= 249 ? 2 : 1);
        EXPECT_STREQ(list, length <= 249 ? "M03" : "M05");
        std::string region = Utf8Of(dir.Path()) + "/MapFileCfg";
        std::replace(region.begin(), region.end(), '\\', '/');
        CfgMapHeader h{};
        EXPECT_EQ(PeekHeader(region, h), length <= 249);
        EXPECT_EQ(PeekHeader("MapFileCfg", h), length > 249);
        FreeLibrary(lib);
    }
    Install inst(kTwoMachines);
    const HANDLE locked = CreateFileA(inst.File("zavcfg.ini").c_str(), GENERIC_READ, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(locked, INVALID_HANDLE_VALUE);
    Child c(inst.Client());
    EXPECT_EQ(c.Line(), kEditedSeen);
    CfgMapHeader h{};
    ASSERT_TRUE(PeekHeader("MapFileCfg", h));
    EXPECT_EQ(h.DevCount, 1);
    EXPECT_FALSE(PeekHeader(inst.RegionName(), h));
    EXPECT_EQ(c.Release(), 0);
    CloseHandle(locked);
}

// --- exit and unload ---

// FreeLibrary lets go of everything, the API log file included: after 20 cycles the
// log can be deleted and holds 20 starts and 20 stops.
TEST(ProcessDetach, UnloadClosesTheApiLog)
{
    TempDir logs;
    Install inst(kTwoMachines + "[System]\r\nLogType=1\r\nLogDir=" + logs.Path() + "\r\n");
    for (int i = 0; i < 20; ++i) {
        const HMODULE lib = LoadLibraryA(inst.Dll().c_str());
        ASSERT_NE(lib, nullptr) << i;
        ASSERT_TRUE(FreeLibrary(lib));
    }
    EXPECT_EQ(GetModuleHandleA(inst.Dll().c_str()), nullptr);
    const std::string log = logs.Read("zavapi.log");
    size_t starts = 0, stops = 0;
    for (size_t at = 0; (at = log.find("start pid=", at)) != std::string::npos; ++at)
        ++starts;
    for (size_t at = 0; (at = log.find("stop pid=", at)) != std::string::npos; ++at)
        ++stops;
    EXPECT_EQ(starts, 20u);
    EXPECT_EQ(stops, 20u);
    EXPECT_TRUE(logs.Remove("zavapi.log")) << "the log is still open (" << GetLastError() << ")";
}

// A process that exits waits for nobody: another process holding the region's guard
// does not hold up its end, and its API log still gets its last line.
TEST(ProcessDetach, AnExitingProcessWaitsForNobody)
{
    TempDir logs;
    Install inst(kTwoMachines + "[System]\r\nLogType=1\r\nLogDir=" + logs.Path() + "\r\n");
    Child c(inst.Client());
    ASSERT_EQ(c.Line(), kTwoMachinesSeen);
    const HANDLE guard = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE,
                                    WideOf(inst.RegionName() + "|Guard").c_str());
    ASSERT_NE(guard, nullptr);
    ASSERT_EQ(WaitForSingleObject(guard, 10000), WAIT_OBJECT_0);
    // The detach of FreeLibrary would wait up to 30 s for the guard; the exit must not.
    EXPECT_EQ(c.Release(10000), 0) << "the exit waited for the guard";
    ReleaseMutex(guard);
    CloseHandle(guard);
    const std::string log = logs.Read("zavapi.log");
    EXPECT_NE(log.find("stop pid="), std::string::npos) << log;
}

// --- messages ---

TEST(ProcessAttach, AProcessThatShowsNoMessageNeverLoadsUser32)
{
    Install inst(kTwoMachines);
    Child c(inst.Client(), "user32");
    EXPECT_EQ(c.Line(), "user32=0");
    EXPECT_EQ(c.Release(), 0);
}

// --- the API log directory ---

// A directory that cannot be written is no log directory: the library's own is kept,
// as on Linux.
TEST(ProcessAttach, AnUnwritableLogDirectoryIsRefused)
{
    if (!UnderWine())
        GTEST_SKIP() << "the unwritable directory is the host's /proc, seen under Wine only";
    Install inst(kTwoMachines + "[System]\r\nLogType=1\r\nLogDir=Z:\\proc\r\n");
    Loaded lib(inst.Dll());
    ASSERT_NE(lib.Handle(), nullptr);
    auto getDir = Api<int32_t(ZAVCFG_CALL *)(char *)>(lib.Handle(), "zavGetApiLogDirInfo");
    auto setDir = Api<int32_t(ZAVCFG_CALL *)(const char *)>(lib.Handle(), "zavSetApiLogDirInfo");
    ASSERT_TRUE(getDir != nullptr && setDir != nullptr);
    char dir[261] = {};
    EXPECT_EQ(getDir(dir), 1);
    EXPECT_EQ(Lower(dir), Lower(inst.Path() + "\\"));
    EXPECT_EQ(setDir("Z:\\proc"), 0);
    EXPECT_EQ(getDir(dir), 1);
    EXPECT_EQ(Lower(dir), Lower(inst.Path() + "\\"));
}

// Under the ANSI code page 932 the stored log directory keeps its double-byte
// characters: it names the directory given, and the log is written there.
TEST(CodePage932, TheLogDirectoryKeepsDoubleByteCharacters)
{
    const char *want = std::getenv("ZAVCFG_TEST_ACP");
    if (want != nullptr) {
        ASSERT_EQ(GetACP(), static_cast<UINT>(std::atoi(want)));
    }
    if (GetACP() != 932)
        GTEST_SKIP() << "needs the ANSI code page 932 (the test process_cp932 runs it so)";
    TempDir logs;
    // U+30A2 U+30BA: 0x83 0x41 0x83 0x59, trail bytes that are 'A' and 'Y'.
    const std::string dir = logs.Path() + "\\\x83\x41\x83\x59";
    ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr)) << dir << " " << GetLastError();
    Install inst(kTwoMachines + "[System]\r\nLogType=1\r\nLogDir=" + dir + "\r\n");
    {
        Loaded lib(inst.Dll());
        ASSERT_NE(lib.Handle(), nullptr);
        auto getDir = Api<int32_t(ZAVCFG_CALL *)(char *)>(lib.Handle(), "zavGetApiLogDirInfo");
        ASSERT_NE(getDir, nullptr);
        char stored[261] = {};
        EXPECT_EQ(getDir(stored), 1);
        EXPECT_EQ(GetFileAttributesA(stored) & FILE_ATTRIBUTE_DIRECTORY,
                  static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY))
            << "the stored directory names the directory given";
        EXPECT_NE(std::string(stored).find("\x83\x41\x83\x59"), std::string::npos) << stored;
    }
    const std::string log = ReadFileText(dir + "\\zavapi.log");
    EXPECT_EQ(log.rfind("start pid=", 0), 0u) << "the API log is written there";
    DeleteFileA((dir + "\\zavapi.log").c_str());
    RemoveDirectoryA(dir.c_str());
}

TEST(ProcessAttach, TheProfileBesideTheLibraryIsReadAtCallTime)
{
    Install inst(kTwoMachines);
    Loaded lib(inst.Dll());
    ASSERT_NE(lib.Handle(), nullptr);
    auto configData =
        Api<int32_t(ZAVCFG_CALL *)(int32_t, char *, char *)>(lib.Handle(), "zavGetConfigData");
    ASSERT_NE(configData, nullptr);
    char controller[40] = {}, device[40] = {};
    EXPECT_EQ(configData(3, controller, device), 1);
    EXPECT_STREQ(controller, "WQ");
    EXPECT_STREQ(device, "ISA3");
    ASSERT_TRUE(inst.WriteProfile(kEdited + "; a longer file\n"));
    EXPECT_EQ(configData(3, controller, device), 0);
    EXPECT_EQ(configData(5, controller, device), 1);
    EXPECT_STREQ(controller, "QTRA");
    EXPECT_STREQ(device, "PCI2");
}

TEST(ProcessAttach, TheApiLogIsWrittenWhereTheProfileSays)
{
    TempDir logs;
    std::string logDir = logs.Path();
    std::replace(logDir.begin(), logDir.end(), '\\', '/'); // the library's path form is '\'
    Install inst(kTwoMachines + "[System]\r\nLogType=1\r\nLogDir=" + logDir + "\r\n");
    Child c(inst.Client());
    ASSERT_EQ(c.Line(), kTwoMachinesSeen);
    const std::string log = logs.Read("zavapi.log");
    EXPECT_EQ(log.rfind("start pid=", 0), 0u) << log;
    EXPECT_NE(log.find("\r\n"), std::string::npos) << log;
    EXPECT_EQ(c.Release(), 0);
}

// --- the profile file check ---

// Runs CfgFileExist in the library loaded from `inst`, with its messages captured.
int32_t FileExist(const Install &inst)
{
    Loaded lib(inst.Dll());
    if (lib.Handle() == nullptr || !CaptureMessages(lib.Handle()))
        return -1;
    CapturedMessages().clear();
    auto check = Api<int32_t(ZAVCFG_CALL *)()>(lib.Handle(), "CfgFileExist");
    return check != nullptr ? check() : -1;
}

TEST(CfgFileExist, ProfileBesideTheLibrary)
{
    Install inst(kTwoMachines);
    EXPECT_EQ(FileExist(inst), 1);
    EXPECT_TRUE(CapturedMessages().empty());
}

TEST(CfgFileExist, ProfileOnlyInTheWindowsDirectory)
{
    if (!UnderWine())
        GTEST_SKIP() << "changes the Windows directory: runs in a Wine prefix only";
    WindowsDirProfile common(&kEdited);
    Install inst("", false);
    EXPECT_EQ(FileExist(inst), 1);
    EXPECT_TRUE(CapturedMessages().empty());
}

TEST(CfgFileExist, NoProfileTellsTheUser)
{
    if (!UnderWine())
        GTEST_SKIP() << "changes the Windows directory: runs in a Wine prefix only";
    WindowsDirProfile none(nullptr);
    Install inst("", false);
    EXPECT_EQ(FileExist(inst), 0);
    ASSERT_EQ(CapturedMessages().size(), 1u);
    const CapturedMessage &m = CapturedMessages()[0];
    EXPECT_EQ(m.Text, "System configuration file (" + WindowsDir() + "\\zavcfg.ini) not found.");
    EXPECT_EQ(m.Caption, "ZAVCFG.DLL");
    EXPECT_EQ(m.Style, static_cast<UINT>(MB_ICONSTOP));
    EXPECT_EQ(m.Owner, nullptr);
}

TEST(CfgFileExist, AProfileThatCannotBeOpenedIsNotFound)
{
    if (!UnderWine())
        GTEST_SKIP() << "changes the Windows directory: runs in a Wine prefix only";
    WindowsDirProfile none(nullptr);
    Install inst(kTwoMachines);
    // Held open by someone who shares it with nobody.
    const HANDLE locked = CreateFileA(inst.File("zavcfg.ini").c_str(), GENERIC_READ, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(locked, INVALID_HANDLE_VALUE);
    EXPECT_EQ(FileExist(inst), 0);
    EXPECT_EQ(CapturedMessages().size(), 1u);
    CloseHandle(locked);
    EXPECT_EQ(FileExist(inst), 1);
}

// --- the shipped DLL ---

TEST(ZavcfgDll, ExportsExactlyItsInterface)
{
    const PeFile dll(ProgramDir() + "zavcfg.dll");
    ASSERT_TRUE(dll.Valid());
    // The DLL has the width of this build, as the programs that load it have.
    constexpr bool k64 = sizeof(void *) == 8;
    EXPECT_EQ(dll.FileHeader().Machine, k64 ? IMAGE_FILE_MACHINE_AMD64 : IMAGE_FILE_MACHINE_I386);
    EXPECT_EQ(dll.Pe32Plus(), k64);
    EXPECT_NE(dll.FileHeader().Characteristics & IMAGE_FILE_DLL, 0);
    const std::vector<std::string> exported = dll.ExportNames();
    const std::set<std::string> names(exported.begin(), exported.end());
    EXPECT_EQ(names.size(), exported.size()) << "a name exported twice";
    EXPECT_EQ(names, std::set<std::string>(std::begin(kApiNames), std::end(kApiNames)));
}

TEST(ZavcfgDll, ImportsOnlyWindowsOwnLibraries)
{
    const PeFile dll(ProgramDir() + "zavcfg.dll");
    ASSERT_TRUE(dll.Valid());
    std::set<std::string> imported;
    for (const std::string &name : dll.ImportDlls())
        imported.insert(Lower(name));
    // USER32 is loaded at the first message only.
    EXPECT_EQ(imported, (std::set<std::string>{"advapi32.dll", "kernel32.dll", "msvcrt.dll"}));
}

TEST(ZavcfgDll, FindsThePlainNamesOnly)
{
    Install inst(kTwoMachines);
    Loaded lib(inst.Dll());
    ASSERT_NE(lib.Handle(), nullptr);
    for (const char *name : kApiNames)
        EXPECT_NE(GetProcAddress(lib.Handle(), name), nullptr) << name;
    EXPECT_EQ(GetProcAddress(lib.Handle(), "zavGetDevTbl@4"), nullptr);
    EXPECT_EQ(GetProcAddress(lib.Handle(), "_zavGetDevTbl@4"), nullptr);
    EXPECT_EQ(GetProcAddress(lib.Handle(), "DllMain"), nullptr);
}

// The helper: creates the region as its loader, leaves it half written (rubbish, and
// a header that counts the full tables but is not ready) and holds it, unfinished.
int HoldLoader(const char *name, const char *event)
{
    uint32_t flags = 0;
    void *view = ZwMapCreate(name, CFGMAP_SIZE, 0, &flags);
    if (view == nullptr)
        return 2;
    if ((flags & ZW_MAP_EXISTED) != 0)
        return 3;
    std::memset(view, 0xA5, CFGMAP_SIZE);
    const CfgMapHeader half{DEVTBL_MAX, HOSTSTBL_MAX, 0};
    std::memcpy(view, &half, sizeof half);
    const HANDLE up = OpenEventA(EVENT_MODIFY_STATE, FALSE, event);
    if (up == nullptr || !SetEvent(up))
        return 4;
    Sleep(INFINITE);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--hold-loader") == 0)
        return HoldLoader(argv[2], argv[3]);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
