// The Win32 platform layer on its own: named regions and their loader, the private
// region, the lock, the clock, module and directories, files, memory blocks, the
// message, paths, profile reads, the API log and the language.
//
// This program is also a helper process of its own:
//   zavcfg_platform_tests --loader NAME FINISH EVENT
//       creates the region NAME as its loader, finishes the load when FINISH is 1,
//       sets the event EVENT and sleeps until it is killed;
//   zavcfg_platform_tests --race NAME START READY DONE
//       waits for the event START, creates or opens the region NAME, releases the
//       semaphore READY, waits for the event DONE and exits with 1 when the region
//       existed, 0 when it created it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <aclapi.h>

#include "platform/zw.h"
#include "process/win32/harness.h"

namespace
{

// The size is no multiple of 4096: 73 whole pages make 299008 bytes, so the last 1172 bytes lie in
// a 74th page. A check of byte kSize - 1 therefore shows that a view reaches into that last,
// partly used page.
constexpr uint32_t kSize = 300180;

// Gives a name in the form of a path with forward slashes, since a backslash would be read as a
// namespace separator and the name refused. Each test calls this once per region and keeps the
// string, because every opener has to pass exactly the same name to meet in the same region.
std::string RegionName(const std::string &what)
{
    return "C:/zavcfg-test/" + Unique(what) + "/MapFileCfg";
}

// Runs `f` in a thread of its own (a Windows mutex belongs to a thread) and waits.
template <typename F>
auto InThread(F f)
{
    // The result is value-initialised first and assigned in the thread, so f must return something
    // default-constructible and not void. The join comes before the return, which is what lets
    // callers capture their locals by reference. Callers report failure through the returned
    // value, as gtest's ASSERT macros need a function that returns void.
    decltype(f()) result{};
    std::thread t([&] { result = f(); });
    t.join();
    return result;
}

// Starts this same program again with helper arguments, which main looks at before it sets up
// gtest. It relies on the program's file name, so renaming the test executable means changing it
// here and in the race test.
Child SelfChild(const std::string &args)
{
    return Child(ProgramDir() + "zavcfg_platform_tests.exe", args);
}

// --- named regions ---

TEST(Win32Region, CreateOpenAndLetGo)
{
    // Follows one name through its life: created zero-filled, opened a second time as another view
    // of the same memory, kept alive by whichever view remains, and created anew once the last
    // view is released.
    const std::string name = RegionName("lifetime");
    // The high bits start set and the low ones clear, so the two checks after the call tell apart
    // a call that reports only its own bit from one that overwrites the whole word.
    uint32_t flags = 0xFFFF0000u;
    auto *first = static_cast<unsigned char *>(ZwMapCreate(name.c_str(), kSize, 0, &flags));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(flags & ZW_MAP_EXISTED, 0u);
    EXPECT_EQ(flags & 0xFFFF0000u, 0xFFFF0000u); // other bits untouched
    // One byte in each 4096-byte step is enough to touch every page of the view, 74 reads in place
    // of 300180.
    for (uint32_t i = 0; i < kSize; i += 4096)
        ASSERT_EQ(first[i], 0);
    std::memset(first, 0xAB, kSize);

    flags = 0;
    auto *second = static_cast<unsigned char *>(ZwMapCreate(name.c_str(), kSize, 0, &flags));
    ASSERT_NE(second, nullptr);
    EXPECT_NE(flags & ZW_MAP_EXISTED, 0u);
    EXPECT_NE(second, first); // a view of its own
    EXPECT_EQ(second[kSize - 1], 0xAB);

    // The first view, the creator's, goes while the second stays. The third call must still report
    // an existing region, so the region's life depends on whether anyone holds it and not on who
    // made it.
    ZwMapRelease(first);
    flags = 0;
    auto *third = static_cast<unsigned char *>(ZwMapCreate(name.c_str(), kSize, 0, &flags));
    ASSERT_NE(third, nullptr);
    EXPECT_NE(flags & ZW_MAP_EXISTED, 0u); // second still holds it
    ZwMapRelease(second);
    ZwMapRelease(third);

    // Nobody holds the name now. The last byte was 0xAB in the earlier region, so reading 0 there
    // shows that this memory is new and not the old content found again.
    flags = 0;
    auto *fresh = static_cast<unsigned char *>(ZwMapCreate(name.c_str(), kSize, 0, &flags));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(flags & ZW_MAP_EXISTED, 0u);
    EXPECT_EQ(fresh[kSize - 1], 0);
    ZwMapRelease(fresh);
}

TEST(Win32Region, NamesAreDistinctAndCaseSensitive)
{
    // The names differ from the base by one more character at the end, by the case of the first
    // letter, by the Local prefix, whose backslash is a valid namespace separator, and by sheer
    // length: 3 + 240 + 11 = 254 characters.
    const std::string base = RegionName("names");
    std::string upper = base;
    upper[0] = 'c';
    const std::string names[] = {base, base + "x", upper, "Local\\" + Unique("zavcfg-local"),
                                 "C:/" + std::string(240, 'a') + "/MapFileCfg"};
    void *views[std::size(names)];
    for (size_t i = 0; i < std::size(names); ++i) {
        uint32_t flags = 0;
        views[i] = ZwMapCreate(names[i].c_str(), kSize, 0, &flags);
        ASSERT_NE(views[i], nullptr) << names[i];
        EXPECT_EQ(flags & ZW_MAP_EXISTED, 0u) << names[i];
        // Each view gets its own number as a stamp, and the stamps are read only after every
        // region has been made. If names 0 and 2 shared memory, view 0 would read 3 in place of 1.
        std::memset(views[i], static_cast<int>(i + 1), 16);
    }
    for (size_t i = 0; i < std::size(names); ++i)
        EXPECT_EQ(static_cast<unsigned char *>(views[i])[0], i + 1) << names[i];
    for (void *v : views)
        ZwMapRelease(v);
}

// Names as long as the library forms them (259 characters): the loader mutexes of two
// that differ only at their end are two mutexes.
TEST(Win32Region, LongNamesHaveLoadersOfTheirOwn)
{
    // The padding fills the name up to 258 characters and the last letter makes it 259, whatever
    // length the unique part has. So a and b agree in everything but their final character, and a
    // name cut short anywhere would make them equal.
    const std::string stem = "C:/" + Unique("long") + "/";
    const std::string a = stem + std::string(259 - stem.size() - 1, 'x') + "a";
    const std::string b = stem + std::string(259 - stem.size() - 1, 'x') + "b";
    ASSERT_EQ(a.size(), 259u);
    // Both events are manual-reset and start unsignalled. The first tells this thread that viewA
    // has been assigned, so it must not be read before that wait succeeds; the second holds the
    // other thread in its role as loader.
    const HANDLE loaded = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const HANDLE finish = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    void *viewA = nullptr;
    // A thread that is the loader of a and stays at work until told.
    std::thread loaderA([&] {
        uint32_t f = 0;
        viewA = ZwMapCreate(a.c_str(), kSize, 0, &f);
        SetEvent(loaded);
        WaitForSingleObject(finish, 60000);
        // The load is finished by the thread that created the region, because the loader's mutex
        // belongs to that thread. Calling this from the main thread would not release it.
        ZwMapLoadDone(viewA);
    });
    ASSERT_EQ(WaitForSingleObject(loaded, 60000), WAIT_OBJECT_0);
    ASSERT_NE(viewA, nullptr);
    // The loader of a stays at work for the whole time b is created. If both names led to the same
    // loader mutex, creating b would have to wait, and the limit of two seconds would show it. The
    // unsigned difference stays right when the tick counter wraps.
    const DWORD start = GetTickCount();
    uint32_t flags = 0;
    void *viewB = ZwMapCreate(b.c_str(), kSize, 0, &flags);
    EXPECT_LT(GetTickCount() - start, 2000u) << "b waited for the loader of a";
    ASSERT_NE(viewB, nullptr);
    EXPECT_EQ(flags & ZW_MAP_EXISTED, 0u);
    // The question is asked from another thread, since the thread that loads b would be asking
    // about itself. The answer 0 means that b's loader is known to be at work, and the view is
    // handed back only in that case.
    void *otherB = InThread([&] {
        uint32_t f = 0;
        void *v = ZwMapCreate(b.c_str(), kSize, 0, &f);
        return v != nullptr && ZwMapLoaderGone(v) == 0 ? v : nullptr;
    });
    EXPECT_NE(otherB, nullptr);
    ZwMapLoadDone(viewB);
    SetEvent(finish);
    loaderA.join();
    ZwMapRelease(otherB);
    ZwMapRelease(viewB);
    ZwMapRelease(viewA);
    CloseHandle(loaded);
    CloseHandle(finish);
    // One character more is more than a named object takes.
    EXPECT_EQ(ZwMapCreate((a + "c").c_str(), kSize, 0, &flags), nullptr);
}

TEST(Win32Region, NamesThatCannotBeHad)
{
    uint32_t flags = 0;
    // '\' separates the object namespace: a path with backslashes names no object.
    EXPECT_EQ(ZwMapCreate("C:\\A\\B\\MapFileCfg", kSize, 0, &flags), nullptr);
    // An empty name is an error and not a request for a private region; a null name is what asks
    // for that.
    EXPECT_EQ(ZwMapCreate("", kSize, 0, &flags), nullptr);
    // The bytes FF and FE occur in no valid UTF-8 text, so the name has no wide form and is
    // refused instead of being changed into some other name.
    EXPECT_EQ(ZwMapCreate("C:/\xFF\xFE/MapFileCfg", kSize, 0, &flags), nullptr) << "no UTF-8";
}

// Names are UTF-8 and become the objects' wide names: directories that the ANSI code
// page cannot hold keep every character, so two of them are two regions.
TEST(Win32Region, NamesKeepEveryCharacter)
{
    // The directory parts of a and b differ in one character, the bytes D0 B2 against D1 85. A
    // conversion that put the same replacement character for each unknown letter would lose that
    // difference.
    const std::string a =
        "C:/" + Unique("u") + "/\xD0\x97\xD0\xB0\xD0\xB2\xD0\xBE\xD0\xB4/MapFileCfg";
    const std::string b =
        "C:/" + Unique("u") + "/\xD0\x97\xD0\xB0\xD1\x85\xD0\xBE\xD0\xB4/MapFileCfg";
    const std::string c = "C:/" + Unique("u") + "/\xE5\xB7\xA5\xE5\xA0\xB4/MapFileCfg";
    for (const std::string &name : {a, b, c}) {
        uint32_t flags = 0;
        void *view = ZwMapCreate(name.c_str(), kSize, 0, &flags);
        ASSERT_NE(view, nullptr) << name;
        EXPECT_EQ(flags & ZW_MAP_EXISTED, 0u) << name;
        // The object is looked up with the system's own call under the wide name the test has
        // worked out. A region made under a converted or shortened name would work through
        // ZwMapCreate but would not be found here.
        const HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, WideOf(name).c_str());
        EXPECT_NE(mapping, nullptr) << "the object has the exact wide name";
        if (mapping != nullptr)
            CloseHandle(mapping);
        ZwMapRelease(view);
    }
}

