// The platform operations on Windows (everything but the regions, which live in
// region_win32.cpp).
//
// Globals here are trivially destructible (SRW locks, plain arrays, atomics): the
// process detach of the library runs after the C runtime of the DLL has begun to shut
// down, and detach still uses this layer.
//
// Messages: ZwMessageBox is the real MessageBoxA and nothing else.  Tests that must see
// a message without a desktop replace the MessageBoxA entry of the module's import
// table (see tests/process/win32/iat.h); the library offers no switch of its own.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/win32/win32.h"
#include "platform/zw.h"

namespace
{

std::atomic<ZwModule> g_Module{nullptr};

// Copies GetModuleFileNameA's answer out as the other path functions do: the length
// on success; when the buffer is too small it holds what fits, terminated, and the
// result is `size`.
uint32_t ModuleFileName(ZwModule module, char *buf, uint32_t size)
{
    if (buf == nullptr || size == 0)
        return 0;
    const DWORD n = GetModuleFileNameA(static_cast<HMODULE>(module), buf, size);
    if (n == 0) {
        buf[0] = '\0';
        return 0;
    }
    if (n >= size) {
        buf[size - 1] = '\0';
        return size;
    }
    return n;
}

// --- profile file ---

SRWLOCK g_OverrideLock = SRWLOCK_INIT;
char g_ProfileOverride[MAX_PATH] = {};

constexpr char PROFILE_NAME_CHARS[] = "\\/:";

// True when an existing file (not a directory) lies at `path`.
bool IsFile(const char *path)
{
    const DWORD attr = GetFileAttributesA(path);
    return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Where a profile read of `file` goes: the tool's file when one is set; a path as it is
// given; the bare name beside the library when it lies there and the library's
// directory leaves room for it in a path of 259 characters (the rule the region name
// follows); else the bare name, which the Windows profile functions look for in the
// Windows directory.
void ProfilePath(const char *file, char *path, size_t size)
{
    AcquireSRWLockShared(&g_OverrideLock);
    const bool overridden =
        g_ProfileOverride[0] != '\0' && ZwWin32Copy(path, size, g_ProfileOverride);
    ReleaseSRWLockShared(&g_OverrideLock);
    if (overridden)
        return;
    if (std::strpbrk(file, PROFILE_NAME_CHARS) == nullptr) {
        char module[ZW_PATH_MAX];
        const uint32_t len = ModuleFileName(g_Module.load(), module, sizeof module);
        const char *sep = len > 0 && len < sizeof module ? std::strrchr(module, '\\') : nullptr;
        if (sep != nullptr) {
            const size_t dirLen = static_cast<size_t>(sep - module) + 1;
            if (dirLen + std::strlen(file) < ZW_PATH_MAX && dirLen < size) {
                std::memcpy(path, module, dirLen);
                if (ZwWin32Copy(path + dirLen, size - dirLen, file) && IsFile(path))
                    return;
            }
        }
    }
    if (!ZwWin32Copy(path, size, file))
        path[0] = '\0';
}

// The default as the Windows function stores it when the key is missing: trailing
// spaces dropped, cut to size - 1 characters.
int32_t CopyDefault(const char *def, char *buf, int32_t size)
{
    const char *src = def != nullptr ? def : "";
    size_t len = std::strlen(src);
    while (len > 0 && src[len - 1] == ' ')
        --len;
    const size_t room = static_cast<size_t>(size) - 1;
    const size_t n = len < room ? len : room;
    std::memmove(buf, src, n);
    buf[n] = '\0';
    return static_cast<int32_t>(n);
}

// --- API log ---

SRWLOCK g_LogLock = SRWLOCK_INIT;
HANDLE g_LogFile = INVALID_HANDLE_VALUE;
const CfgCallbacks *g_Callbacks = nullptr;
std::atomic<uint32_t> g_Language{0};

constexpr char LOG_FILE_NAME[] = "zavapi.log";

// One line into the open log; the log lock is held.
void LogLine(const char *what)
{
    if (g_LogFile == INVALID_HANDLE_VALUE)
        return;
    char line[64];
    const int n = std::snprintf(line, sizeof line, "%s pid=%lu\r\n", what,
                                static_cast<unsigned long>(GetCurrentProcessId()));
    if (n > 0 && static_cast<size_t>(n) < sizeof line) {
        DWORD written = 0;
        WriteFile(g_LogFile, line, static_cast<DWORD>(n), &written, nullptr);
    }
}

} // namespace

// --- module ---

void ZwSetModule(ZwModule module)
{
    g_Module.store(module);
}

uint32_t ZwGetModuleFileName(ZwModule module, char *buf, uint32_t size)
{
    return ModuleFileName(module, buf, size);
}

uint32_t ZwGetDirectory(int32_t selector, char *buf, uint32_t size)
{
    if (buf == nullptr || size == 0)
        return 0;
    buf[0] = '\0';
    if (selector != ZW_DIR_SYSTEM)
        return 0;
    const UINT n = GetWindowsDirectoryA(buf, size);
    if (n == 0 || n >= size) { // failed, or the buffer is too small: nothing given
        buf[0] = '\0';
        return 0;
    }
    uint32_t len = n;
    if (len > 1 && (buf[len - 1] == '\\' || buf[len - 1] == '/')) // a drive root "C:\"
        buf[--len] = '\0';
    return len;
}

char ZwPathSeparator()
{
    return '\\';
}

int32_t ZwPathsIgnoreCase()
{
    return 1;
}

// --- profile ---

// The platform's own profile functions read the file at every call; a hold has
// nothing to keep.
void ZwProfileHold() {}

void ZwProfileRelease() {}

void ZwProfileFree() {}

void ZwSetProfileFile(const char *path)
{
    AcquireSRWLockExclusive(&g_OverrideLock);
    g_ProfileOverride[0] = '\0';
    if (path != nullptr && path[0] != '\0') {
        // The Windows profile functions look for a name without a directory in the
        // Windows directory; the tool means the file it names from where it runs.
        const DWORD n =
            GetFullPathNameA(path, sizeof g_ProfileOverride, g_ProfileOverride, nullptr);
        if (n == 0 || n >= sizeof g_ProfileOverride)
            g_ProfileOverride[0] = '\0';
    }
    ReleaseSRWLockExclusive(&g_OverrideLock);
}

int32_t ZwProfileGetString(const char *section, const char *key, const char *def, char *buf,
                           int32_t size, const char *file)
{
    if (buf == nullptr || size <= 0)
        return 0;
    // A null section or key would ask the Windows function for a list of names.
    if (section == nullptr || key == nullptr || file == nullptr)
        return CopyDefault(def, buf, size);
    char path[MAX_PATH];
    ProfilePath(file, path, sizeof path);
    if (path[0] == '\0') // a name too long for a path reads no file
        return CopyDefault(def, buf, size);
    return static_cast<int32_t>(
        GetPrivateProfileStringA(section, key, def, buf, static_cast<DWORD>(size), path));
}

int32_t ZwProfileGetInt(const char *section, const char *key, int32_t def, const char *file)
{
    if (section == nullptr || key == nullptr || file == nullptr)
        return def;
    char path[MAX_PATH];
    ProfilePath(file, path, sizeof path);
    if (path[0] == '\0')
        return def;
    return static_cast<int32_t>(GetPrivateProfileIntA(section, key, def, path));
}

// --- locks: a critical section, recursive like the Windows mutex but without a trip
// into the kernel when nobody else holds it ---

ZwLock ZwLockCreate(int32_t, int32_t)
{
    void *mem = HeapAlloc(GetProcessHeap(), 0, sizeof(CRITICAL_SECTION));
    if (mem == nullptr)
        return ZW_NO_LOCK;
    auto *cs = static_cast<CRITICAL_SECTION *>(mem);
    InitializeCriticalSection(cs);
    return reinterpret_cast<ZwLock>(cs);
}

int32_t ZwLockWait(ZwLock lock, int32_t timeoutMs)
{
    if (lock == ZW_NO_LOCK)
        return 0;
    auto *cs = reinterpret_cast<CRITICAL_SECTION *>(lock);
    if (timeoutMs < 0) {
        EnterCriticalSection(cs);
        return 1;
    }
    const DWORD start = GetTickCount();
    for (;;) {
        if (TryEnterCriticalSection(cs))
            return 1;
        if (GetTickCount() - start >= static_cast<DWORD>(timeoutMs))
            return 0;
        Sleep(1);
    }
}

void ZwLockRelease(ZwLock lock)
{
    if (lock != ZW_NO_LOCK)
        LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION *>(lock));
}

