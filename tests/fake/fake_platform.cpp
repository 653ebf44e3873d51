/*
 * Implements the platform functions in memory, so that the core can be tested without real profile
 * files, shared memory or waiting. Fields of g_Fake steer the answers, and its counters and lists
 * record the calls. The parsed profile and the list of live views are kept outside g_Fake, so
 * FakeReset has to clear all three together. A region's life runs through that list: ZwMapCreate
 * adds an entry, the functions that read or write a view find its memory there, and ZwMapRelease
 * removes it.
 */
#include "fake_platform.h"

#include <cstdlib>
#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/profile.h"
#include "platform/profile_string.h"
#include "platform/zw.h"

FakePlatform g_Fake;

namespace
{

// Parsed form of g_Fake.ProfileText. Only FakeSetProfile and FakeReset parse it anew, so assigning
// ProfileText directly changes no later read.
Profile g_Profile;

// One entry for each successful ZwMapCreate, not for each region: two mapped holders of one name
// give two entries with equal handles.
struct FakeView {
    std::string Name; // empty for a private view
    void *Memory;
    void *Handle; // what ZwMapCreate gave: Memory, or a late view's block
};
std::vector<FakeView> g_Views;

// Finds a view by its exact handle; an address inside the view does not match. The result points
// into g_Views, so it holds only until the next entry is added or erased.
FakeView *ViewOf(const void *view)
{
    for (FakeView &v : g_Views) {
        if (view != nullptr && v.Handle == view)
            return &v;
    }
    return nullptr;
}

// The memory a view's handle stands for; any other memory is itself.
void *MemoryOf(const void *view)
{
    const FakeView *v = ViewOf(view);
    return v != nullptr ? v->Memory : const_cast<void *>(view);
}

} // namespace

void FakeReset()
{
    // Private blocks and late handles come from the C heap and are freed here. The memory of a
    // named region belongs to its FakeRegion and goes when g_Fake is assigned below.
    for (FakeView &v : g_Views) {
        if (v.Name.empty())
            std::free(v.Memory);
        else if (v.Handle != v.Memory)
            std::free(v.Handle);
    }
    g_Views.clear();
    g_Fake = FakePlatform{};
    ProfileParse(g_Profile, std::string());
}

void FakeSetProfile(const std::string &text)
{
    g_Fake.ProfileText = text;
    g_Fake.ProfileMissing = false;
    ProfileParse(g_Profile, text);
}

int32_t ZwProfileGetString(const char *section, const char *key, const char *def, char *buf,
                           int32_t size, const char *file)
{
    ++g_Fake.ProfileReads;
    if (std::strcmp(file, "zavcfg.ini") != 0 || g_Fake.ProfileMissing) {
        // The default goes through ProfileGetString on an empty profile, so the same code fills
        // the buffer and gives the length as for a real read.
        static const Profile empty;
        return ProfileGetString(empty, section, key, def, buf, size);
    }
    return ProfileGetString(g_Profile, section, key, def, buf, size);
}

void ZwProfileGetKeys(const char *section, ZwProfileKeyRead *reads, int32_t n, const char *file)
{
    ZwProfileGetKeysInTurn(section, reads, n, file); // each read counted
}

void ZwProfileHold()
{
    ProfileHold();
}

void ZwProfileRelease()
{
    ProfileRelease();
}

// The fake's profile is in memory: there is no file to look at.
void ZwProfileLook(const char *) {}

int32_t ZwProfileGetInt(const char *section, const char *key, int32_t def, const char *file)
{
    ++g_Fake.ProfileReads;
    if (std::strcmp(file, "zavcfg.ini") != 0 || g_Fake.ProfileMissing)
        return def;
    return ProfileGetInt(g_Profile, section, key, def);
}

