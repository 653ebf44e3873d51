// Attach and detach: the life cycle of the configuration region in a process.
#include "store/attach.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "load/load.h"
#include "platform/zw.h"
#include "store/cfgstate.h"
#include "store/keys.h"
#include "store/region.h"

namespace
{

constexpr uint32_t READY_WAIT_MS = 180000;
constexpr uint32_t READY_POLL_MS = 10;

const CfgCallbacks g_CfgCallbacks = {
    static_cast<int32_t>(sizeof(CfgCallbacks)),
    zavIsEnabelPeekWM,
    zavGetApiLogTypeInfo,
    zavGetApiLogDirInfo,
};
// The table is three code pointers behind its size, 16 bytes in a 32-bit build and 32
// in a 64-bit one; it never leaves the process.  What passes through the callbacks is
// the same on both widths: 32-bit results and a directory text of 261 bytes.
static_assert(sizeof(CfgCallbacks) == 4 * sizeof(void *));
static_assert(offsetof(CfgCallbacks, PeekWM) == sizeof(void *));
static_assert(std::is_same_v<decltype(zavIsEnabelPeekWM()), int32_t> &&
              std::is_same_v<decltype(zavGetApiLogTypeInfo()), int32_t> &&
              std::is_same_v<decltype(zavGetApiLogDirInfo(nullptr)), int32_t>);
static_assert(sizeof(SysInfo::LogDir) + 1 == 261);
// Processes of both widths hand the region over through Ready: a 4-byte word whose
// atomics must be lock-free in every build, so that no build's atomics need a lock of
// its own that the other build would not take.
static_assert(std::atomic_ref<int32_t>::is_always_lock_free);

void ReleaseShared()
{
    g_Cfg.SharedMap.store(nullptr, std::memory_order_relaxed);
    ZwMapRelease(g_Cfg.SharedRegion);
    g_Cfg.SharedRegion = nullptr;
}

// The snapshot goes first: a copy-on-write view of the region keeps the region's open
// file, and with it this process's hold, until it is released, so the region's own
// release could not tell that this process was its last holder.
void ReleaseLocal()
{
    ZwMapRelease(g_Cfg.LocalMap);
    g_Cfg.LocalMap = nullptr;
}

// Nothing may be read through the pointer sets once their region is gone.
void ClearSets()
{
    g_Cfg.SharedMap.store(nullptr, std::memory_order_relaxed); // SharedSet goes
    g_Cfg.LoadedCount = 0;
    g_Cfg.WorkSet = CfgPtrSet{};
    g_Cfg.SharedSet = CfgPtrSet{};
    CfgIndexStale();
}

int32_t FailAttach()
{
    ClearSets();
    return 0;
}

// Read from the region itself where the platform can: a process that only copies the
// region then needs no view of it.
bool SharedReady()
{
    return ZwMapAcquireLoad(g_Cfg.SharedRegion, offsetof(CfgMap, Header.Ready)) == 1;
}

// Points all six pointers of `set` into `map`.
void PointInto(CfgPtrSet &set, CfgMap *map)
{
    set.DevCount = &map->Header.DevCount;
    set.HostCount = &map->Header.HostCount;
    set.Ready = &map->Header.Ready;
    set.DevTbl = map->DevTbl;
    set.Sys = &map->Sys;
    set.HostsTbl = map->HostsTbl;
}

// The shared region's view `shared` is there: SharedMap and SharedSet address it.
void MadeShared(CfgMap *shared)
{
    PointInto(g_Cfg.SharedSet, shared);
    g_Cfg.SharedMap.store(shared, std::memory_order_release);
}

// Loads the configuration into a fresh snapshot, stores that into the shared region,
// marks the region ready and lets waiters know the load is done; false when no
// snapshot can be had.  The snapshot is fresh (zero) and private, so the load writes
// memory this process has in hand, and the shared region gets its bytes in one store
// (the platform may write them into the region without faulting in its mapping page
// by page); the loader's snapshot then needs no copy.  Ready is stored last, through
// the mapping, with release order: a waiter that sees it sees the whole region.
//
// A loader without a view of the region (one that took over from a dead loader, when
// the view cannot be made) loads nothing: it lets go without ZwMapLoadDone, and the
// next waiter finds the loader gone and takes over.
bool LoadShared()
{
    CfgMap *shared = static_cast<CfgMap *>(ZwMapView(g_Cfg.SharedRegion));
    if (shared == nullptr)
        return false;
    CfgMap *local = static_cast<CfgMap *>(ZwMapCreate(nullptr, CFGMAP_SIZE, 0, nullptr));
    if (local == nullptr) {
        // This process cannot attach, but the processes that wait for the region (or
        // come to it while it is held) must not wait in vain: the region is loaded where
        // it lies, from zero (a dead loader may have left half a load), before this
        // process lets go of it.
        ZwZeroFill(shared, CFGMAP_SIZE);
        CfgLoadRegion(shared);
        ZwMapLoadDone(g_Cfg.SharedRegion);
        return false;
    }
    g_Cfg.LocalMap = local;
    ZwMapPrefault(local);
    CfgLoadInto(local);
    MadeShared(shared); // the load pointed SharedSet at the region it loaded
    ZwMapStore(g_Cfg.SharedRegion, local, CFGMAP_SIZE);
    std::atomic_ref<int32_t>(shared->Header.Ready).store(1, std::memory_order_release);
    local->Header.Ready = 1;
    ZwMapLoadDone(g_Cfg.SharedRegion);
    return true;
}

enum class Wait { Ready, TakeOver, TimedOut };

// Waits for the loading process.  A loader that died before it finished would leave
// every waiter waiting in vain, and while any of them holds the region every new
// process too; so the first waiter to notice that the loader is gone becomes the
// loader itself.  A loader that is alive but slow gets the full wait.
Wait WaitReady()
{
    if (SharedReady())
        return Wait::Ready; // the common case, without a look at the clock
    const uint32_t start = ZwGetTickCount();
    for (;;) {
        if (SharedReady())
            return Wait::Ready;
        if (ZwMapLoaderGone(g_Cfg.SharedRegion) != 0) {
            if (!SharedReady())
                return Wait::TakeOver;
            ZwMapLoadDone(g_Cfg.SharedRegion); // it finished after all
            return Wait::Ready;
        }
        if (ZwGetTickCount() - start > READY_WAIT_MS)
            return Wait::TimedOut;
        ZwSleep(READY_POLL_MS);
    }
}

// The header of a region written by a crashed or foreign process may be out of range;
// no table walk may then read past its table.
bool HeaderInRange(const CfgMap &map)
{
    const CfgMapHeader &h = map.Header;
    return h.Ready == 1 && h.DevCount >= 0 && h.DevCount <= DEVTBL_MAX && h.HostCount >= 1 &&
           h.HostCount <= HOSTSTBL_MAX;
}

// Makes the page of `map`'s header the process's own: a store of the value it holds,
// made by one read-modify-write, so that a copy-on-write page is copied at its first
// touch instead of being mapped for the read and copied again for the write.
void OwnHeader(CfgMap &map)
{
    std::atomic_ref<int32_t>(map.Header.Ready).fetch_add(0, std::memory_order_relaxed);
}

} // namespace

