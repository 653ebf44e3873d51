// Holds of the profile (see profile.h): one look at the file for all the reads of
// one operation.
#include <atomic>
#include <mutex>
#include <thread>

#include "platform/profile.h"

namespace
{

// Holds of the profile (see profile.h).  The owner is compared without the mutex: a
// thread finds its own id there only when it stored it itself and has not let go.
std::mutex g_HoldMutex;
std::atomic<std::thread::id> g_HoldOwner;
uint32_t g_HoldDepth = 0;  // guarded by g_HoldMutex
uint64_t g_HoldNumber = 0; // guarded by g_HoldMutex

} // namespace

void ProfileHold()
{
    const std::thread::id self = std::this_thread::get_id();
    if (g_HoldOwner.load(std::memory_order_relaxed) == self) {
        ++g_HoldDepth;
        return;
    }
    g_HoldMutex.lock();
    g_HoldOwner.store(self, std::memory_order_relaxed);
    g_HoldDepth = 1;
    ++g_HoldNumber;
}

void ProfileRelease()
{
    if (g_HoldOwner.load(std::memory_order_relaxed) != std::this_thread::get_id())
        return; // not held by this thread: nothing to let go
    if (--g_HoldDepth == 0) {
        g_HoldOwner.store(std::thread::id(), std::memory_order_relaxed);
        g_HoldMutex.unlock();
    }
}

uint64_t ProfileHoldNumber()
{
    return g_HoldOwner.load(std::memory_order_relaxed) == std::this_thread::get_id() ? g_HoldNumber
                                                                                     : 0;
}
