// Memory regions on Windows.
//
// A named region is a file mapping on the paging file under the region's own name; the
// system keeps it while some process holds a handle to it, also a process that is
// killed only until the system closes its handles.  Two named mutexes go with it:
//
//   "<name>|Guard"   held while a process creates, opens or lets go of the region, or
//                    peeks at it, so that the mapping and its loader mutex appear and
//                    vanish together for everybody else;
//   "<name>|Loader"  created owned by the process that created the region, its loader,
//                    and released when the load is done (ZwMapLoadDone).  A waiter that
//                    gets it with WAIT_ABANDONED knows that the loader's thread ended
//                    before it finished, and is the loader now.
//
// Names: region names come in the name form (UTF-8, see zw.h) and are used as UTF-16
// names, so a directory with any characters is kept exactly.  The mapping has exactly
// the region's name.  Windows keeps named objects in a namespace whose separator is
// '\': a name may hold a backslash only after "Local\" or "Global\", any other is
// refused (ERROR_PATH_NOT_FOUND) and the region cannot be had; the library's region
// names use '/' for that reason.  Names are case-sensitive.  The two mutexes append '|'
// and a word (a name too long for that is cut and given a hash, see HelperName); no
// file path holds a '|', so they never meet the mapping of another region named after
// a directory.  Like every named object, a region's name holds at most 259 characters,
// as the library's region names do.
//
// Access: the mapping and both mutexes are created with a security descriptor of their
// own: owned by the user of the process, full access for that user only, and the
// medium integrity label, so that every process of the user, elevated or not, opens
// what the first of them made.  The named objects of a session are visible to every
// user in it: an existing object is taken for ours only when its owner is our user.
// When the region's objects exist but are someone else's, or cannot be opened, the
// region "<name>|<user's SID>" is used instead (the user's processes still share
// one), and when that is someone else's too, a private region: the process loads its
// own configuration and never fails for another user's objects.
//
// A Windows mutex belongs to a thread: the loader creates the region and calls
// ZwMapLoadDone in one thread (attach does both in the thread that loads the library).
#include <aclapi.h>
#include <sddl.h>

#include <cstdint>
#include <atomic>
#include <cstring>
#include <cwchar>
#include <iterator>

#include "platform/win32/win32.h"
#include "platform/zw.h"

namespace
{

constexpr int MAX_VIEWS = 32;
// The guard is held for a few calls only; a holder that dies gives it up at once.
constexpr DWORD GUARD_WAIT_MS = 30000;
// A loader mutex without a region is left by a process that the system is still
// taking down; it goes with that process's handles.
constexpr DWORD STALE_LOADER_WAIT_MS = 5000;
constexpr size_t OBJECT_NAME_MAX = MAX_PATH - 1; // characters of a named object's name
constexpr size_t SID_TEXT_MAX = 192;             // "S-1-..." of any SID, terminated

struct View {
    void *Addr;
    HANDLE Mapping; // null for a private view
    HANDLE Loader;
    HANDLE Guard;
    bool Loading; // this thread owns the loader mutex for this view
    bool Orphan;  // opened a region whose loader mutex nobody held
};

SRWLOCK g_ViewLock = SRWLOCK_INIT;
View g_Views[MAX_VIEWS] = {};

// --- the user and the security descriptor of our objects ---

// Made once, under g_ViewLock, and kept until the library is unloaded; the descriptor
// comes from LocalAlloc (ZwWin32ForgetUser frees it).
bool g_UserKnown = false;
unsigned char g_UserSid[SECURITY_MAX_SID_SIZE] = {};
wchar_t g_UserSidText[SID_TEXT_MAX] = {};
PSECURITY_DESCRIPTOR g_Descriptor = nullptr;

// The user of the process and our objects' descriptor; false when they cannot be had.
// g_ViewLock is held.
bool KnowUser()
{
    if (g_UserKnown)
        return true;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    alignas(TOKEN_USER) unsigned char info[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD got = 0;
    const BOOL ok = GetTokenInformation(token, TokenUser, info, sizeof info, &got);
    CloseHandle(token);
    if (!ok)
        return false;
    const PSID sid = reinterpret_cast<const TOKEN_USER *>(info)->User.Sid;
    if (!IsValidSid(sid) || !CopySid(sizeof g_UserSid, g_UserSid, sid))
        return false;
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(g_UserSid, &text))
        return false;
    const bool fits = std::wcslen(text) < SID_TEXT_MAX;
    if (fits)
        std::wcscpy(g_UserSidText, text);
    LocalFree(text);
    if (!fits)
        return false;
    // Owner: the user; access: the user alone; label: medium, so that a process of the
    // user that is not elevated may write what an elevated one created.
    wchar_t sddl[3 * SID_TEXT_MAX + 32];
    const int n = _snwprintf(sddl, std::size(sddl), L"O:%lsD:P(A;;GA;;;%ls)S:(ML;;NW;;;ME)",
                             g_UserSidText, g_UserSidText);
    if (n < 0 || static_cast<size_t>(n) >= std::size(sddl) ||
        !ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &g_Descriptor,
                                                              nullptr))
        return false;
    g_UserKnown = true;
    return true;
}

