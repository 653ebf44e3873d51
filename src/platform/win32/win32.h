// Helpers shared by the Windows platform files.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>
#include <cstring>

#include "platform/zw.h"

// Copies `src` with its terminator into dst of `size` bytes; false, with dst
// untouched, when it does not fit.
inline bool ZwWin32Copy(char *dst, size_t size, const char *src)
{
    const size_t len = std::strlen(src);
    if (len >= size)
        return false;
    std::memcpy(dst, src, len + 1);
    return true;
}

// Waits for a mutex; true when this thread owns it afterwards.  A mutex whose owner
// died (WAIT_ABANDONED) is owned as well.
inline bool ZwWin32Take(HANDLE mutex, DWORD timeoutMs)
{
    const DWORD w = WaitForSingleObject(mutex, timeoutMs);
    return w == WAIT_OBJECT_0 || w == WAIT_ABANDONED;
}
