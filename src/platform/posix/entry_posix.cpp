// The library's entry point on POSIX systems: process attach when the library is
// loaded, process detach when it is unloaded or the process exits.
//
// A failed attach cannot refuse the load here; the exported functions then answer
// their refusal values.
#include <dlfcn.h>

#include <cstdlib>

#include "platform/zw.h"
#include "store/attach.h"

#ifdef ZAVCFG_STATIC_CXX_RUNTIME
// The C++ runtime linked into the library sets aside a reserve for exceptions when it
// starts and frees it only here (its hook for leak checkers).
namespace __gnu_cxx
{
void __freeres();

// The runtime's own handler of std::terminate names the exception's type, which brings
// its demangler (some 60 kB of code) into the library. No exception leaves the library's
// code; should one ever reach std::terminate, the process ends as it would there, without
// the message.
void __verbose_terminate_handler() // NOLINT(bugprone-reserved-identifier)
{
    std::abort();
}
} // namespace __gnu_cxx
#endif

namespace
{

ZwModule g_Self = nullptr;
const char g_Anchor = 0; // an address inside the library

__attribute__((constructor)) void ZavcfgProcessAttach()
{
    Dl_info info{};
    if (dladdr(&g_Anchor, &info) != 0)
        g_Self = info.dli_fbase;
    CfgEntry(g_Self, 1);
}

__attribute__((destructor)) void ZavcfgProcessDetach()
{
    CfgEntry(g_Self, 0);
    ZwProfileFree(); // the library may be unloaded: nothing it allocated stays behind
#ifdef ZAVCFG_STATIC_CXX_RUNTIME
    __gnu_cxx::__freeres();
#endif
}

} // namespace