SECURITY_ATTRIBUTES OurAttributes()
{
    return SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), g_Descriptor, FALSE};
}

// True when the object behind `h` is owned by the user of this process.
bool Ours(HANDLE h)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetSecurityInfo(h, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                        nullptr, &sd) != ERROR_SUCCESS)
        return false;
    const bool ours = owner != nullptr && EqualSid(owner, g_UserSid);
    LocalFree(sd);
    return ours;
}

// --- names ---

// A region name (UTF-8) as the UTF-16 name of the object; false when it is not valid
// UTF-8 or longer than a named object's name.
bool WideName(const char *name, wchar_t *out, size_t size)
{
    return ZwWin32Widen(CP_UTF8, name, out, size) && std::wcslen(out) <= OBJECT_NAME_MAX;
}

// True for the errors of a name that an object we may not use holds: denied to us, or
// an object of another kind.
bool Taken(DWORD error)
{
    return error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_HANDLE;
}

// "<name>|<what>" into out.  Windows takes object names of up to 259 characters; when
// that would be longer, the name is cut to leave room for "|", sixteen hexadecimal
// digits of a hash of the whole name, "|" and the word.  False when it does not fit.
bool HelperName(wchar_t *out, size_t size, const wchar_t *name, const wchar_t *what)
{
    const size_t len = std::wcslen(name);
    const size_t whatLen = std::wcslen(what);
    int n = -1;
    if (len + 1 + whatLen <= OBJECT_NAME_MAX) {
        n = _snwprintf(out, size, L"%ls|%ls", name, what);
    } else {
        uint64_t hash = 14695981039346656037u; // FNV-1a over the UTF-16 units
        for (size_t i = 0; i < len; ++i) {
            hash ^= static_cast<uint16_t>(name[i]);
            hash *= 1099511628211u;
        }
        if (1 + 16 + 1 + whatLen > OBJECT_NAME_MAX)
            return false;
        const size_t keep = OBJECT_NAME_MAX - (1 + 16 + 1 + whatLen);
        n = _snwprintf(out, size, L"%.*ls|%08lX%08lX|%ls", static_cast<int>(keep), name,
                       static_cast<unsigned long>(hash >> 32),
                       static_cast<unsigned long>(hash & 0xFFFFFFFFu), what);
    }
    return n > 0 && static_cast<size_t>(n) < size;
}

// The guard of region `name`, taken; null when it cannot be had.  `create`: make the
// mutex when it does not exist yet (else only an existing one is opened).  *foreign:
// the guard exists but is not ours, or is denied to us.
HANDLE TakeGuard(const wchar_t *name, bool create, bool *foreign)
{
    wchar_t guardName[OBJECT_NAME_MAX + 1];
    if (!HelperName(guardName, std::size(guardName), name, L"Guard"))
        return nullptr;
    SECURITY_ATTRIBUTES sa = OurAttributes();
    SetLastError(ERROR_SUCCESS);
    const HANDLE guard =
        create ? CreateMutexW(&sa, FALSE, guardName)
               : OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE | READ_CONTROL, FALSE, guardName);
    if (guard == nullptr) {
        *foreign = Taken(GetLastError());
        return nullptr;
    }
    // A mutex this call made carries our descriptor; only an existing one is checked.
    const bool existed = !create || GetLastError() == ERROR_ALREADY_EXISTS;
    if (existed && !Ours(guard)) {
        *foreign = true;
        CloseHandle(guard);
        return nullptr;
    }
    if (!ZwWin32Take(guard, GUARD_WAIT_MS)) {
        CloseHandle(guard);
        return nullptr;
    }
    return guard;
}

void CloseIf(HANDLE h)
{
    if (h != nullptr)
        CloseHandle(h);
}

