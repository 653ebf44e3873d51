// Counting allocator of the benchmark programs: every malloc-family call of the
// process (operator new included, which calls malloc) is counted while counting is
// on, and the live heap bytes are tracked all the time.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Starts counting allocations (malloc, calloc, realloc, the aligned forms) from 0.
void AllocCountStart(void);
// Stops counting; the number of allocations since AllocCountStart.
long AllocCountStop(void);
// Heap bytes allocated and not yet freed, as the allocator reports their usable size.
long AllocLiveBytes(void);

#ifdef __cplusplus
}
#endif