void *ZwMapCreate(const char *name, uint32_t size, int32_t, uint32_t *flags)
{
    // Every call takes a number, private, named or failing, and so does a ZwMapCopy without a
    // destination. With FailMapCall = 1 the second call fails, its name still recorded.
    const int call = g_Fake.MapCalls++;
    g_Fake.MapNames.push_back(name != nullptr ? name : "");
    if (call == g_Fake.FailMapCall)
        return nullptr;
    if (name == nullptr) {
        void *p = std::calloc(1, size);
        if (p == nullptr)
            return nullptr;
        ++g_Fake.PrivateMaps;
        g_Views.push_back({std::string(), p, p});
        return p;
    }
    FakeRegion &r = g_Fake.Named[name];
    // A region exists while it has holders, not while it has an entry in Named: the entry stays
    // after the last release with Holders 0. Create, release, create therefore gives a zero-filled
    // region twice, with ZW_MAP_EXISTED cleared both times.
    const bool existed = r.Holders != 0;
    if (!existed) {
        // Done only without holders, because assign may move the bytes and leave the pointers in
        // g_Views dangling. A later holder's size is ignored.
        r.Bytes.assign(size, 0);
        if (flags != nullptr)
            *flags &= ~ZW_MAP_EXISTED;
    } else if (flags != nullptr) {
        *flags |= ZW_MAP_EXISTED;
    }
    void *handle = r.Bytes.data();
    if (existed && g_Fake.LateViews && flags != nullptr && (*flags & ZW_MAP_LATE) != 0) {
        handle = std::malloc(1); // no memory of the region: a read through it is caught
        if (handle == nullptr)
            return nullptr;
    }
    // Counted only once nothing can return null any more, so a failed call leaves no holder
    // behind.
    ++r.Holders;
    g_Views.push_back({name, r.Bytes.data(), handle});
    return handle;
}

void *ZwMapView(void *region)
{
    FakeView *v = ViewOf(region);
    // Whatever is not a late handle is returned as it is, so FailView and ViewsMade concern late
    // handles only. ViewsMade counts calls: asking twice gives the same address and a count of 2.
    if (v == nullptr || v->Handle == v->Memory)
        return region;
    if (g_Fake.FailView)
        return nullptr;
    ++g_Fake.ViewsMade;
    return v->Memory;
}

// Takes the handle ZwMapCreate gave. For a late view, the address from ZwMapView is not its
// handle: it matches a mapped holder's entry, or none and aborts.
void ZwMapRelease(void *view)
{
    if (view == nullptr)
        return;
    for (size_t i = 0; i < g_Views.size(); ++i) {
        if (g_Views[i].Handle != view)
            continue;
        ++g_Fake.MapReleases;
        if (g_Views[i].Name.empty()) {
            std::free(view);
            --g_Fake.PrivateMaps;
        } else {
            --g_Fake.Named[g_Views[i].Name].Holders;
            if (g_Views[i].Handle != g_Views[i].Memory)
                std::free(g_Views[i].Handle);
        }
        g_Views.erase(g_Views.begin() + static_cast<std::ptrdiff_t>(i));
        return;
    }
    std::abort(); // released twice, or never mapped
}

int32_t ZwMapLoaderGone(void *)
{
    // Runs before the comparison, so the hook can still change this poll's answer. With
    // LoaderGoneAtPoll = 2 the first two polls answer 0, the third 1 and the fourth 0 again.
    if (g_Fake.OnLoaderPoll)
        g_Fake.OnLoaderPoll();
    return g_Fake.LoaderPolls++ == g_Fake.LoaderGoneAtPoll ? 1 : 0;
}

void ZwMapLoadDone(void *)
{
    ++g_Fake.LoadDones;
}

void *ZwMapCopy(void *dst, const void *view, uint32_t size)
{
    // The new private view belongs to the caller, who lets it go with ZwMapRelease. A destination
    // passed in is written directly, so it must be real memory and not a late handle.
    if (dst == nullptr) {
        dst = ZwMapCreate(nullptr, size, 0, nullptr);
        if (dst == nullptr)
            return nullptr;
    }
    std::memcpy(dst, MemoryOf(view), size);
    return dst;
}

int32_t ZwMapAcquireLoad(const void *view, uint32_t offset)
{
    // atomic_ref needs an aligned word, so the offset has to be a multiple of four.
    auto *word = reinterpret_cast<int32_t *>(static_cast<char *>(MemoryOf(view)) + offset);
    return std::atomic_ref<int32_t>(*word).load(std::memory_order_acquire);
}

void ZwMapPrefault(void *) {}