// What another user's process could leave under a region's names.  The region is never
// taken from it and never refused: the user's own region "<name>|<SID>" is used, which
// every process of the user shares; when that is taken as well, a private region.
TEST(Win32Region, ObjectsThatAreNotOursAreNeverUsed)
{
    // One object planted before the region is asked for. Mapping is looked at first and Mutex
    // second; when both are false an event is made. Events, mutexes and mappings share one
    // namespace, so an event under the region's name is enough to keep a mapping from being
    // created there.
    struct Squat {
        const char *What;
        const wchar_t *Suffix; // appended to the name; L"" for the mapping itself
        bool Mapping;          // a mapping (else an event or a mutex, see Mutex)
        bool Mutex;
        // The security descriptor as SDDL text. O:SY makes SYSTEM the owner, WD grants access to
        // everyone, and SY in the access list grants it to SYSTEM. The event's text names no
        // owner, so only its kind is wrong.
        const wchar_t *Sddl;
    };
    const Squat squats[] = {
        {"an event of another kind", L"", false, false, L"D:(A;;GA;;;WD)"},
        {"a mapping another user owns", L"", true, false, L"O:SYD:(A;;GA;;;WD)"},
        {"a guard only SYSTEM may open", L"|Guard", false, true, L"O:SYD:P(A;;GA;;;SY)"},
        {"a guard another user owns", L"|Guard", false, true, L"O:SYD:(A;;GA;;;WD)"},
        {"a loader another user owns", L"|Loader", false, true, L"O:SYD:(A;;GA;;;WD)"},
    };
    for (const Squat &q : squats) {
        SCOPED_TRACE(q.What);
        const std::string name = RegionName("squatted");
        const std::wstring object = WideOf(name) + q.Suffix;
        Descriptor sd(q.Sddl);
        ASSERT_TRUE(sd.Valid());
        HANDLE squatter = nullptr;
        unsigned char *planted = nullptr;
        if (q.Mapping) {
            squatter = CreateFileMappingW(INVALID_HANDLE_VALUE, sd.Attributes(), PAGE_READWRITE, 0,
                                          kSize, object.c_str());
            ASSERT_NE(squatter, nullptr);
            planted =
                static_cast<unsigned char *>(MapViewOfFile(squatter, FILE_MAP_WRITE, 0, 0, 0));
            ASSERT_NE(planted, nullptr);
            // The pattern serves two checks later on: the view the library returns must not show
            // it, and after the library has written 0x11 to its own region the planted memory must
            // still hold it.
            std::memset(planted, 0x77, 64);
        } else if (q.Mutex) {
            squatter = CreateMutexW(sd.Attributes(), FALSE, object.c_str());
        } else {
            squatter = CreateEventW(sd.Attributes(), TRUE, FALSE, object.c_str());
        }
        ASSERT_NE(squatter, nullptr);

        // The flag starts set, so the call has to clear it. Had it started at 0, a call that left
        // the flag alone would pass as well.
        uint32_t flags = ZW_MAP_EXISTED;
        auto *view = static_cast<unsigned char *>(ZwMapCreate(name.c_str(), kSize, 0, &flags));
        ASSERT_NE(view, nullptr) << "another user's objects never make the region fail";
        EXPECT_EQ(flags & ZW_MAP_EXISTED, 0u);
        EXPECT_EQ(view[0], 0) << "nothing of the squatter's";
        view[0] = 0x11;
        // Every process of the user shares the region of its own.
        void *other = InThread([&] {
            uint32_t f = 0;
            auto *v = static_cast<unsigned char *>(ZwMapCreate(name.c_str(), kSize, 0, &f));
            return v != nullptr && (f & ZW_MAP_EXISTED) != 0 && v[0] == 0x11 ? v : nullptr;
        });
        EXPECT_NE(other, nullptr);
        // Opening the mapping under the name with the user's SID shows which region was used.
        // Without this check a private region could not be told from the user's own by its content
        // alone; the view from the other thread shows that it is shared.
        const std::wstring own = WideOf(name) + L"|" + UserSid();
        const HANDLE ownMapping = OpenFileMappingW(FILE_MAP_READ, FALSE, own.c_str());
        EXPECT_NE(ownMapping, nullptr) << "the user's region has the user's name";
        if (ownMapping != nullptr)
            CloseHandle(ownMapping);
        ZwMapRelease(other);
        ZwMapRelease(view);
        if (planted != nullptr) {
            EXPECT_EQ(planted[0], 0x77);
            UnmapViewOfFile(planted);
        }
        // The planted object is held until both views have been released, so the name stays taken
        // for every call made in this round.
        CloseHandle(squatter);
    }
}

// Both guards, that of the plain name and that of the user's name, can be opened by SYSTEM only.
// With neither region to be had, each call falls back to memory of its own, so two calls with the
// same name do not see each other's writes.
TEST(Win32Region, WhenTheUsersRegionIsTakenTooTheRegionIsPrivate)
{
    const std::string name = RegionName("squatted-twice");
    Descriptor sd(L"O:SYD:P(A;;GA;;;SY)");
    ASSERT_TRUE(sd.Valid());
    const HANDLE first = CreateMutexW(sd.Attributes(), FALSE, (WideOf(name) + L"|Guard").c_str());
    const HANDLE second =
        CreateMutexW(sd.Attributes(), FALSE, (WideOf(name) + L"|" + UserSid() + L"|Guard").c_str());
    ASSERT_TRUE(first != nullptr && second != nullptr);
    uint32_t flags = 0;
    auto *a = static_cast<unsigned char *>(ZwMapCreate(name.c_str(), kSize, 0, &flags));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(flags & ZW_MAP_EXISTED, 0u);
    a[0] = 1;
    auto *b = static_cast<unsigned char *>(ZwMapCreate(name.c_str(), kSize, 0, &flags));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(flags & ZW_MAP_EXISTED, 0u);
    EXPECT_EQ(b[0], 0) << "each view is a region of its own";
    // A private region has no other process that could be loading it, so there is nobody to take
    // over from and the answer is 0.
    EXPECT_EQ(ZwMapLoaderGone(b), 0);
    ZwMapRelease(a);
    ZwMapRelease(b);
    CloseHandle(first);
    CloseHandle(second);
}