// Creates or opens the named region into v; the guard is held.  *foreign: the region's
// objects exist but are not ours.
void *MapNamed(const wchar_t *name, uint32_t size, View &v, bool &existed, bool &foreign)
{
    wchar_t loaderName[OBJECT_NAME_MAX + 1];
    if (!HelperName(loaderName, std::size(loaderName), name, L"Loader"))
        return nullptr;
    SECURITY_ATTRIBUTES sa = OurAttributes();
    SetLastError(ERROR_SUCCESS);
    v.Mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, &sa, PAGE_READWRITE, 0, size, name);
    if (v.Mapping == nullptr) {
        foreign = Taken(GetLastError());
        return nullptr;
    }
    existed = GetLastError() == ERROR_ALREADY_EXISTS;
    if (existed && !Ours(v.Mapping)) {
        foreign = true;
        return nullptr;
    }

    SetLastError(ERROR_SUCCESS);
    v.Loader = CreateMutexW(&sa, existed ? FALSE : TRUE, loaderName);
    if (v.Loader == nullptr) {
        foreign = Taken(GetLastError());
        return nullptr;
    }
    const bool loaderExisted = GetLastError() == ERROR_ALREADY_EXISTS;
    if (loaderExisted && !Ours(v.Loader)) {
        foreign = true;
        return nullptr;
    }
    if (!existed) {
        // The creator is the loader.  A mutex that outlived its region is taken over.
        v.Loading = !loaderExisted || ZwWin32Take(v.Loader, STALE_LOADER_WAIT_MS);
        if (!v.Loading)
            return nullptr;
    } else {
        // The creator makes the mutex under the guard, and every holder keeps it open:
        // when this call made it, nobody is loading.
        v.Orphan = !loaderExisted;
    }
    // An existing region smaller than `size` gives no view.
    return MapViewOfFile(v.Mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, size);
}

// A loader that lets go of its view before ZwMapLoadDone releases the loader mutex: the
// waiters take that for a finished load (attach never lets go of a region it loads).
void ReleaseNamed(View &v)
{
    const bool guarded = v.Guard != nullptr && ZwWin32Take(v.Guard, GUARD_WAIT_MS);
    if (v.Loading)
        ReleaseMutex(v.Loader);
    if (v.Addr != nullptr)
        UnmapViewOfFile(v.Addr);
    // The region first: a process that creates it anew then finds no loader mutex of
    // ours, or one nobody owns.
    CloseIf(v.Mapping);
    CloseIf(v.Loader);
    if (guarded)
        ReleaseMutex(v.Guard);
    CloseIf(v.Guard);
}

// The named region `name` into v: created or opened under its guard.  *foreign: its
// objects exist but are someone else's (or are denied to us).
bool OpenNamed(const wchar_t *name, uint32_t size, View &v, bool &existed, bool &foreign)
{
    v = View{};
    v.Guard = TakeGuard(name, true, &foreign);
    if (v.Guard == nullptr)
        return false;
    v.Addr = MapNamed(name, size, v, existed, foreign);
    ReleaseMutex(v.Guard);
    if (v.Addr != nullptr)
        return true;
    ReleaseNamed(v);
    v = View{};
    return false;
}

void *PrivateView(uint32_t size)
{
    return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

View *FindView(void *addr)
{
    for (View &v : g_Views) {
        if (v.Addr == addr)
            return &v;
    }
    return nullptr;
}

} // namespace

void ZwWin32ForgetUser()
{
    AcquireSRWLockExclusive(&g_ViewLock);
    if (g_Descriptor != nullptr)
        LocalFree(g_Descriptor);
    g_Descriptor = nullptr;
    g_UserKnown = false;
    ReleaseSRWLockExclusive(&g_ViewLock);
}

void *ZwMapCreate(const char *name, uint32_t size, int32_t, uint32_t *flags)
{
    if (size == 0 || (name != nullptr && name[0] == '\0'))
        return nullptr;
    AcquireSRWLockExclusive(&g_ViewLock);
    View *slot = FindView(nullptr);
    void *addr = nullptr;
    bool existed = false;
    if (slot != nullptr && name == nullptr) {
        addr = PrivateView(size);
        if (addr != nullptr)
            *slot = View{addr, nullptr, nullptr, nullptr, false, false};
    } else if (slot != nullptr && KnowUser()) {
        wchar_t wide[OBJECT_NAME_MAX + 1];
        View v{};
        bool foreign = false;
        if (WideName(name, wide, std::size(wide)) && !OpenNamed(wide, size, v, existed, foreign) &&
            foreign) {
            // Someone else's objects under our name: the region of our user.
            wchar_t own[OBJECT_NAME_MAX + 1];
            foreign = false;
            existed = false;
            if (HelperName(own, std::size(own), wide, g_UserSidText) &&
                !OpenNamed(own, size, v, existed, foreign) && foreign) {
                // Taken as well: a region of this process alone, which it loads.
                existed = false;
                v = View{PrivateView(size), nullptr, nullptr, nullptr, false, false};
            }
        }
        if (v.Addr != nullptr) {
            *slot = v;
            addr = v.Addr;
        }
    }
    if (addr != nullptr && flags != nullptr)
        *flags = existed ? (*flags | ZW_MAP_EXISTED) : (*flags & ~ZW_MAP_EXISTED);
    ReleaseSRWLockExclusive(&g_ViewLock);
    return addr;
}