void ZwLockClose(ZwLock lock)
{
    if (lock == ZW_NO_LOCK)
        return;
    auto *cs = reinterpret_cast<CRITICAL_SECTION *>(lock);
    DeleteCriticalSection(cs);
    HeapFree(GetProcessHeap(), 0, cs);
}

// --- time ---

uint32_t ZwGetTickCount()
{
    return GetTickCount();
}

void ZwSleep(uint32_t ms)
{
    Sleep(ms);
}

// --- files ---

ZwFile ZwFileOpen(const char *path, uint32_t access, uint32_t share, uint32_t disposition,
                  uint32_t attributes)
{
    if (path == nullptr)
        return ZW_NO_FILE;
    // A directory does not open without FILE_FLAG_BACKUP_SEMANTICS: it is no file.
    const HANDLE h = CreateFileA(path, access, share, nullptr, disposition, attributes, nullptr);
    return h == INVALID_HANDLE_VALUE ? ZW_NO_FILE : reinterpret_cast<ZwFile>(h);
}

void ZwFileClose(ZwFile file)
{
    if (file != ZW_NO_FILE)
        CloseHandle(reinterpret_cast<HANDLE>(file));
}

// --- memory blocks ---

ZwMem ZwMemAlloc(uint32_t size)
{
    return reinterpret_cast<ZwMem>(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size));
}

