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
    // An object of another kind under the region's name: the region cannot be had,
    // the attach fails and the system does not load the library.
    Install inst(kTwoMachines);
    const HANDLE squatter = CreateEventA(nullptr, TRUE, FALSE, inst.RegionName().c_str());
    ASSERT_NE(squatter, nullptr);
    {
        Loaded lib(inst.Dll());
        EXPECT_EQ(lib.Handle(), nullptr);
        EXPECT_EQ(lib.Error(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
        EXPECT_EQ(GetModuleHandleA(inst.Dll().c_str()), nullptr);
    }
    Child refused(inst.Client());
    EXPECT_EQ(refused.ExitCode(60000), kStatusDllInitFailed);
    CloseHandle(squatter);

    Loaded lib(inst.Dll());
    ASSERT_NE(lib.Handle(), nullptr);
    auto getDevTbl = Api<int32_t(ZAVCFG_CALL *)(char *)>(lib.Handle(), "zavGetDevTbl");
    ASSERT_NE(getDevTbl, nullptr);
    char list[5 * 255 + 1] = {};
    EXPECT_EQ(getDevTbl(list), 2);
    EXPECT_STREQ(list, "M03");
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
    EXPECT_EQ(imported, (std::set<std::string>{"kernel32.dll", "msvcrt.dll", "user32.dll"}));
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