// The objects the layer makes are the user's own, open to the user only.
TEST(Win32Region, ObjectsAreOwnedByTheUserAndOpenToTheUserOnly)
{
    const std::string name = RegionName("owned");
    uint32_t flags = 0;
    void *view = ZwMapCreate(name.c_str(), kSize, 0, &flags);
    ASSERT_NE(view, nullptr);
    for (const std::wstring &object : {WideOf(name), WideOf(name) + L"|Guard"}) {
        // The last letter selects the kind of object to open: the guard's name ends in d, the
        // region's in g. A further object added to this list needs a name that keeps the test
        // true. READ_CONTROL is the right needed to read the owner and the access list.
        const HANDLE h = object.back() == L'd'
                             ? OpenMutexW(READ_CONTROL, FALSE, object.c_str())
                             : OpenFileMappingW(READ_CONTROL, FALSE, object.c_str());
        ASSERT_NE(h, nullptr);
        PSECURITY_DESCRIPTOR sd = nullptr;
        ASSERT_EQ(GetSecurityInfo(h, SE_KERNEL_OBJECT,
                                  OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, nullptr, nullptr, &sd),
                  static_cast<DWORD>(ERROR_SUCCESS));
        LPWSTR text = nullptr;
        ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
            sd, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text,
            nullptr));
        // The text is copied before its buffer is freed. Both it and the descriptor were allocated
        // by the system for the caller and have to be returned with LocalFree.
        const std::wstring got = text;
        LocalFree(text);
        LocalFree(sd);
        CloseHandle(h);
        // The owner comes first in the text, so the comparison takes two characters for the O: and
        // then the length of the SID. After it, D:P means an access list that inherits nothing,
        // and its first entry must be one that allows.
        EXPECT_EQ(got.substr(0, 2 + UserSid().size()), L"O:" + UserSid());
        EXPECT_NE(got.find(L"D:P(A;;"), std::wstring::npos);
        EXPECT_EQ(got.find(L";;;WD)"), std::wstring::npos) << "not open to everyone";
    }
    ZwMapRelease(view);
}

TEST(Win32Region, ARegionSmallerThanAskedGivesNoView)
{
    const std::string name = RegionName("small");
    uint32_t flags = 0;
    // The region is one page long and the next call asks for kSize bytes. A view that covered only
    // part of that would let the caller run past its end, so the call has to give nothing, even
    // though the name and the owner are right.
    void *small = ZwMapCreate(name.c_str(), 4096, 0, &flags);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(ZwMapCreate(name.c_str(), kSize, 0, &flags), nullptr);
    ZwMapRelease(small);
}

TEST(Win32Region, PrivateRegionsAreZeroFilledAndSeparate)
{
    uint32_t flags = 0x100;
    // A null name asks for memory without any shared name. Two such calls must give separate
    // memory, which the write to a followed by the read of b shows.
    auto *a = static_cast<unsigned char *>(ZwMapCreate(nullptr, kSize, 0, &flags));
    auto *b = static_cast<unsigned char *>(ZwMapCreate(nullptr, kSize, 0, &flags));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a[kSize - 1], 0);
    a[0] = 1;
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(ZwMapLoaderGone(a), 0);
    ZwMapLoadDone(a); // nothing to finish
    ZwMapRelease(a);
    ZwMapRelease(b);
    ZwMapRelease(nullptr);
    // The address of a local variable belongs to no region. Releasing it, like releasing null, has
    // to come back without touching anything.
    int notAView = 0;
    ZwMapRelease(&notAView);
}

TEST(Win32Region, ExactlyOneOfManyProcessesCreatesTheRegion)
{
    const std::string name = RegionName("race");
    // The three objects are made by name before any child is started, because the children only
    // open them and give up with exit code 2 when one is missing.
    const std::string start = Unique("zavcfg-start"), ready = Unique("zavcfg-ready"),
                      done = Unique("zavcfg-done");
    const HANDLE go = CreateEventA(nullptr, TRUE, FALSE, start.c_str());
    const HANDLE count = CreateSemaphoreA(nullptr, 0, 64, ready.c_str());
    const HANDLE finish = CreateEventA(nullptr, TRUE, FALSE, done.c_str());
    ASSERT_TRUE(go != nullptr && count != nullptr && finish != nullptr);
    constexpr int kProcesses = 6;
    std::vector<std::unique_ptr<Child>> racers;
    for (int i = 0; i < kProcesses; ++i) {
        racers.push_back(
            std::make_unique<Child>(ProgramDir() + "zavcfg_platform_tests.exe",
                                    "--race \"" + name + "\" " + start + " " + ready + " " + done));
        ASSERT_TRUE(racers.back()->Started());
    }
    // The event is manual-reset, so a single signal frees every child that waits and also lets
    // through one that arrives late. That makes their calls to create the region fall as close
    // together as possible.
    SetEvent(go);
    // One count is taken for each child, and a child gives its count only once it has its view.
    // When the loop ends, all six hold the region.
    for (int i = 0; i < kProcesses; ++i)
        ASSERT_EQ(WaitForSingleObject(count, 60000), WAIT_OBJECT_0);
    // This must not come earlier. A creator that let go before the others had opened the region
    // could let it disappear, and the next child would then rightly create it again, giving two
    // creators.
    SetEvent(finish); // all of them hold the region now
    int creators = 0;
    for (auto &r : racers) {
        const long code = r->ExitCode(60000);
        ASSERT_TRUE(code == 0 || code == 1) << code;
        // A child ends with 0 when it made the region and with 1 when it found it there. Codes
        // from 2 up stand for failures in the child and have been caught by the assertion before.
        creators += code == 0 ? 1 : 0;
    }
    EXPECT_EQ(creators, 1);
    CloseHandle(go);
    CloseHandle(count);
    CloseHandle(finish);
}

// --- the loader of a named region ---

TEST(Win32Loader, TheCreatorIsTheLoaderUntilItIsDone)
{
    // Walks through the normal case. While the creator loads, a second thread learns that the
    // loader is at work; once the load is finished, every later question gets 0 as well, so 0
    // means only that the caller has nothing to take over.
    const std::string name = RegionName("creator");
    uint32_t flags = 0;
    void *mine = ZwMapCreate(name.c_str(), kSize, 0, &flags);
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(ZwMapLoaderGone(mine), 0); // it asks about itself: no
    // Another thread's view: the loader is at work.
    void *other = InThread([&] {
        uint32_t f = 0;
        void *v = ZwMapCreate(name.c_str(), kSize, 0, &f);
        return (f & ZW_MAP_EXISTED) != 0 && ZwMapLoaderGone(v) == 0 ? v : nullptr;
    });
    ASSERT_NE(other, nullptr);
    ZwMapLoadDone(mine);
    // Done: nobody takes over, neither a thread of its own nor this one.
    EXPECT_EQ(InThread([&] { return ZwMapLoaderGone(other); }), 0);
    EXPECT_EQ(ZwMapLoaderGone(other), 0);
    EXPECT_EQ(ZwMapLoaderGone(mine), 0);
    ZwMapRelease(other);
    ZwMapRelease(mine);
}

// A loader in another process that is killed before (or after) it finished.
void KillTheLoader(bool finished)
{
    // The flag selects the name, the argument passed to the child and the ending that is expected.
    // This is a function returning void because the ASSERT macros leave it with a plain return.
    const std::string name = RegionName(finished ? "finished" : "died");
    const std::string event = Unique("zavcfg-up");
    const HANDLE up = CreateEventA(nullptr, TRUE, FALSE, event.c_str());
    ASSERT_NE(up, nullptr);
    Child loader = SelfChild("--loader \"" + name + "\" " + (finished ? "1 " : "0 ") + event);
    ASSERT_TRUE(loader.Started());
    // The child signals after it has written its mark and, if asked to, finished the load. Opening
    // the region before this wait could make this process the creator and reverse the roles.
    ASSERT_EQ(WaitForSingleObject(up, 60000), WAIT_OBJECT_0);
    CloseHandle(up);

    uint32_t flags = 0;
    auto *view = static_cast<unsigned char *>(ZwMapCreate(name.c_str(), kSize, 0, &flags));
    ASSERT_NE(view, nullptr);
    EXPECT_NE(flags & ZW_MAP_EXISTED, 0u);
    EXPECT_EQ(view[0], 0x5A); // the loader's mark
    // The child is asleep and has not been killed yet, so both cases give 0 here: the load is
    // either still going on or done. This process already holds a view, which keeps the region
    // alive when the child goes.
    EXPECT_EQ(ZwMapLoaderGone(view), 0) << "the loader lives";
    loader.Kill();

    // The load was complete before the process ended, so its death changes nothing and nobody is
    // asked to load again.
    if (finished) {
        EXPECT_EQ(ZwMapLoaderGone(view), 0);
        ZwMapRelease(view);
        return;
    }
    // The answer 1 does more than report: it makes the calling thread the new loader. That is why
    // the same question gives 0 right after it, and why ZwMapLoadDone has to be called from this
    // thread further down.
    EXPECT_EQ(ZwMapLoaderGone(view), 1);
    EXPECT_EQ(ZwMapLoaderGone(view), 0) << "once";
    // Every other waiter keeps waiting for the new loader, then finds it done.
    void *other = InThread([&] {
        uint32_t f = 0;
        void *v = ZwMapCreate(name.c_str(), kSize, 0, &f);
        return v != nullptr && ZwMapLoaderGone(v) == 0 ? v : nullptr;
    });
    ASSERT_NE(other, nullptr);
    ZwMapLoadDone(view);
    // The other view was opened while the new loader was at work. Asking again after the load is
    // finished must give 0, or the content would be loaded twice.
    EXPECT_EQ(InThread([&] { return ZwMapLoaderGone(other); }), 0);
    ZwMapRelease(other);
    ZwMapRelease(view);
}

