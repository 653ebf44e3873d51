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
#include <cwchar>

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

// `text` (terminated) in code page `cp` as UTF-16 into out of `size` characters; false,
// with out empty, when it is not valid in that code page or does not fit.
inline bool ZwWin32Widen(UINT cp, const char *text, wchar_t *out, size_t size)
{
    if (size == 0)
        return false;
    const int n =
        MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, text, -1, out, static_cast<int>(size));
    if (n <= 0) {
        out[0] = L'\0';
        return false;
    }
    return true;
}

// `wide` (terminated) in the ANSI code page into out of `size` bytes; false, with out
// empty, when the code page cannot hold it exactly or it does not fit.
inline bool ZwWin32Narrow(const wchar_t *wide, char *out, size_t size)
{
    if (size == 0)
        return false;
    BOOL lossy = FALSE;
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, out,
                                      static_cast<int>(size), nullptr, &lossy);
    if (n <= 0 || lossy) {
        out[0] = '\0';
        return false;
    }
    return true;
}

// Process detach at process exit: the API log gets its last line and nothing else is
// done (no lock is taken, nothing is waited for); the system closes every handle.
void ZwWin32ProcessExit();
// Process detach of FreeLibrary, after the library's own detach: stops the API log and
// frees what the layer made for itself.
void ZwWin32Unload();
// Frees the security descriptor of the named objects (region_win32.cpp); every region
// has been let go.
void ZwWin32ForgetUser();