void CfgPointSet(CfgPtrSet &set, CfgMap *map)
{
    PointInto(set, map);
    CfgIndexStale(); // whatever the region holds now
}

void CfgLoadInto(CfgMap *region)
{
    CfgPointSet(g_Cfg.WorkSet, region);
    CfgPointSet(g_Cfg.SharedSet, region);
    LoadConfig();
}

void CfgLoadRegion(CfgMap *region)
{
    CfgLoadInto(region);
    // The writes of the load become visible before Ready does.
    std::atomic_ref<int32_t>(region->Header.Ready).store(1, std::memory_order_release);
}

namespace
{

// Makes the snapshot `local` the working state, with the shared region as
// g_Cfg.SharedRegion holds it (and its view, when there is one): refuses a header out
// of range, points WorkSet at `local` and creates CfgLock.
int32_t AdoptSnapshot(CfgMap *local)
{
    // Checked on the private copy, once its header is the process's own: a copy-on-write
    // view shares its pages with the region until it writes to them, and whatever a
    // foreign or broken process might write there later, the bounds of the tables
    // stay those checked here.
    OwnHeader(*local);
    if (!HeaderInRange(*local))
        return FailAttach();
    g_Cfg.LocalMap = local;
    g_Cfg.LoadedCount = local->Header.DevCount; // in range, checked above
    CfgPointSet(g_Cfg.WorkSet, local); // the snapshot, which may lie where an earlier one lay
    const ZwLock lock = ZwLockCreate(0, 0);
    if (lock == ZW_NO_LOCK)
        return FailAttach();
    g_Cfg.CfgLock = lock; // last: CfgReady() from here on
    return 1;
}

} // namespace