void ZwMapRelease(void *view)
{
    if (view == nullptr)
        return;
    AcquireSRWLockExclusive(&g_ViewLock);
    View *v = FindView(view);
    if (v != nullptr) {
        if (v->Mapping == nullptr)
            VirtualFree(v->Addr, 0, MEM_RELEASE);
        else
            ReleaseNamed(*v);
        *v = View{};
    }
    ReleaseSRWLockExclusive(&g_ViewLock);
}

int32_t ZwMapLoaderGone(void *view)
{
    if (view == nullptr)
        return 0;
    int32_t gone = 0;
    AcquireSRWLockExclusive(&g_ViewLock);
    View *v = FindView(view);
    // A view that is the loader itself asks in vain: the mutex is recursive, so a wait
    // of its own thread would succeed without telling anything.
    if (v != nullptr && v->Mapping != nullptr && !v->Loading) {
        switch (WaitForSingleObject(v->Loader, 0)) {
        case WAIT_ABANDONED: // the loader's thread ended while it held the mutex
            v->Loading = true;
            gone = 1;
            break;
        case WAIT_OBJECT_0:
            if (v->Orphan) {
                // Nobody held the mutex when this view opened the region: its loader
                // was gone before, so this view loads.
                v->Loading = true;
                gone = 1;
            } else {
                ReleaseMutex(v->Loader); // the loader finished
            }
            break;
        default: // WAIT_TIMEOUT: the loader is at work
            break;
        }
        v->Orphan = false;
    }
    ReleaseSRWLockExclusive(&g_ViewLock);
    return gone;
}

void ZwMapLoadDone(void *view)
{
    if (view == nullptr)
        return;
    AcquireSRWLockExclusive(&g_ViewLock);
    View *v = FindView(view);
    if (v != nullptr && v->Mapping != nullptr && v->Loading) {
        ReleaseMutex(v->Loader);
        v->Loading = false;
    }
    ReleaseSRWLockExclusive(&g_ViewLock);
}

void *ZwMapCopy(void *dst, const void *view, uint32_t size)
{
    if (dst == nullptr) {
        dst = ZwMapCreate(nullptr, size, 0, nullptr);
        if (dst == nullptr)
            return nullptr;
    }
    std::memcpy(dst, view, size);
    return dst;
}

int32_t ZwMapAcquireLoad(const void *view, uint32_t offset)
{
    auto *word =
        reinterpret_cast<int32_t *>(static_cast<char *>(const_cast<void *>(view)) + offset);
    return std::atomic_ref<int32_t>(*word).load(std::memory_order_acquire);
}

// Every view is mapped when it is made (ZW_MAP_LATE asks nothing of Windows): the
// snapshot of a process that did not load the region is a copy made through it.
void *ZwMapView(void *region)
{
    return region;
}

void ZwMapPrefault(void *) {}

void ZwMapStore(void *view, const void *src, uint32_t size)
{
    std::memcpy(view, src, size);
}

int32_t ZwMapPeek(const char *name, void *buf, uint32_t size)
{
    if (name == nullptr || name[0] == '\0' || buf == nullptr || size == 0)
        return 0;
    wchar_t wide[OBJECT_NAME_MAX + 1];
    AcquireSRWLockExclusive(&g_ViewLock);
    const bool known = KnowUser();
    ReleaseSRWLockExclusive(&g_ViewLock);
    if (!known || !WideName(name, wide, std::size(wide)))
        return 0;
    // Only an existing guard of ours is opened: without one no process of ours holds
    // the region.  Windows tells the size of a view in whole pages only, so a region is
    // taken as large as its last page.  Under the guard nobody creates the region anew
    // or lets go of it, so the handle held for the copy never keeps a region alive that
    // its last holder left.
    bool foreign = false;
    const HANDLE guard = TakeGuard(wide, false, &foreign);
    if (guard == nullptr)
        return 0;
    int32_t copied = 0;
    const HANDLE mapping = OpenFileMappingW(FILE_MAP_READ | READ_CONTROL, FALSE, wide);
    if (mapping != nullptr && Ours(mapping)) {
        const void *p = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
        MEMORY_BASIC_INFORMATION info{};
        if (p != nullptr && VirtualQuery(p, &info, sizeof info) == sizeof info &&
            info.RegionSize >= size) {
            std::memcpy(buf, p, size);
            copied = 1;
        }
        if (p != nullptr)
            UnmapViewOfFile(p);
    }
    CloseIf(mapping);
    ReleaseMutex(guard);
    CloseHandle(guard);
    return copied;
}

int32_t ZwMapHolders(const char *, uint32_t *, uint32_t)
{
    // Windows names no process that has a handle to a file mapping: the handle tables
    // of other processes are not open to a documented call.
    return -1;
}
