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
// Names: the mapping has exactly the region's name.  Windows keeps named objects in a
// namespace whose separator is '\': a name may hold a backslash only after "Local\" or
// "Global\", any other is refused (ERROR_PATH_NOT_FOUND) and the region cannot be had;
// the library's region names use '/' for that reason.  Names are case-sensitive.  The
// two mutexes append '|' and a word (a name too long for that is cut and given a hash,
// see HelperName); no file path holds a '|', so they never meet the mapping of another
// region named after a directory.  Like every named object, a region's name holds at
// most 259 characters, as the library's region names do.
//
// A Windows mutex belongs to a thread: the loader creates the region and calls
// ZwMapLoadDone in one thread (attach does both in the thread that loads the library).
#include <cstdint>
#include <cstdio>
#include <cstring>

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

// "<name>|<what>" into out.  Windows takes object names of up to 259 characters; when
// that would be longer, the name is cut to leave room for "|", sixteen hexadecimal
// digits of a hash of the whole name, "|" and the word.  False when it does not fit.
bool HelperName(char *out, size_t size, const char *name, const char *what)
{
    const size_t len = std::strlen(name);
    const size_t whatLen = std::strlen(what);
    int n = -1;
    if (len + 1 + whatLen <= OBJECT_NAME_MAX) {
        n = std::snprintf(out, size, "%s|%s", name, what);
    } else {
        uint64_t hash = 14695981039346656037u; // FNV-1a
        for (size_t i = 0; i < len; ++i) {
            hash ^= static_cast<unsigned char>(name[i]);
            hash *= 1099511628211u;
        }
        const size_t keep = OBJECT_NAME_MAX - (1 + 16 + 1 + whatLen);
        n = std::snprintf(out, size, "%.*s|%08lX%08lX|%s", static_cast<int>(keep), name,
                          static_cast<unsigned long>(hash >> 32),
                          static_cast<unsigned long>(hash & 0xFFFFFFFFu), what);
    }
    return n > 0 && static_cast<size_t>(n) < size;
}

// The guard of region `name`, taken; null when it cannot be had.  `create`: make the
// mutex when it does not exist yet (else only an existing one is opened).
HANDLE TakeGuard(const char *name, bool create)
{
    char guardName[OBJECT_NAME_MAX + 1];
    if (!HelperName(guardName, sizeof guardName, name, "Guard"))
        return nullptr;
    const HANDLE guard = create ? CreateMutexA(nullptr, FALSE, guardName)
                                : OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, guardName);
    if (guard == nullptr)
        return nullptr;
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

// Creates or opens the named region into v; the guard is held.
void *MapNamed(const char *name, uint32_t size, View &v, bool &existed)
{
    char loaderName[OBJECT_NAME_MAX + 1];
    if (!HelperName(loaderName, sizeof loaderName, name, "Loader"))
        return nullptr;
    SetLastError(ERROR_SUCCESS);
    v.Mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name);
    if (v.Mapping == nullptr)
        return nullptr;
    existed = GetLastError() == ERROR_ALREADY_EXISTS;

    SetLastError(ERROR_SUCCESS);
    v.Loader = CreateMutexA(nullptr, existed ? FALSE : TRUE, loaderName);
    if (v.Loader == nullptr)
        return nullptr;
    const bool loaderExisted = GetLastError() == ERROR_ALREADY_EXISTS;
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

View *FindView(void *addr)
{
    for (View &v : g_Views) {
        if (v.Addr == addr)
            return &v;
    }
    return nullptr;
}

} // namespace

void *ZwMapCreate(const char *name, uint32_t size, int32_t, uint32_t *flags)
{
    if (size == 0 || (name != nullptr && name[0] == '\0'))
        return nullptr;
    AcquireSRWLockExclusive(&g_ViewLock);
    View *slot = FindView(nullptr);
    void *addr = nullptr;
    if (slot != nullptr && name == nullptr) {
        addr = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        if (addr != nullptr)
            *slot = View{addr, nullptr, nullptr, nullptr, false, false};
    } else if (slot != nullptr) {
        View v{};
        bool existed = false;
        v.Guard = TakeGuard(name, true);
        if (v.Guard != nullptr) {
            v.Addr = MapNamed(name, size, v, existed);
            ReleaseMutex(v.Guard);
        }
        if (v.Addr != nullptr) {
            if (flags != nullptr)
                *flags = existed ? (*flags | ZW_MAP_EXISTED) : (*flags & ~ZW_MAP_EXISTED);
            *slot = v;
            addr = v.Addr;
        } else {
            ReleaseNamed(v);
        }
    }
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

int32_t ZwMapPeek(const char *name, void *buf, uint32_t size)
{
    if (name == nullptr || name[0] == '\0' || buf == nullptr || size == 0)
        return 0;
    // Only an existing guard is opened: without one no process of ours holds the
    // region.  Windows tells the size of a view in whole pages only, so a region is
    // taken as large as its last page.  Under the guard nobody creates the region anew or lets go
    // of it, so the handle held for the copy never keeps a region alive that its last holder left.
    const HANDLE guard = TakeGuard(name, false);
    if (guard == nullptr)
        return 0;
    int32_t copied = 0;
    const HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, name);
    if (mapping != nullptr) {
        const void *p = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
        MEMORY_BASIC_INFORMATION info{};
        if (p != nullptr && VirtualQuery(p, &info, sizeof info) == sizeof info &&
            info.RegionSize >= size) {
            std::memcpy(buf, p, size);
            copied = 1;
        }
        if (p != nullptr)
            UnmapViewOfFile(p);
        CloseHandle(mapping);
    }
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
