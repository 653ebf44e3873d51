// The life cycle of the configuration in a process: the entry point's logic, attach
// and detach, and the seam they share with the zavcfg command and the benchmarks,
// which load a region of their own and make it the working state the same way.  The
// names attach derives from the library's path (the region-name rule) are in
// region.h.
#pragma once

#include <cstdint>

#include "platform/zw.h"

struct CfgMap;
struct CfgPtrSet;

// The entry point's logic: reason 1 process attach, 0 process detach, 2 and 3 thread
// attach and detach.  Stores the module handle on process attach.
int32_t CfgEntry(ZwModule module, uint32_t reason);

// Attach and detach, run from the library's entry point.
int32_t AttachConfig();
void DetachConfig();

// Points all six pointers of `set` into `map`, and marks the device index stale.
void CfgPointSet(CfgPtrSet &set, CfgMap *map);

// Loads the configuration into `region` (zero when the load begins), which both pointer
// sets address while the load runs; its Ready stays 0.
void CfgLoadInto(CfgMap *region);

// CfgLoadInto, then stores Ready = 1 last, with release order.
void CfgLoadRegion(CfgMap *region);

// Makes the loaded region `shared` and the snapshot `local` the working state: copies
// `shared` into `local` (unless they are one region, or `copy` is false because `local`
// holds it already), makes `shared` the shared region (its handle and its view) with
// SharedSet on it, refuses a header out of range, points WorkSet at `local`, and
// creates CfgLock.  1 when done; 0 with the pointer sets cleared and no lock (the
// regions stay the caller's).
int32_t CfgAttachRegions(CfgMap *shared, CfgMap *local, bool copy = true);
