// The library's entry point on POSIX systems: process attach when the library is
// loaded, process detach when it is unloaded or the process exits.
//
// A failed attach cannot refuse the load here; the exported functions then answer
// their refusal values.
#include "platform/posix/posix.h"
#include "platform/zw.h"
#include "store/attach.h"

namespace
{

ZwModule g_Self = nullptr;
const char g_Anchor = 0; // an address inside the library

__attribute__((constructor)) void ZavcfgProcessAttach()
{
    if (!ZwPosixObjectAt(&g_Anchor, &g_Self, nullptr))
        g_Self = nullptr;
    CfgEntry(g_Self, 1);
}

__attribute__((destructor)) void ZavcfgProcessDetach()
{
    CfgEntry(g_Self, 0);
    ZwProfileFree(); // the library may be unloaded: nothing it allocated stays behind
}

} // namespace
