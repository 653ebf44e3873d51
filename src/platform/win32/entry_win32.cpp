// The library's entry point on Windows.  The C runtime of the DLL calls DllMain after
// its own start-up and before its shut-down; a process attach that returns FALSE makes
// the runtime call DllMain once more with process detach, and the system then refuses
// to load the library into the process.
//
// Process detach comes two ways.  FreeLibrary (lpReserved null): the process goes on,
// so everything is let go, the API log file included.  Process exit (lpReserved not
// null): the other threads are gone, perhaps in the middle of holding a lock, and the
// system is about to close every handle; the detach only ends the API log and waits
// for nothing (a guard mutex held by another process would otherwise hold up the exit).
#include "platform/win32/win32.h"
#include "platform/zw.h"
#include "store/attach.h"

// The reason codes of Windows are the ones CfgEntry takes.
static_assert(DLL_PROCESS_DETACH == 0 && DLL_PROCESS_ATTACH == 1 && DLL_THREAD_ATTACH == 2 &&
              DLL_THREAD_DETACH == 3);

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_DETACH && reserved != nullptr) {
        ZwWin32ProcessExit();
        return TRUE;
    }
    const BOOL ok = CfgEntry(instance, reason) != 0 ? TRUE : FALSE;
    if (reason == DLL_PROCESS_DETACH) {
        ZwWin32Unload();
        ZwProfileFree(); // the parsed profile goes with the library
    }
    return ok;
}