void ZwMapStore(void *view, const void *src, uint32_t size)
{
    ++g_Fake.MapStores;
    const auto *in = static_cast<const unsigned char *>(src);
    g_Fake.LastStore.assign(in, in + size);
    std::memcpy(MemoryOf(view), src, size);
}

ZwLock ZwLockCreate(int32_t, int32_t)
{
    if (g_Fake.FailLockCreate)
        return ZW_NO_LOCK;
    ++g_Fake.LocksCreated;
    return reinterpret_cast<ZwLock>(new std::recursive_mutex);
}

// Counted by threads at once too: a test may call the library from several threads.
int32_t ZwLockWait(ZwLock lock, int32_t)
{
    // Counted before the lock is taken, so a thread still blocked is already in the count. The
    // field stays a plain int, which keeps FakePlatform assignable for FakeReset.
    std::atomic_ref<int>(g_Fake.LockWaits).fetch_add(1, std::memory_order_relaxed);
    reinterpret_cast<std::recursive_mutex *>(lock)->lock();
    return 1;
}

void ZwLockRelease(ZwLock lock)
{
    std::atomic_ref<int>(g_Fake.LockReleases).fetch_add(1, std::memory_order_relaxed);
    reinterpret_cast<std::recursive_mutex *>(lock)->unlock();
}

void ZwLockClose(ZwLock lock)
{
    ++g_Fake.LocksClosed;
    delete reinterpret_cast<std::recursive_mutex *>(lock);
}

uint32_t ZwGetTickCount()
{
    return g_Fake.Ticks;
}

void ZwSleep(uint32_t ms)
{
    g_Fake.Sleeps.push_back(ms);
    // No time really passes: the clock jumps by ms and wraps at 32 bits, so callers should compare
    // differences of ticks.
    g_Fake.Ticks += ms;
    if (g_Fake.OnSleep)
        g_Fake.OnSleep();
}

uint32_t ZwGetModuleFileName(ZwModule, char *buf, uint32_t size)
{
    if (size == 0)
        return 0;
    const std::string &p = g_Fake.ModulePath;
    const uint32_t n = static_cast<uint32_t>(p.size() < size ? p.size() : size - 1);
    std::memcpy(buf, p.data(), n);
    buf[n] = '\0';
    // A cut path returns size, as on Windows. For the default path of 25 characters, size 26 gives
    // the whole path and size 25 gives 24 characters, yet both return 25: the caller must compare
    // the result with size.
    return p.size() < size ? n : size;
}

uint32_t ZwModuleDirectory(char *buf, uint32_t size)
{
    if (size == 0)
        return 0;
    buf[0] = '\0';
    const std::string &p = g_Fake.ModulePath;
    const size_t sep = p.rfind(g_Fake.Separator);
    // The directory is given whole with its separator, or not at all: "/opt/zav/lib/" has 13
    // characters and needs a size of 14.
    if (sep == std::string::npos || sep + 1 >= size)
        return 0;
    std::memcpy(buf, p.data(), sep + 1);
    buf[sep + 1] = '\0';
    return static_cast<uint32_t>(sep + 1);
}

uint32_t ZwNameChars(const char *, uint32_t len)
{
    return len;
}

int32_t ZwNameProbe(const char *path)
{
    return g_Fake.Files.count(path) != 0 ? 1 : 0;
}

uint32_t ZwPathFromName(const char *name, char *buf, uint32_t size)
{
    if (size == 0)
        return 0;
    buf[0] = '\0';
    const size_t len = std::strlen(name);
    if (len >= size)
        return 0;
    std::memcpy(buf, name, len + 1);
    return static_cast<uint32_t>(len);
}

// A platform whose system-directory paths fit 259 characters.
int32_t ZwSystemFileProbe(const char *file, char *shown, uint32_t shownSize)
{
    const std::string &d = g_Fake.SystemDir;
    const std::string path = d.empty() ? std::string() : d + g_Fake.Separator + file;
    // Filled before the answer is known, so the caller can show where the file was sought even
    // when the result is 0. Cutting it to shownSize does not affect the probe.
    if (shownSize > 0) {
        const size_t n = path.size() < shownSize ? path.size() : shownSize - 1;
        std::memcpy(shown, path.data(), n);
        shown[n] = '\0';
    }
    if (path.empty() || path.size() > static_cast<size_t>(ZW_PATH_MAX - 1))
        return 0;
    return g_Fake.Files.count(path) != 0 ? 1 : 0;
}