TEST(Win32Loader, AWaiterTakesOverFromALoaderThatDied)
{
    KillTheLoader(false);
}

TEST(Win32Loader, ALoaderThatFinishedMayDie)
{
    KillTheLoader(true);
}

TEST(Win32Loader, ARegionNobodyLoadsIsLoadedByItsFirstWaiter)
{
    // A region made by somebody else, without a loader: the first to ask loads it.
    const std::string name = RegionName("foreign");
    // The descriptor matches what the library gives its own objects: the user as owner and a
    // protected list open to the user alone. With another owner the mapping would count as
    // somebody else's and be passed over.
    Descriptor ours(L"O:" + UserSid() + L"D:P(A;;GA;;;" + UserSid() + L")");
    ASSERT_TRUE(ours.Valid());
    const HANDLE foreign = CreateFileMappingA(INVALID_HANDLE_VALUE, ours.Attributes(),
                                              PAGE_READWRITE, 0, kSize, name.c_str());
    ASSERT_NE(foreign, nullptr);
    uint32_t flags = 0;
    void *view = ZwMapCreate(name.c_str(), kSize, 0, &flags);
    ASSERT_NE(view, nullptr);
    EXPECT_NE(flags & ZW_MAP_EXISTED, 0u);
    // The second view is opened before anyone takes the load, so both views start equal. The order
    // of the questions then decides who loads: the first gets 1, and the second, from another
    // thread, gets 0 while the first is at work.
    void *later = InThread([&] {
        uint32_t f = 0;
        return ZwMapCreate(name.c_str(), kSize, 0, &f);
    });
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(ZwMapLoaderGone(view), 1);
    EXPECT_EQ(InThread([&] { return ZwMapLoaderGone(later); }), 0);
    ZwMapLoadDone(view);
    EXPECT_EQ(InThread([&] { return ZwMapLoaderGone(later); }), 0);
    ZwMapRelease(later);
    ZwMapRelease(view);
    CloseHandle(foreign);
}

// --- a look from outside ---

TEST(Win32Region, PeekCopiesAHeldRegionOnly)
{
    const std::string name = RegionName("peek");
    unsigned char buf[16] = {};
    // Nobody has made the region yet, so there is nothing to copy. The final part of the test
    // shows that such a look does not create the name either.
    EXPECT_EQ(ZwMapPeek(name.c_str(), buf, sizeof buf), 0);
    uint32_t flags = 0;
    auto *view = static_cast<unsigned char *>(ZwMapCreate(name.c_str(), kSize, 0, &flags));
    ASSERT_NE(view, nullptr);
    std::memset(view, 0x33, 16);
    EXPECT_EQ(ZwMapPeek(name.c_str(), buf, sizeof buf), 1);
    EXPECT_EQ(buf[15], 0x33);
    std::vector<unsigned char> whole(kSize);
    EXPECT_EQ(ZwMapPeek(name.c_str(), whole.data(), kSize), 1);
    // A mapping is rounded up to whole pages, here from 300180 to 303104 bytes, so asking for a
    // few bytes more than kSize could still succeed. Adding 65536 gives 365716, which is past the
    // last page for certain.
    std::vector<unsigned char> tooMuch(kSize + 65536);
    EXPECT_EQ(ZwMapPeek(name.c_str(), tooMuch.data(), static_cast<uint32_t>(tooMuch.size())), 0);
    EXPECT_EQ(ZwMapPeek(name.c_str(), nullptr, 16), 0);
    ZwMapRelease(view);
    EXPECT_EQ(ZwMapPeek(name.c_str(), buf, sizeof buf), 0) << "gone with its last holder";
    // The look made nothing: the next process creates the region.
    view = static_cast<unsigned char *>(ZwMapCreate(name.c_str(), kSize, 0, &flags));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(flags & ZW_MAP_EXISTED, 0u);
    ZwMapRelease(view);
}

// --- lock, clock ---

TEST(Win32Lock, IsRecursiveAndExcludesOtherThreads)
{
    // This thread takes the lock twice, so it has to be released twice before another thread gets
    // in. The waits of 0 and 30 milliseconds in other threads cover an immediate refusal and one
    // after a timeout.
    const ZwLock lock = ZwLockCreate(0, 0);
    ASSERT_NE(lock, ZW_NO_LOCK);
    EXPECT_EQ(ZwLockWait(lock, ZW_WAIT_FOREVER), 1);
    EXPECT_EQ(ZwLockWait(lock, ZW_WAIT_FOREVER), 1);
    EXPECT_EQ(InThread([&] { return ZwLockWait(lock, 0); }), 0);
    EXPECT_EQ(InThread([&] { return ZwLockWait(lock, 30); }), 0);
    std::atomic<int> shared{0};
    // This thread blocks until both holds are gone and only then writes 2. The main thread writes
    // 1 while it still holds the lock, so the order of the two writes is fixed even if the thread
    // starts late.
    std::thread other([&] {
        ZwLockWait(lock, ZW_WAIT_FOREVER);
        shared = 2;
        ZwLockRelease(lock);
    });
    shared = 1;
    ZwLockRelease(lock);
    // Gives the waiting thread time to get in if a single release were enough to free the lock.
    // The value would then be 2 by the next line.
    Sleep(20);
    EXPECT_EQ(shared, 1); // still held once
    ZwLockRelease(lock);
    other.join();
    EXPECT_EQ(shared, 2);
    // The lock must be free by now, even for a caller that will not wait. A thread that gets it
    // has to give it back itself, as a lock belongs to the thread that took it.
    EXPECT_EQ(InThread([&] {
                  const int32_t got = ZwLockWait(lock, 0);
                  if (got == 1)
                      ZwLockRelease(lock);
                  return got;
              }),
              1);
    ZwLockClose(lock);
    // Without a lock there is nothing to wait for, so even a wait without limit comes back at once
    // with 0. Releasing and closing no lock do nothing.
    EXPECT_EQ(ZwLockWait(ZW_NO_LOCK, ZW_WAIT_FOREVER), 0);
    ZwLockRelease(ZW_NO_LOCK);
    ZwLockClose(ZW_NO_LOCK);
}

TEST(Win32Clock, TicksAreMilliseconds)
{
    // The tick counter may move in steps of some 16 ms.
    const uint32_t start = ZwGetTickCount();
    ZwSleep(200);
    // Unsigned subtraction gives the right span even when the counter wraps between the two
    // readings. A step of 16 ms can make 200 ms read as about 184, which is why the lower limit is
    // 150; the upper one leaves room for a busy machine.
    const uint32_t elapsed = ZwGetTickCount() - start;
    EXPECT_GE(elapsed, 150u);
    EXPECT_LT(elapsed, 10000u);
}

// --- module, directories, files, paths ---

TEST(Win32Module, FileNameAndItsCut)
{
    char path[ZW_PATH_MAX];
    const uint32_t n = ZwGetModuleFileName(nullptr, path, sizeof path);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(n, std::strlen(path));
    EXPECT_EQ(std::string(path), ProgramDir() + "zavcfg_platform_tests.exe");
    char small[8];
    std::memset(small, '#', sizeof small);
    // A path that does not fit is cut to 7 characters and a terminator, and the result is the
    // buffer's size, 8. A complete path gives its length, which is less than the size, so callers
    // can tell the two apart.
    EXPECT_EQ(ZwGetModuleFileName(nullptr, small, sizeof small), sizeof small);
    EXPECT_EQ(std::strlen(small), sizeof small - 1);
    EXPECT_EQ(ZwGetModuleFileName(nullptr, small, 0), 0u);
    EXPECT_EQ(ZwPathSeparator(), '\\');
    EXPECT_EQ(ZwPathsIgnoreCase(), 1);
}

