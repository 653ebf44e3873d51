// Process-global state of the core: the two views of the configuration region, the
// two pointer sets, CfgLock, the module handle, the API log settings' lock and the
// lookups' and the load's indexes.  One instance per process (cfgstate.cpp), set up by
// attach (attach.h) and torn down by detach; the core keeps no other mutable global.
// The platform layers keep their own state behind zw.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/zw.h"
#include "store/cfgmap.h"

// Six pointers into one region.
struct CfgPtrSet {
    int32_t *DevCount;
    int32_t *HostCount;
    int32_t *Ready;
    DevEntry *DevTbl;
    SysInfo *Sys;
    HostEntry *HostsTbl;
};

// Index of the working view's device table for the lookups by name and by address:
// for every machine number n, the first entry named "M%02X" of n, the first with the
// Address n << 24 and a DeviceNo other than 0, and the first with that Address at all.
// It describes the table as it was when built; the lookups rebuild it when it is
// stale.  Every change the library makes to a DevName, Address or DeviceNo below
// DevCount, to DevCount, or to which region the working set addresses, marks it stale
// (CfgIndexStale); so does CfgPointSet.  Code that writes the table by other means must
// call CfgIndexStale too.  Guarded like the table: CfgLock, or the one thread of the
// load.  Fixed size: nothing is allocated.
struct CfgDevIndex {
    const DevEntry *Table;    // the DevTbl it describes; null when stale
    int32_t Count;            // the DevCount it was built for
    uint8_t NamesRegular;     // 1: every DevName below Count is "M" and two hexadecimal digits
    uint8_t AddrsUnique;      // 1: no two entries below Count have the same Address
    uint8_t ByName[256];      // DevId + 1, or 0 for none
    uint8_t ByAddr[256];      // DevId + 1, or 0 for none
    uint8_t FirstByAddr[256]; // DevId + 1, or 0 for none
};

// Index of the TCP host slots, filled by the hosts loader as it builds the table: for
// every key number n, the first slot named "TCP" followed by n in plain decimal ("TCP"
// alone for 0), so that the load finds the host of a TCP machine and the slot a link
// takes over, and zavGetConfigTCPIPData its host, without a walk of the table.  The
// link registration keeps it true (the slot it takes over leaves it); every other
// writer of a Name and CfgIndexStale drop it, and the next search builds it again
// from the table.  A table with "TCP" names the loader could not have written is not
// Regular: the searches walk it.  Guarded like the table.  Fixed size.
struct CfgHostIndex {
    const HostEntry *Table;       // the HostsTbl it describes; null when dropped
    uint8_t Regular;              // 1: it answers for that table; 0: walk it
    int16_t SlotOf[HOSTSTBL_MAX]; // slot of the name with key number n, or -1
};

// The lock of the API log settings: a word taken by exchange, constant-initialized and
// trivially destructible (a global of a DLL gets no dynamic initializer and no atexit
// destructor), and nothing in it throws.  It is held for the copy of a setting only.
struct CfgSpinLock {
    std::atomic<int32_t> Held;
    bool try_lock() noexcept { return Held.exchange(1, std::memory_order_acquire) == 0; }
    void lock() noexcept
    {
        for (uint32_t spins = 0; !try_lock(); ++spins) {
            if (spins >= 64)
                ZwSleep(1); // the holder was preempted: let it run
        }
    }
    void unlock() noexcept { Held.store(0, std::memory_order_release); }
};

