// The lookups' index of the working view's device table, and the search by address
// that the setters by address share.
#pragma once

#include <cstdint>

#include "store/cfgstate.h"

// The device index of the working view, rebuilt when stale; null when the table
// cannot be indexed (no view, or a DevCount outside 0..255), and the lookups then
// search the table itself.  Called under CfgLock (or by the load's thread).
const CfgDevIndex *CfgIndexCurrent();

// The first used record of the working view whose Address is `masked` (bits 24..31
// of a MachineAddr), whatever its connection; null when none, or when DevCount is out
// of range.  The caller holds CfgLock.
DevEntry *CfgFindAddress(uint32_t masked);