uint32_t ZwGetDirectory(int32_t, char *buf, uint32_t size)
{
    if (size == 0)
        return 0;
    const std::string &d = g_Fake.SystemDir;
    if (d.size() >= size) {
        buf[0] = '\0';
        return 0;
    }
    std::memcpy(buf, d.c_str(), d.size() + 1);
    return static_cast<uint32_t>(d.size());
}

ZwFile ZwFileOpen(const char *path, uint32_t, uint32_t, uint32_t, uint32_t)
{
    return g_Fake.Files.count(path) != 0 ? 1 : ZW_NO_FILE;
}

void ZwFileClose(ZwFile) {}

char ZwPathSeparator()
{
    return g_Fake.Separator;
}

const char *ZwWidthSubdirectory()
{
    return g_Fake.WidthSubdirectory;
}

int32_t ZwSetProfileFile(const char *)
{
    return 1;
}

int32_t ZwPathsIgnoreCase()
{
    return g_Fake.PathsIgnoreCase ? 1 : 0;
}

ZwMem ZwMemAlloc(uint32_t size)
{
    void *p = std::calloc(1, size);
    if (p != nullptr)
        ++g_Fake.MemBlocksLive;
    return reinterpret_cast<ZwMem>(p);
}

void *ZwMemLock(ZwMem mem)
{
    // The handle is the block's address itself, so locking is only a cast.
    return reinterpret_cast<void *>(mem);
}
void ZwMemUnlock(ZwMem) {}

void ZwMemFree(ZwMem mem)
{
    if (mem != 0)
        --g_Fake.MemBlocksLive;
    std::free(reinterpret_cast<void *>(mem));
}

int32_t ZwMessageBox(void *, const char *text, const char *caption, uint32_t)
{
    // Text and caption are pushed together, so equal indexes belong to one message. Neither may be
    // null, as each becomes a std::string.
    g_Fake.Messages.push_back(text);
    g_Fake.Captions.push_back(caption);
    return 1;
}

void ZwPreparePath(int32_t, char *) {}

void ZwLowerPath(char *path)
{
    if (path != nullptr)
        ZwStrLwr(path);
}

int32_t ZwIsDirectory(const char *path)
{
    return g_Fake.Directories.count(path) != 0 ? 1 : 0;
}

void ZwApiLogStart()
{
    ++g_Fake.LogStarts;
    g_Fake.Calls.push_back("start");
    if (g_Fake.OnLogStart)
        g_Fake.OnLogStart();
}

void ZwApiLogStop()
{
    ++g_Fake.LogStops;
    g_Fake.Calls.push_back("stop");
}

void ZwSetLanguage(uint32_t code)
{
    g_Fake.Languages.push_back(code);
}
uint32_t ZwGetLanguage()
{
    return g_Fake.Languages.empty() ? 0 : g_Fake.Languages.back();
}
void ZwSetModule(ZwModule) {}

int32_t ZwRegisterCfgCallbacks(const CfgCallbacks *callbacks)
{
    if (g_Fake.FailRegister)
        return 0;
    // Only the pointer is kept, so the callbacks must outlive their use. A refused registration
    // leaves the former one in place.
    g_Fake.Callbacks = callbacks;
    return 1;
}

int32_t ZwMapPeek(const char *name, void *buf, uint32_t size)
{
    if (name == nullptr || buf == nullptr || size == 0)
        return 0;
    // Uses find, because operator[] would add an entry for an unknown name. The holder check is
    // needed since a released region keeps its old bytes.
    const auto it = g_Fake.Named.find(name);
    if (it == g_Fake.Named.end() || it->second.Holders <= 0 || it->second.Bytes.size() < size)
        return 0;
    std::memcpy(buf, it->second.Bytes.data(), size);
    return 1;
}

int32_t ZwMapHolders(const char *, uint32_t *, uint32_t)
{
    return -1; // the fake platform has no processes
}