struct CfgState {
    ZwModule Module;    // the library's own module
    void *SharedRegion; // the named region shared by all processes (the platform's handle)
    // Its view, stored with release order once SharedSet is on it, so that a thread that
    // loads it (acquire) finds SharedSet there too; null in a process that did not load
    // the region until the first use (CfgSharedView).
    std::atomic<CfgMap *> SharedMap;
    CfgMap *LocalMap;    // this process's snapshot
    CfgPtrSet WorkSet;   // the region being loaded while attach loads, LocalMap afterwards
    CfgPtrSet SharedSet; // SharedMap once it is there
    int32_t LoadedCount; // the machines of the region as loaded (DevCount at attach)
    ZwLock CfgLock;      // guards LocalMap; ZW_NO_LOCK unless attach succeeded
    // Serialises the API log settings (LogType, LogDir).  Unlike CfgLock it exists
    // from the start, since the load sets them and the platform's callbacks read them
    // before attach has finished.  Never held while the API log starts or stops: the
    // platform may call the callbacks from inside those operations.
    CfgSpinLock LogMutex;
    CfgDevIndex DevIndex;   // the lookups' index of WorkSet.DevTbl
    CfgHostIndex HostIndex; // the load's index of WorkSet.HostsTbl
};

extern CfgState g_Cfg;

// Marks the device index stale (the next lookup rebuilds it) and drops the host index.
inline void CfgIndexStale()
{
    g_Cfg.DevIndex.Table = nullptr;
    g_Cfg.HostIndex.Table = nullptr;
}

// True once attach has succeeded: the snapshot and CfgLock exist.  Exported
// functions that touch the region answer their refusal value otherwise.
inline bool CfgReady()
{
    return g_Cfg.CfgLock != ZW_NO_LOCK && g_Cfg.WorkSet.DevTbl != nullptr;
}

// True while some view holds the configuration (during the load, or after attach).
inline bool CfgHasView()
{
    return g_Cfg.WorkSet.DevTbl != nullptr;
}

// The shared region's view, with SharedSet on it: in a process that did not load the
// region, the platform may have given the region without a view, which is then made at
// the first call.  Null when it cannot be made (the next call tries again).  For the
// functions that compare with the region as loaded, from any thread once attach has
// succeeded (attach.cpp).
CfgMap *CfgSharedView();

// Holds CfgLock for the lifetime of the guard.
class CfgLockGuard
{
  public:
    CfgLockGuard() { ZwLockWait(g_Cfg.CfgLock, ZW_WAIT_FOREVER); }
    ~CfgLockGuard() { ZwLockRelease(g_Cfg.CfgLock); }
    CfgLockGuard(const CfgLockGuard &) = delete;
    CfgLockGuard &operator=(const CfgLockGuard &) = delete;
};

// Whole-word reads and writes of fields that some functions read without the lock.
inline int32_t CfgLoadWord(const int32_t &w)
{
    return std::atomic_ref<int32_t>(const_cast<int32_t &>(w)).load(std::memory_order_relaxed);
}
inline uint32_t CfgLoadWord(const uint32_t &w)
{
    return std::atomic_ref<uint32_t>(const_cast<uint32_t &>(w)).load(std::memory_order_relaxed);
}
inline void CfgStoreWord(int32_t &w, int32_t v)
{
    std::atomic_ref<int32_t>(w).store(v, std::memory_order_relaxed);
}
inline void CfgStoreWord(uint32_t &w, uint32_t v)
{
    std::atomic_ref<uint32_t>(w).store(v, std::memory_order_relaxed);
}

// Bits 24..31 of a MachineAddr: what every comparison of addresses compares.
inline uint32_t CfgMasked(int32_t address)
{
    return static_cast<uint32_t>(address) & MACHINE_ADDR_MASK;
}

// Records and host slots of a set that may be walked: its counts, never past the
// tables, whatever a count says.
inline int32_t CfgUsedRecords(const CfgPtrSet &set)
{
    const int32_t n = *set.DevCount;
    return n < 0 ? 0 : (n > DEVTBL_MAX ? DEVTBL_MAX : n);
}
inline int32_t CfgUsedHostSlots(const CfgPtrSet &set)
{
    const int32_t n = *set.HostCount;
    return n < 0 ? 0 : (n > HOSTSTBL_MAX ? HOSTSTBL_MAX : n);
}

// A DevId is valid from 0 to DevCount - 1 of the working view.
inline bool CfgValidDevId(int32_t devId)
{
    return devId >= 0 && devId < *g_Cfg.WorkSet.DevCount;
}
