// The library's entry point on Windows.  The C runtime of the DLL calls DllMain after
// its own start-up and before its shut-down; a process attach that returns FALSE makes
// the runtime call DllMain once more with process detach, and the system then refuses
// to load the library into the process.
#include "platform/win32/win32.h"
#include "store/attach.h"

// The reason codes of Windows are the ones CfgEntry takes.
static_assert(DLL_PROCESS_DETACH == 0 && DLL_PROCESS_ATTACH == 1 && DLL_THREAD_ATTACH == 2 &&
              DLL_THREAD_DETACH == 3);

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    return CfgEntry(instance, reason) != 0 ? TRUE : FALSE;
}