void *ZwMemLock(ZwMem mem)
{
    return mem != 0 ? GlobalLock(reinterpret_cast<HGLOBAL>(mem)) : nullptr;
}

void ZwMemUnlock(ZwMem mem)
{
    if (mem != 0)
        GlobalUnlock(reinterpret_cast<HGLOBAL>(mem));
}

void ZwMemFree(ZwMem mem)
{
    if (mem != 0)
        GlobalFree(reinterpret_cast<HGLOBAL>(mem));
}

// --- user interface ---

int32_t ZwMessageBox(void *owner, const char *text, const char *caption, uint32_t style)
{
    return MessageBoxA(static_cast<HWND>(owner), text, caption, style);
}

// --- paths ---

// Paths from the profile or from callers may be written with '/'; the library keeps
// them in the Windows form.
void ZwPreparePath(int32_t, char *path)
{
    if (path == nullptr)
        return;
    for (char *p = path; *p != '\0'; ++p) {
        if (*p == '/')
            *p = '\\';
    }
}

int32_t ZwIsDirectory(const char *path)
{
    if (path == nullptr || path[0] == '\0')
        return 0;
    const DWORD attr = GetFileAttributesA(path);
    return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 1 : 0;
}

// --- API log: a file "zavapi.log" in the directory the log-directory callback names ---

void ZwApiLogStart()
{
    AcquireSRWLockShared(&g_LogLock);
    const CfgCallbacks *cb = g_Callbacks;
    const bool running = g_LogFile != INVALID_HANDLE_VALUE;
    ReleaseSRWLockShared(&g_LogLock);
    if (cb == nullptr || running || cb->LogType() != 1)
        return; // a log of type 0 or -1 is not written
    // Ask for the directory without holding the log lock: the callback is the
    // library's own getter.
    char dir[ZW_PATH_MAX + 1] = {};
    cb->LogDir(dir);
    dir[ZW_PATH_MAX] = '\0';
    const size_t len = std::strlen(dir);
    const char *sep = (len > 0 && (dir[len - 1] == '\\' || dir[len - 1] == '/')) ? "" : "\\";
    char path[ZW_PATH_MAX + sizeof LOG_FILE_NAME + 1];
    const int n = std::snprintf(path, sizeof path, "%s%s%s", dir, sep, LOG_FILE_NAME);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path)
        return;
    // Append-only access: lines of several processes never overwrite each other.
    const HANDLE h = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return;
    AcquireSRWLockExclusive(&g_LogLock);
    if (g_LogFile != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
    } else {
        g_LogFile = h;
        LogLine("start");
    }
    ReleaseSRWLockExclusive(&g_LogLock);
}

void ZwApiLogStop()
{
    AcquireSRWLockExclusive(&g_LogLock);
    if (g_LogFile != INVALID_HANDLE_VALUE) {
        LogLine("stop");
        CloseHandle(g_LogFile);
        g_LogFile = INVALID_HANDLE_VALUE;
    }
    ReleaseSRWLockExclusive(&g_LogLock);
}

// The code is kept for whoever asks; the threads of the process keep their own user
// interface language (the host application's choice, not the library's).
void ZwSetLanguage(uint32_t code)
{
    g_Language.store(code, std::memory_order_relaxed);
}

uint32_t ZwGetLanguage()
{
    return g_Language.load(std::memory_order_relaxed);
}

int32_t ZwRegisterCfgCallbacks(const CfgCallbacks *callbacks)
{
    if (callbacks == nullptr || callbacks->Size != static_cast<int32_t>(sizeof(CfgCallbacks)))
        return 0;
    AcquireSRWLockExclusive(&g_LogLock);
    g_Callbacks = callbacks;
    ReleaseSRWLockExclusive(&g_LogLock);
    return 1;
}