int32_t CfgAttachRegions(CfgMap *shared, CfgMap *local, bool copy)
{
    if (copy && local != shared)
        std::memcpy(local, shared, CFGMAP_SIZE);
    g_Cfg.SharedRegion = shared;
    MadeShared(shared);
    if (AdoptSnapshot(local) == 0) {
        // The regions stay the caller's: nothing here refers to them any more (the
        // failure cleared the view with the pointer sets).
        g_Cfg.SharedRegion = nullptr;
        g_Cfg.LocalMap = nullptr;
        return 0;
    }
    return 1;
}

CfgMap *CfgSharedView()
{
    if (CfgMap *shared = g_Cfg.SharedMap.load(std::memory_order_acquire); shared != nullptr)
        return shared;
    // The first use in a process that did not load the region: the view is made once,
    // under CfgLock (which the caller may hold already).
    CfgLockGuard lock;
    if (g_Cfg.SharedMap.load(std::memory_order_relaxed) == nullptr) {
        CfgMap *shared = static_cast<CfgMap *>(ZwMapView(g_Cfg.SharedRegion));
        if (shared == nullptr)
            return nullptr; // asked again at the next use
        MadeShared(shared);
    }
    return g_Cfg.SharedMap.load(std::memory_order_relaxed);
}

namespace
{

int32_t AttachRegions()
{
    char name[ZW_NAME_MAX] = {};
    if (ZwRegisterCfgCallbacks(&g_CfgCallbacks) == 0)
        return 0;
    CfgRegionName(name);

    // A process that finds the region made needs its view only for the functions that
    // compare with the region as loaded: the platform may leave it until then.
    uint32_t flags = ZW_MAP_LATE;
    g_Cfg.SharedRegion = ZwMapCreate(name, CFGMAP_SIZE, 0, &flags);
    if (g_Cfg.SharedRegion == nullptr)
        return FailAttach();

    // The snapshot: the loader's is the one it loaded; any other process's is a copy
    // of the ready region (the platform may give it a copy-on-write view of the region
    // rather than a private region filled with a copy).
    bool made = false;
    if ((flags & ZW_MAP_EXISTED) == 0) {
        made = LoadShared();
    } else {
        switch (WaitReady()) {
        case Wait::Ready:
            g_Cfg.LocalMap =
                static_cast<CfgMap *>(ZwMapCopy(nullptr, g_Cfg.SharedRegion, CFGMAP_SIZE));
            made = g_Cfg.LocalMap != nullptr;
            break;
        case Wait::TakeOver:
            // Whatever the dead loader left is overwritten whole by the store.
            made = LoadShared();
            break;
        case Wait::TimedOut:
            break;
        }
    }
    if (!made) {
        ReleaseShared();
        return FailAttach();
    }
    if (AdoptSnapshot(g_Cfg.LocalMap) == 0) {
        ReleaseLocal();
        ReleaseShared();
        return 0;
    }
    return 1;
}

} // namespace

int32_t AttachConfig()
{
    // One look beside the library for the region name and the whole load; its answer
    // is kept here, for as long as the attach needs it.
    char beside[ZW_NAME_MAX];
    ZwBesideFix(PROFILE_FILE, beside, sizeof beside);
    const int32_t attached = AttachRegions();
    ZwBesideUnfix();
    return attached;
}

void DetachConfig()
{
    if (g_Cfg.SharedRegion != nullptr) {
        ClearSets();
        ReleaseLocal();
        ReleaseShared();
    }
    if (g_Cfg.CfgLock != ZW_NO_LOCK) {
        ZwLockClose(g_Cfg.CfgLock);
        g_Cfg.CfgLock = ZW_NO_LOCK;
    }
}

int32_t CfgEntry(ZwModule module, uint32_t reason)
{
    switch (reason) {
    case 1:
        g_Cfg.Module = module;
        ZwSetModule(module);
        return AttachConfig();
    case 0:
        DetachConfig();
        return 1;
    default:
        return 1;
    }
}