TEST(Win32Directory, SelectorThreeIsTheWindowsDirectory)
{
    char windows[MAX_PATH] = {};
    ASSERT_GT(GetWindowsDirectoryA(windows, sizeof windows), 0u);
    char dir[ZW_PATH_MAX];
    const uint32_t n = ZwGetDirectory(ZW_DIR_SYSTEM, dir, sizeof dir);
    EXPECT_EQ(n, std::strlen(dir));
    EXPECT_STREQ(dir, windows);
    // The directory comes without a final separator, so whoever adds a file name has to add one.
    EXPECT_NE(dir[n - 1], '\\');
    // Too small a buffer, another selector: nothing.
    char small[4] = "xyz";
    EXPECT_EQ(ZwGetDirectory(ZW_DIR_SYSTEM, small, sizeof small), 0u);
    EXPECT_STREQ(small, "");
    // The buffer is filled again, so that the empty string after the next call comes from that
    // call and is not left over from the one before.
    std::strcpy(small, "xyz");
    EXPECT_EQ(ZwGetDirectory(1, small, sizeof small), 0u);
    EXPECT_STREQ(small, "");
}

TEST(Win32Files, ProbeOpensReadableFilesOnly)
{
    TempDir dir;
    ASSERT_TRUE(dir.Write("zavcfg.ini", "[x]\r\n"));
    const std::string file = dir.File("zavcfg.ini");
    const ZwFile f = ZwFileOpen(file.c_str(), ZW_FILE_READ, ZW_FILE_SHARE_ALL,
                                ZW_FILE_OPEN_EXISTING, ZW_FILE_NORMAL);
    EXPECT_NE(f, ZW_NO_FILE);
    // Others may read and write a file the probe holds open.
    const HANDLE writer =
        CreateFileA(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(writer, INVALID_HANDLE_VALUE);
    CloseHandle(writer);
    ZwFileClose(f);
    EXPECT_EQ(ZwFileOpen(dir.Path().c_str(), ZW_FILE_READ, ZW_FILE_SHARE_ALL, ZW_FILE_OPEN_EXISTING,
                         ZW_FILE_NORMAL),
              ZW_NO_FILE);
    EXPECT_EQ(ZwFileOpen(dir.File("missing").c_str(), ZW_FILE_READ, ZW_FILE_SHARE_ALL,
                         ZW_FILE_OPEN_EXISTING, ZW_FILE_NORMAL),
              ZW_NO_FILE);
    EXPECT_EQ(
        ZwFileOpen(nullptr, ZW_FILE_READ, ZW_FILE_SHARE_ALL, ZW_FILE_OPEN_EXISTING, ZW_FILE_NORMAL),
        ZW_NO_FILE);
    // Held by somebody who shares it with nobody: it cannot be opened.
    const HANDLE locked = CreateFileA(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(locked, INVALID_HANDLE_VALUE);
    // The handle above was opened with a share mode of 0, so any further open fails while it
    // lasts. The probe reports this just like a missing file, with ZW_NO_FILE.
    EXPECT_EQ(ZwFileOpen(file.c_str(), ZW_FILE_READ, ZW_FILE_SHARE_ALL, ZW_FILE_OPEN_EXISTING,
                         ZW_FILE_NORMAL),
              ZW_NO_FILE);
    CloseHandle(locked);
    ZwFileClose(ZW_NO_FILE);

    EXPECT_EQ(ZwIsDirectory(dir.Path().c_str()), 1);
    std::string slashed = dir.Path();
    // The path is rewritten in place and keeps its length, which is why a copy with writable
    // storage is passed and the string needs no resizing.
    ZwPreparePath(0, slashed.data());
    EXPECT_EQ(ZwIsDirectory(slashed.c_str()), 1);
    EXPECT_EQ(ZwIsDirectory(file.c_str()), 0);
    EXPECT_EQ(ZwIsDirectory(dir.File("missing").c_str()), 0);
    EXPECT_EQ(ZwIsDirectory(""), 0);
    EXPECT_EQ(ZwIsDirectory(nullptr), 0);
}

TEST(Win32Paths, PreparePathWritesBackslashes)
{
    char path[] = "C:/zav/log\\dir/";
    ZwPreparePath(0, path);
    EXPECT_STREQ(path, "C:\\zav\\log\\dir\\");
    ZwPreparePath(0, nullptr);
}

// --- memory blocks, message ---

TEST(Win32Memory, MovableBlocks)
{
    const ZwMem mem = ZwMemAlloc(260);
    ASSERT_NE(mem, 0);
    auto *p = static_cast<unsigned char *>(ZwMemLock(mem));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 260; ++i)
        ASSERT_EQ(p[i], 0);
    std::memset(p, 'x', 260);
    ZwMemUnlock(mem);
    // The block is locked again and the pointer taken anew, because a movable block may lie
    // elsewhere after it was unlocked. The content must have come along, as the last byte shows.
    p = static_cast<unsigned char *>(ZwMemLock(mem));
    EXPECT_EQ(p[259], 'x');
    ZwMemUnlock(mem);
    ZwMemFree(mem);
    EXPECT_EQ(ZwMemLock(0), nullptr);
    ZwMemFree(0);
}

TEST(Win32Message, IsTheSystemMessageBox)
{
    ASSERT_TRUE(CaptureMessages(GetModuleHandleA(nullptr)));
    // The list of captured messages is shared by the whole program, so it is emptied first and the
    // count of one below belongs to this call alone.
    CapturedMessages().clear();
    EXPECT_EQ(ZwMessageBox(nullptr, "System configuration file (x) not found.", "ZAVCFG.DLL",
                           ZW_MB_ICONSTOP),
              IDOK);
    ASSERT_EQ(CapturedMessages().size(), 1u);
    EXPECT_EQ(CapturedMessages()[0].Owner, nullptr);
    EXPECT_EQ(CapturedMessages()[0].Text, "System configuration file (x) not found.");
    EXPECT_EQ(CapturedMessages()[0].Caption, "ZAVCFG.DLL");
    EXPECT_EQ(CapturedMessages()[0].Style, static_cast<UINT>(MB_ICONSTOP));
}

// --- profile reads ---

TEST(Win32Profile, ReadsAFileByPathAndSeesItsChanges)
{
    TempDir dir;
    ASSERT_TRUE(dir.Write("p.ini", "[S]\r\nK=one\r\nN=12\r\n"));
    const std::string file = dir.File("p.ini");
    char buf[16];
    // The section and the key are asked for in lower case although the file has capitals, so the
    // lookup ignores case. The result is the number of characters without the terminator, 3 for
    // one.
    EXPECT_EQ(ZwProfileGetString("s", "k", "d", buf, sizeof buf, file.c_str()), 3);
    EXPECT_STREQ(buf, "one");
    EXPECT_EQ(ZwProfileGetInt("S", "N", 5, file.c_str()), 12);
    // The file is replaced between two reads, this time with bare line feeds and without the key
    // N. The new text must be seen at once, and the number falls back to the given 5 instead of
    // keeping the 12 read before.
    ASSERT_TRUE(dir.Write("p.ini", "[S]\nK=three\n"));
    EXPECT_EQ(ZwProfileGetString("S", "K", "d", buf, sizeof buf, file.c_str()), 5);
    EXPECT_STREQ(buf, "three");
    EXPECT_EQ(ZwProfileGetInt("S", "N", 5, file.c_str()), 5);
    ASSERT_TRUE(dir.Remove("p.ini"));
    // The default loses its trailing blanks on the way out: six characters go in and four come
    // back.
    EXPECT_EQ(ZwProfileGetString("S", "K", "gone  ", buf, sizeof buf, file.c_str()), 4);
    EXPECT_STREQ(buf, "gone");
}

TEST(Win32Profile, NoSectionOrKeyGivesTheDefault)
{
    TempDir dir;
    ASSERT_TRUE(dir.Write("p.ini", "[S]\r\nK=one\r\n"));
    const std::string file = dir.File("p.ini");
    char buf[8];
    std::memset(buf, '#', sizeof buf);
    // The system's own profile call lists names when the section or the key is null. Here a null
    // simply gives the default, trimmed as usual, and the same holds for numbers.
    EXPECT_EQ(ZwProfileGetString(nullptr, "K", "dflt  ", buf, sizeof buf, file.c_str()), 4);
    EXPECT_STREQ(buf, "dflt");
    // Ten characters meet a buffer of eight, so seven are kept and the last byte takes the
    // terminator. The result is the count that was stored, 7.
    EXPECT_EQ(ZwProfileGetString("S", nullptr, "0123456789", buf, sizeof buf, file.c_str()), 7);
    EXPECT_STREQ(buf, "0123456");
    EXPECT_EQ(ZwProfileGetString("S", "K", "d", buf, 0, file.c_str()), 0);
    EXPECT_EQ(ZwProfileGetString("S", "K", "d", nullptr, 8, file.c_str()), 0);
    EXPECT_EQ(ZwProfileGetInt(nullptr, "K", 7, file.c_str()), 7);
    EXPECT_EQ(ZwProfileGetInt("S", nullptr, 7, file.c_str()), 7);
}

// A copy of the DLL mapped as the library's module, without running it.
class ModuleInDir
{
  public:
    // A copy that fails is not checked on its own, since the load after it then fails too and
    // leaves module_ null. Users therefore have to assert Loaded() first. The TempDir must be
    // declared before this object, so that the DLL is unmapped before its directory goes.
    explicit ModuleInDir(const TempDir &dir)
    {
        const std::string dll = dir.File("zavcfg.dll");
        CopyFileA((ProgramDir() + "zavcfg.dll").c_str(), dll.c_str(), FALSE);
        // This flag maps the DLL without calling its entry point and without loading what it
        // depends on, so the copy only lends its path to the library code linked into this
        // program.
        module_ = LoadLibraryExA(dll.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
        if (module_ != nullptr)
            ZwSetModule(module_);
    }
    ~ModuleInDir()
    {
        // The library is told to forget the module before the module is freed. The other order
        // would leave it with a handle to something no longer mapped.
        ZwSetModule(nullptr);
        if (module_ != nullptr)
            FreeLibrary(module_);
    }
    // The object owns the module handle, and a copy would free it a second time.
    ModuleInDir(const ModuleInDir &) = delete;
    ModuleInDir &operator=(const ModuleInDir &) = delete;
    bool Loaded() const { return module_ != nullptr; }

  private:
    HMODULE module_ = nullptr;
};

TEST(Win32Profile, TheBareNameIsReadBesideTheLibraryElseInTheWindowsDirectory)
{
    TempDir dir;
    ModuleInDir module(dir);
    ASSERT_TRUE(module.Loaded());
    char buf[32];
    ASSERT_TRUE(dir.Write("zavcfg.ini", "[Where]\r\nPlace=beside\r\n"));
    EXPECT_EQ(ZwProfileGetString("Where", "Place", "none", buf, sizeof buf, "zavcfg.ini"), 6);
    EXPECT_STREQ(buf, "beside");

    if (!UnderWine())
        GTEST_SKIP() << "changes the Windows directory: runs in a Wine prefix only";
    const WindowsDirProfile common(nullptr);
    ASSERT_TRUE(common.Write("[Where]\r\nPlace=windows\r\nN=3\r\n"));
    EXPECT_EQ(ZwProfileGetString("Where", "Place", "none", buf, sizeof buf, "zavcfg.ini"), 6);
    // Both files exist now and give different values. The one beside the library must win, and
    // only when it is removed does the one in the Windows directory answer, with 7 characters.
    EXPECT_STREQ(buf, "beside");
    ASSERT_TRUE(dir.Remove("zavcfg.ini"));
    EXPECT_EQ(ZwProfileGetString("Where", "Place", "none", buf, sizeof buf, "zavcfg.ini"), 7);
    EXPECT_STREQ(buf, "windows");
    EXPECT_EQ(ZwProfileGetInt("Where", "N", 0, "zavcfg.ini"), 3);
    DeleteFileA(common.Path().c_str());
    EXPECT_EQ(ZwProfileGetString("Where", "Place", "none", buf, sizeof buf, "zavcfg.ini"), 4);
}

TEST(Win32Profile, AToolsFileTakesEveryRead)
{
    TempDir dir;
    ModuleInDir module(dir);
    ASSERT_TRUE(module.Loaded());
    ASSERT_TRUE(dir.Write("zavcfg.ini", "[S]\r\nK=beside\r\n"));
    TempDir other;
    ASSERT_TRUE(other.Write("tool.ini", "[S]\r\nK=tool\r\nN=9\r\n"));
    char cwd[MAX_PATH] = {};
    // The current directory belongs to the whole process, so it is saved and put back right after
    // the call. The reads below still find the tool's file from the old directory, which shows
    // that the name was made a full path when it was set.
    GetCurrentDirectoryA(sizeof cwd, cwd);
    // A name without a directory means the file where the tool runs.
    ASSERT_TRUE(SetCurrentDirectoryA(other.Path().c_str()));
    EXPECT_EQ(ZwSetProfileFile("tool.ini"), 1);
    SetCurrentDirectoryA(cwd);
    char buf[16];
    // The caller asks for zavcfg.ini, and the read goes to the tool's file all the same. The
    // number 9 stands only in that file, so both kinds of read are diverted.
    EXPECT_EQ(ZwProfileGetString("S", "K", "d", buf, sizeof buf, "zavcfg.ini"), 4);
    EXPECT_STREQ(buf, "tool");
    EXPECT_EQ(ZwProfileGetInt("S", "N", 0, "zavcfg.ini"), 9);
    ZwSetProfileFile(nullptr);
    EXPECT_EQ(ZwProfileGetString("S", "K", "d", buf, sizeof buf, "zavcfg.ini"), 6);
    EXPECT_STREQ(buf, "beside");
    ZwSetProfileFile(other.File("missing.ini").c_str());
    // The tool's file does not exist, and the result is the default of one character, not the
    // value beside the library. A file that was set is the only one looked at, even when it is
    // missing.
    EXPECT_EQ(ZwProfileGetString("S", "K", "d", buf, sizeof buf, "zavcfg.ini"), 1);
    // A path that cannot be taken is refused, and the reads go back to the file beside
    // the library, not to the tool's file set before.
    ASSERT_EQ(ZwSetProfileFile(other.File("tool.ini").c_str()), 1);
    // The file name alone has 260 characters and an ending, so the whole path is past MAX_PATH
    // wherever the directory lies.
    const std::string tooLong = other.Path() + "\\" + std::string(MAX_PATH, 'x') + ".ini";
    EXPECT_EQ(ZwSetProfileFile(tooLong.c_str()), 0);
    EXPECT_EQ(ZwProfileGetString("S", "K", "d", buf, sizeof buf, "zavcfg.ini"), 6);
    EXPECT_STREQ(buf, "beside");
    // Clears the setting, which is kept for the whole program, so the tests that follow read in
    // the usual places again.
    EXPECT_EQ(ZwSetProfileFile(nullptr), 1);
}

// A copy of the DLL in a directory of any name, mapped as the library's module.
class ModuleInWideDir
{
  public:
    // Does the same as ModuleInDir with wide calls throughout, since the narrow ones could not
    // name a directory outside the ANSI code page. The WideDir has to outlive this object for the
    // same reason as there.
    explicit ModuleInWideDir(const WideDir &dir)
    {
        const std::wstring dll = dir.File(L"zavcfg.dll");
        CopyFileW(WideOf(ProgramDir() + "zavcfg.dll").c_str(), dll.c_str(), FALSE);
        module_ = LoadLibraryExW(dll.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
        if (module_ != nullptr)
            ZwSetModule(module_);
    }
    ~ModuleInWideDir()
    {
        // The library lets go of the module first, and the mapping ends after that.
        ZwSetModule(nullptr);
        if (module_ != nullptr)
            FreeLibrary(module_);
    }
    ModuleInWideDir(const ModuleInWideDir &) = delete;
    ModuleInWideDir &operator=(const ModuleInWideDir &) = delete;
    bool Loaded() const { return module_ != nullptr; }

  private:
    HMODULE module_ = nullptr;
};

// Directories the ANSI code page cannot hold: the module directory and the profile
// beside it keep every character.
TEST(Win32Beside, ADirectoryOfAnyCharactersFindsItsProfile)
{
    for (const wchar_t *name : {L"\u0417\u0430\u0432\u043E\u0434", L"\u5DE5\u5834"}) {
        WideDir dir(name);
        ModuleInWideDir module(dir);
        ASSERT_TRUE(module.Loaded());
        char got[ZW_NAME_MAX];
        // The length n counts UTF-8 bytes, while ZwNameChars counts characters. The first name has
        // five characters of two bytes each and the second two of three bytes, so a mix-up of the
        // two units would be seen in both rounds.
        const uint32_t n = ZwModuleDirectory(got, sizeof got);
        EXPECT_EQ(std::string(got, n), Utf8Of(dir.Path() + L"\\"));
        EXPECT_EQ(ZwNameChars(got, n), dir.Path().size() + 1);
        char path[ZW_NAME_MAX];
        EXPECT_EQ(ZwBesideLibrary("zavcfg.ini", path, sizeof path), 0u) << "none there yet";
        ASSERT_TRUE(dir.Write(L"zavcfg.ini", "[Where]\r\nPlace=beside\r\n"));
        // The file's name has ten characters, each a single byte in UTF-8, and they follow the
        // directory directly because it already ends in its separator.
        EXPECT_EQ(ZwBesideLibrary("zavcfg.ini", path, sizeof path), n + 10);
        EXPECT_EQ(std::string(path), Utf8Of(dir.File(L"zavcfg.ini")));
        char buf[32];
        EXPECT_EQ(ZwProfileGetString("Where", "Place", "none", buf, sizeof buf, "zavcfg.ini"), 6);
        EXPECT_STREQ(buf, "beside");
    }
}

// The limit is on the directory: up to 249 characters with its separator, whatever
// the library file's own name; a file that cannot be opened is not beside the library.
TEST(Win32Beside, TheDirectoryLimitAndTheProbe)
{
    // The lengths include the final separator. With 249 the ten characters of zavcfg.ini bring the
    // path to 259, the longest that fits in MAX_PATH with its terminator; with 250 the file is
    // there but must not be found.
    for (size_t length : {247u, 248u, 249u, 250u}) {
        SCOPED_TRACE(length);
        WideDir dir(L"zavcfg-beside", length);
        ASSERT_EQ(dir.Path().size() + 1, length);
        ModuleInWideDir module(dir);
        ASSERT_TRUE(module.Loaded());
        ASSERT_TRUE(dir.Write(L"zavcfg.ini", "[S]\r\nK=v\r\n"));
        char path[ZW_NAME_MAX];
        EXPECT_EQ(ZwBesideLibrary("zavcfg.ini", path, sizeof path) > 0, length <= 249);
    }
    WideDir dir(L"zavcfg-locked");
    ModuleInWideDir module(dir);
    ASSERT_TRUE(module.Loaded());
    ASSERT_TRUE(dir.Write(L"zavcfg.ini", "[S]\r\nK=v\r\n"));
    // The file exists but is held without sharing, so it cannot be read. The answer is 0 with an
    // empty path, and it changes as soon as the handle is closed, which shows that the earlier
    // answer was not kept.
    const HANDLE locked = CreateFileW(dir.File(L"zavcfg.ini").c_str(), GENERIC_READ, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(locked, INVALID_HANDLE_VALUE);
    char path[ZW_NAME_MAX];
    EXPECT_EQ(ZwBesideLibrary("zavcfg.ini", path, sizeof path), 0u);
    EXPECT_STREQ(path, "");
    CloseHandle(locked);
    EXPECT_GT(ZwBesideLibrary("zavcfg.ini", path, sizeof path), 0u);
}

// The attach looks once: while it has fixed the answer, the file's state does not
// change it; afterwards every look is new.
TEST(Win32Beside, TheAttachLooksOnce)
{
    WideDir dir(L"zavcfg-fixed");
    ModuleInWideDir module(dir);
    ASSERT_TRUE(module.Loaded());
    ASSERT_TRUE(dir.Write(L"zavcfg.ini", "[S]\r\nK=v\r\n"));
    char path[ZW_NAME_MAX];
    char fixed[ZW_NAME_MAX];
    // Takes the look while the file can be opened, and the lock comes after it. The next call must
    // still say that the file is beside the library, although opening it would fail now.
    ZwBesideFix("zavcfg.ini", fixed, sizeof fixed);
    const HANDLE locked = CreateFileW(dir.File(L"zavcfg.ini").c_str(), GENERIC_READ, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(locked, INVALID_HANDLE_VALUE);
    EXPECT_GT(ZwBesideLibrary("zavcfg.ini", path, sizeof path), 0u) << "fixed: beside";
    EXPECT_EQ(std::string(path), Utf8Of(dir.File(L"zavcfg.ini")));
    ZwBesideUnfix();
    EXPECT_EQ(ZwBesideLibrary("zavcfg.ini", path, sizeof path), 0u) << "a new look: locked";
    // The same the other way round: the look is taken while the file is locked, so the answer kept
    // is that there is none, and closing the handle does not change it. The fixed answer holds
    // only for the name it was taken for.
    ZwBesideFix("zavcfg.ini", fixed, sizeof fixed);
    CloseHandle(locked);
    EXPECT_EQ(ZwBesideLibrary("zavcfg.ini", path, sizeof path), 0u) << "fixed: not beside";
    ASSERT_TRUE(dir.Write(L"other.ini", "[S]\r\n"));
    EXPECT_GT(ZwBesideLibrary("other.ini", path, sizeof path), 0u) << "other names look anew";
    // The fixed answer is shared by the whole program and has to be dropped here, or the next look
    // would not reach the file.
    ZwBesideUnfix();
    EXPECT_GT(ZwBesideLibrary("zavcfg.ini", path, sizeof path), 0u);
}

// A usable log directory is one a file can be written in.
TEST(Win32Paths, ADirectoryThatCannotBeWrittenIsNone)
{
    TempDir dir;
    EXPECT_EQ(ZwIsDirectory(dir.Path().c_str()), 1);
    // A search for everything in an empty directory still returns the entries for itself and its
    // parent. Any other name must be something left by the check on whether a file can be written
    // there.
    WIN32_FIND_DATAA found{};
    const HANDLE h = FindFirstFileA(dir.File("*").c_str(), &found);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    do {
        const std::string name = found.cFileName;
        EXPECT_TRUE(name == "." || name == "..") << "the look leaves nothing behind: " << name;
    } while (FindNextFileA(h, &found));
    FindClose(h);
    if (!UnderWine())
        GTEST_SKIP() << "the unwritable directory is the host's /proc, seen under Wine only";
    // The host's /proc: a directory in which no file can be created, root or not.
    EXPECT_NE(GetFileAttributesA("Z:\\proc"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(ZwIsDirectory("Z:\\proc"), 0);
    EXPECT_EQ(ZwIsDirectory("Z:\\proc\\"), 0);
}

// A usable log directory leaves room for "zavapi.log" in 259 characters: up to 249
// with its separator.
TEST(Win32Paths, ALogDirectoryLeavesRoomForTheLogFile)
{
    // The log file's name has ten characters, so 249 + 10 = 259 just fits and 250 does not.
    for (size_t length : {249u, 250u}) {
        SCOPED_TRACE(length);
        WideDir dir(L"zavcfg-logroom", length);
        ASSERT_EQ(dir.Path().size() + 1, length);
        const std::string ansi = Utf8Of(dir.Path()); // ASCII: the same in every code page
        EXPECT_EQ(ZwIsDirectory(ansi.c_str()), length <= 249 ? 1 : 0);
        // The path with its separator must give the same answer as the one without. The separator
        // is counted even where it is missing: for 249 the plain path has only 248 characters.
        EXPECT_EQ(ZwIsDirectory((ansi + "\\").c_str()), length <= 249 ? 1 : 0);
    }
}

// A name the ANSI code page cannot hold is said by its short name, which the ANSI file
// functions open; a name it holds stays as it is.
TEST(Win32Paths, ANameOutsideTheCodePageIsSaidByItsShortName)
{
    WideDir plain(L"zavcfg-plain");
    char buf[ZW_PATH_MAX];
    const std::string plainName = Utf8Of(plain.Path() + L"\\");
    EXPECT_EQ(ZwPathFromName(plainName.c_str(), buf, sizeof buf), plainName.size());
    EXPECT_EQ(std::string(buf), plainName);
    // Eight bytes cannot hold the name. Nothing is cut: the length is 0 and the buffer is left as
    // an empty string.
    EXPECT_EQ(ZwPathFromName(plainName.c_str(), buf, 8), 0u) << "does not fit";
    EXPECT_STREQ(buf, "");
    for (const wchar_t *name : {L"\u0417\u0430\u0432\u043E\u0434", L"\u5DE5\u5834"}) {
        WideDir dir(name);
        wchar_t shortPath[MAX_PATH];
        // The system's own short name is the expected value. A result of MAX_PATH or more would
        // mean that it did not fit, so the buffer is used only after both assertions.
        const DWORD n = GetShortPathNameW((dir.Path() + L"\\").c_str(), shortPath, MAX_PATH);
        ASSERT_GT(n, 0u);
        ASSERT_LT(n, static_cast<DWORD>(MAX_PATH));
        const std::string nameForm = Utf8Of(dir.Path() + L"\\");
        const uint32_t len = ZwPathFromName(nameForm.c_str(), buf, sizeof buf);
        ASSERT_GT(len, 0u);
        EXPECT_EQ(std::string(buf), Utf8Of(shortPath)) << "short names are ASCII";
        EXPECT_EQ(ZwIsDirectory(buf), 1);
        // The log file in that directory is the one of the long name.
        ASSERT_TRUE(dir.Write(L"zavapi.log", "x"));
        // The file was written under the long wide name and is looked up here with a narrow call
        // through the short one. Finding it shows that both lead to the same directory.
        EXPECT_NE(GetFileAttributesA((std::string(buf) + "zavapi.log").c_str()),
                  INVALID_FILE_ATTRIBUTES);
    }
}

// Lower case keeps double-byte characters whole: in code page 932 the trail byte of
// U+30A2 (0x83 0x41) is an 'A', which a byte-wise fold would change.
TEST(Win32CodePage, LowerCaseKeepsDoubleByteCharacters)
{
    // The second character has a trail byte that looks like a capital as well: 0x5A is Z. The
    // capitals of LOG and Dir around them must change, so a fold that does nothing fails too.
    char path[] = "C:\\LOG\\\x83\x41\x83\x5A\\Dir";
    const char *want = std::getenv("ZAVCFG_TEST_ACP");
    // When the variable is set, the run is meant for that code page, and a different one is a
    // failure. Without this a run with the wrong code page would be skipped below and go
    // unnoticed.
    if (want != nullptr) {
        ASSERT_EQ(GetACP(), static_cast<UINT>(std::atoi(want))) << "the process's code page";
    }
    if (GetACP() != 932)
        GTEST_SKIP() << "needs the ANSI code page 932 (the test platform_cp932 runs it so)";
    ZwLowerPath(path);
    EXPECT_STREQ(path, "c:\\log\\\x83\x41\x83\x5A\\dir");
    char ascii[] = "C:\\Zav\\LOG";
    ZwLowerPath(ascii);
    EXPECT_STREQ(ascii, "c:\\zav\\log");
}

// --- API log, language, callbacks ---

char g_LogDir[261];
// The callbacks take no context argument, so the tests hand them their answers through these
// globals and have to set them before the log is started.
int32_t g_LogType = 1;
int32_t ZAVCFG_CALL NoPeek()
{
    return 0;
}
int32_t ZAVCFG_CALL LogTypeOf()
{
    return g_LogType;
}
// Copies the whole string without knowing the size of the target, so the caller's buffer must have
// room for the longest g_LogDir, 260 characters and a terminator.
int32_t ZAVCFG_CALL LogDirOf(char *dir)
{
    std::strcpy(dir, g_LogDir);
    return 1;
}

TEST(Win32ApiLog, WritesOneLinePerStartAndStop)
{
    TempDir dir;
    // The table is static, so its address stays valid after the test has ended. Its first field
    // gives its own size, which the registration compares.
    static const CfgCallbacks callbacks = {static_cast<int32_t>(sizeof(CfgCallbacks)), NoPeek,
                                           LogTypeOf, LogDirOf};
    // The structure holds a 32-bit number and at least three pointers, so it takes 16 bytes or
    // more. A size of 12 cannot be right, and the table is refused.
    static const CfgCallbacks wrongSize = {12, NoPeek, LogTypeOf, LogDirOf};
    EXPECT_EQ(ZwRegisterCfgCallbacks(&wrongSize), 0);
    EXPECT_EQ(ZwRegisterCfgCallbacks(nullptr), 0);
    ASSERT_NE(ZwRegisterCfgCallbacks(&callbacks), 0);
    std::snprintf(g_LogDir, sizeof g_LogDir, "%s", dir.Path().c_str()); // no final separator
    for (int32_t type : {0, -1}) { // only a log of type 1 is written
        g_LogType = type;
        ZwApiLogStart();
        ZwApiLogStop();
        EXPECT_EQ(GetFileAttributesA(dir.File("zavapi.log").c_str()), INVALID_FILE_ATTRIBUTES);
    }
    g_LogType = 1;
    ZwApiLogStart();
    ZwApiLogStart(); // running: nothing
    ZwApiLogStop();
    ZwApiLogStop(); // not running: nothing
    // The second pair runs with a separator at the end of the directory. Both spellings must lead
    // to the same file, and the second run must add to it, so four lines are expected in the end.
    std::snprintf(g_LogDir, sizeof g_LogDir, "%s\\", dir.Path().c_str());
    ZwApiLogStart();
    ZwApiLogStop();
    const std::string pid = std::to_string(GetCurrentProcessId());
    EXPECT_EQ(dir.Read("zavapi.log"), "start pid=" + pid + "\r\nstop pid=" + pid +
                                          "\r\nstart pid=" + pid + "\r\nstop pid=" + pid + "\r\n");
}

// No directory is no log: never a file in the root of the current drive.
TEST(Win32ApiLog, AnEmptyDirectoryIsNoLog)
{
    static const CfgCallbacks callbacks = {static_cast<int32_t>(sizeof(CfgCallbacks)), NoPeek,
                                           LogTypeOf, LogDirOf};
    ASSERT_NE(ZwRegisterCfgCallbacks(&callbacks), 0);
    char root[MAX_PATH];
    // An empty directory joined with a separator and the log's name would give this path, the root
    // of the current drive. That is where a file would turn up if the empty string were taken as a
    // directory.
    ASSERT_GT(GetFullPathNameA("\\zavapi.log", MAX_PATH, root, nullptr), 0u);
    // A file that is there already would make it impossible to say who wrote it, so the test is
    // skipped and the file left alone.
    const bool before = GetFileAttributesA(root) != INVALID_FILE_ATTRIBUTES;
    if (before)
        GTEST_SKIP() << root << " exists already";
    g_LogType = 1;
    g_LogDir[0] = '\0';
    ZwApiLogStart();
    ZwApiLogStop();
    const bool written = GetFileAttributesA(root) != INVALID_FILE_ATTRIBUTES;
    // The file is removed before the check is made, so that a failing run does not leave it behind
    // and cause the next run to be skipped.
    if (written)
        DeleteFileA(root);
    EXPECT_FALSE(written) << root;
}

TEST(Win32Language, IsStored)
{
    // Two different values are stored one after the other, so a getter that returned a fixed value
    // would fail one of the checks.
    ZwSetLanguage(0x40000411u);
    EXPECT_EQ(ZwGetLanguage(), 0x40000411u);
    ZwSetLanguage(0x40000409u);
    EXPECT_EQ(ZwGetLanguage(), 0x40000409u);
}

// --- the helper processes ---

int LoaderChild(const char *name, bool finish, const char *event)
{
    uint32_t flags = 0;
    auto *view = static_cast<unsigned char *>(ZwMapCreate(name, kSize, 0, &flags));
    // The parent needs this process to be the loader, so finding the region there already is a
    // failure. The parent is not told by a signal and notices it when its wait for the event ends.
    if (view == nullptr || (flags & ZW_MAP_EXISTED) != 0)
        return 2;
    // The mark is written before the event is set, so the parent can rely on it as soon as its
    // wait returns.
    view[0] = 0x5A;
    if (finish)
        ZwMapLoadDone(view);
    const HANDLE up = OpenEventA(EVENT_MODIFY_STATE, FALSE, event);
    if (up == nullptr || !SetEvent(up))
        return 3;
    // The process sleeps in the thread that created the region. If the load was not finished, that
    // thread still owns the loader's mutex when the process is killed, and this is the state the
    // parent wants to test.
    Sleep(INFINITE);
    return 0;
}

int RaceChild(const char *name, const char *start, const char *ready, const char *done)
{
    // The objects are opened with just the rights used here: waiting for the two events and
    // releasing the semaphore.
    const HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, start);
    const HANDLE count = OpenSemaphoreA(SEMAPHORE_MODIFY_STATE, FALSE, ready);
    const HANDLE finish = OpenEventA(SYNCHRONIZE, FALSE, done);
    if (go == nullptr || count == nullptr || finish == nullptr ||
        WaitForSingleObject(go, 60000) != WAIT_OBJECT_0)
        return 2;
    uint32_t flags = 0;
    void *view = ZwMapCreate(name, kSize, 0, &flags);
    if (view == nullptr)
        return 3;
    // Reports that the view is held, after the region was made or opened and before the wait for
    // the end. The parent counts these signals to know when all of the children have it.
    ReleaseSemaphore(count, 1, nullptr);
    if (WaitForSingleObject(finish, 60000) != WAIT_OBJECT_0)
        return 4;
    ZwMapRelease(view);
    // The flag was set when the region was obtained, so it still tells who created it after the
    // view has been released.
    return (flags & ZW_MAP_EXISTED) != 0 ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    // The helper modes are looked for before gtest sees the arguments, and they need the exact
    // number of them. Any other command line runs the tests.
    if (argc == 5 && std::strcmp(argv[1], "--loader") == 0)
        return LoaderChild(argv[2], std::strcmp(argv[3], "1") == 0, argv[4]);
    if (argc == 6 && std::strcmp(argv[1], "--race") == 0)
        return RaceChild(argv[2], argv[3], argv[4], argv[5]);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
