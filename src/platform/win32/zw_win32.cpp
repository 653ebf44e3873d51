// The platform operations on Windows (everything but the regions, which live in
// region_win32.cpp).
//
// Globals here are trivially destructible (SRW locks, plain arrays, atomics): the
// process detach of the library runs after the C runtime of the DLL has begun to shut
// down, and detach still uses this layer.
//
// Messages: ZwMessageBox is the real MessageBoxA and nothing else.  USER32 is loaded at
// the first message only (LoadLibrary, then GetProcAddress of MessageBoxA at every
// message), so a process that never shows one never loads it.  Tests that must see a
// message without a desktop replace the GetProcAddress entry of the module's import
// table (see tests/process/win32/pe.h); the library offers no switch of its own.
//
// Paths beside the library and region names are UTF-8 texts here (the platform's name
// form, see zw.h): the module path is taken in UTF-16 and kept so, and every such text
// becomes UTF-16 again for the system's wide functions.  Other paths are ANSI texts.
#include <atomic>
#include <cwchar>
#include <iterator>
#include <cstdio>
#include <cstring>

#include "platform/profile.h"
#include "platform/profile_cache.h"
#include "platform/win32/win32.h"
#include "platform/zw.h"

namespace
{

std::atomic<ZwModule> g_Module{nullptr};

// The library's directory with its final separator, taken from the wide module path
// when the module is set: in UTF-16 and in UTF-8 (the name form).  Empty when unknown.
SRWLOCK g_ModuleDirLock = SRWLOCK_INIT;
wchar_t g_ModuleDirW[ZW_PATH_MAX] = {};
char g_ModuleDirU8[ZW_NAME_MAX] = {};
uint32_t g_ModuleDirU8Len = 0;

// Module paths are read into a buffer large enough for any directory the rule takes
// and any file name after it; a longer path has a directory too long anyway.
constexpr DWORD MODULE_PATH_CHARS = 1024;

void TakeModuleDirectory(ZwModule module)
{
    wchar_t path[MODULE_PATH_CHARS];
    const DWORD n = GetModuleFileNameW(static_cast<HMODULE>(module), path, MODULE_PATH_CHARS);
    size_t dirLen = 0;
    if (n > 0 && n < MODULE_PATH_CHARS) {
        for (size_t i = n; i > 0; --i) {
            if (path[i - 1] == L'\\') {
                dirLen = i;
                break;
            }
        }
    }
    AcquireSRWLockExclusive(&g_ModuleDirLock);
    g_ModuleDirW[0] = L'\0';
    g_ModuleDirU8[0] = '\0';
    g_ModuleDirU8Len = 0;
    if (dirLen > 0 && dirLen < ZW_PATH_MAX) {
        // A directory that is not valid UTF-16 has no exact UTF-8 form: it stays unknown.
        const int u8 =
            WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, path, static_cast<int>(dirLen),
                                g_ModuleDirU8, ZW_NAME_MAX - 1, nullptr, nullptr);
        if (u8 > 0) {
            std::memcpy(g_ModuleDirW, path, dirLen * sizeof(wchar_t));
            g_ModuleDirW[dirLen] = L'\0';
            g_ModuleDirU8[u8] = '\0';
            g_ModuleDirU8Len = static_cast<uint32_t>(u8);
        }
    }
    ReleaseSRWLockExclusive(&g_ModuleDirLock);
}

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
wchar_t g_ProfileOverride[MAX_PATH] = {}; // full path, from the name form (UTF-8)

constexpr char PROFILE_NAME_CHARS[] = "\\/:";

// The bare name `file` in the Windows directory, where the Windows profile functions
// look for it, as a wide path: the profile reads and the profile check's second place
// form it here.  False, with path empty, when it does not fit.
bool SystemFilePathW(const char *file, wchar_t *path, size_t size)
{
    wchar_t name[MAX_PATH];
    const UINT n = GetWindowsDirectoryW(path, static_cast<UINT>(size));
    if (n == 0 || n >= size || !ZwWin32Widen(CP_ACP, file, name, MAX_PATH) ||
        n + 1 + std::wcslen(name) >= size) {
        path[0] = L'\0';
        return false;
    }
    size_t len = n;
    if (path[len - 1] != L'\\')
        path[len++] = L'\\';
    std::wcscpy(path + len, name);
    return true;
}

// Where a profile read of `file` goes, as a wide path: the tool's file when one is set
// (given in the name form); a path as it is given (ANSI); the bare name beside the library when the
// library's one rule says so (ZwBesideLibrary); else the bare name in the Windows directory, where
// the Windows profile functions look for it.  Empty when none can be formed.
void ProfilePathW(const char *file, wchar_t *path, size_t size)
{
    path[0] = L'\0';
    AcquireSRWLockShared(&g_OverrideLock);
    const size_t overrideLen = std::wcslen(g_ProfileOverride);
    const bool overridden = overrideLen > 0 && overrideLen < size;
    if (overridden)
        std::wmemcpy(path, g_ProfileOverride, overrideLen + 1);
    ReleaseSRWLockShared(&g_OverrideLock);
    if (overridden)
        return;
    if (std::strpbrk(file, PROFILE_NAME_CHARS) != nullptr) {
        ZwWin32Widen(CP_ACP, file, path, size);
        return;
    }
    char beside[ZW_NAME_MAX];
    if (ZwBesideLibrary(file, beside, sizeof beside) > 0) {
        ZwWin32Widen(CP_UTF8, beside, path, size);
        return;
    }
    SystemFilePathW(file, path, size);
}

// `wide` in the ANSI form the platform's A functions take: as it is when the code page
// holds it, else its short (8.3) form when the code page holds that, else empty (false).
bool AnsiPath(const wchar_t *wide, char *path, size_t size)
{
    if (size == 0)
        return false;
    path[0] = '\0';
    if (wide[0] == L'\0')
        return false;
    if (ZwWin32Narrow(wide, path, size))
        return true;
    wchar_t shortPath[MAX_PATH];
    const DWORD n = GetShortPathNameW(wide, shortPath, MAX_PATH);
    if (n == 0 || n >= MAX_PATH || !ZwWin32Narrow(shortPath, path, size)) {
        path[0] = '\0';
        return false;
    }
    return true;
}

// Opens a profile file to read it: the one place that does, so that the form of the
// path it takes can change in one place.  Others may read, write, rename or delete
// the file meanwhile, as the platform's own profile functions let them.
HANDLE OpenProfileFile(const wchar_t *path)
{
    return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Whether the profile reads could open `path`: the probes ask this, so a file they find
// is one the reads open.  A directory does not open without FILE_FLAG_BACKUP_SEMANTICS:
// it is no file.
bool OpensForReading(const wchar_t *path)
{
    const HANDLE h = OpenProfileFile(path);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(h);
    return true;
}

#ifdef ZAVCFG_WIN32_NATIVE_PROFILE
// The path in the ANSI form the platform's own A functions take (AnsiPath).
void ProfilePath(const char *file, char *path, size_t size)
{
    wchar_t wide[MAX_PATH];
    ProfilePathW(file, wide, MAX_PATH);
    AnsiPath(wide, path, size);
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
#else
// --- the portable reader's look at a profile file (profile_cache.h) ---

// NtQueryInformationFile of ntdll (always loaded), for the file's index on its volume:
// GetFileInformationByHandle gives it too, but asks for the volume's serial number as
// well, which takes Wine about 0.7 ms.
using QueryFileFn = LONG(WINAPI *)(HANDLE, void *, void *, ULONG, ULONG);
std::atomic<QueryFileFn> g_QueryFile{nullptr};
constexpr ULONG FILE_INTERNAL_INFORMATION_CLASS = 6;

uint64_t FileIndex(HANDLE h)
{
    QueryFileFn query = g_QueryFile.load(std::memory_order_acquire);
    if (query == nullptr) {
        const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        const FARPROC p =
            ntdll != nullptr ? GetProcAddress(ntdll, "NtQueryInformationFile") : nullptr;
        if (p == nullptr)
            return 0;
        std::memcpy(&query, &p, sizeof query);
        g_QueryFile.store(query, std::memory_order_release);
    }
    struct {
        void *Status;
        ULONG_PTR Information;
    } io = {};
    LARGE_INTEGER index = {};
    return query(h, &io, &index, sizeof index, FILE_INTERNAL_INFORMATION_CLASS) >= 0
               ? static_cast<uint64_t>(index.QuadPart)
               : 0;
}

// A file is known by its index, its size and its last write time (in 100 ns units).
// The volume is the one of the path, which changes only when another volume is
// mounted there; its serial number is not asked (see FileIndex).
bool StampOf(HANDLE h, ProfileStamp &s)
{
    FILE_STANDARD_INFO standard = {};
    FILETIME written = {};
    if (!GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard) ||
        standard.Directory || !GetFileTime(h, nullptr, nullptr, &written))
        return false;
    s.Volume = 0;
    s.FileId = FileIndex(h);
    s.Size = static_cast<uint64_t>(standard.EndOfFile.QuadPart);
    const uint64_t t =
        (static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
    s.WriteTime = static_cast<int64_t>(t & 0x7FFFFFFFFFFFFFFFull);
    s.ChangeTime = s.WriteTime;
    s.Opened = 0;
    return true;
}

bool LookProfile(const char *file, ProfileLook &look)
{
    wchar_t wide[MAX_PATH];
    ProfilePathW(file, wide, MAX_PATH);
    if (wide[0] == L'\0')
        return false;
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, look.Path,
                                      static_cast<int>(sizeof look.Path), nullptr, nullptr);
    if (n <= 0)
        return false;
    const HANDLE h = OpenProfileFile(wide);
    if (h == INVALID_HANDLE_VALUE)
        return false; // missing, locked or denied: read as no file, as the platform does
    if (!StampOf(h, look.Stamp)) {
        CloseHandle(h);
        return false;
    }
    look.Handle = reinterpret_cast<intptr_t>(h);
    return true;
}

bool ReadProfile(ProfileLook &look, ProfileBuffer &out)
{
    const HANDLE h = reinterpret_cast<HANDLE>(look.Handle);
    out.clear();
    // Straight into the text; a file that grows while it is read is read on to its end.
    // Out of memory the text is left failed.
    if (look.Stamp.Size > 0 && look.Stamp.Size < 0x7FFFFFFFu)
        out.Resize(static_cast<size_t>(look.Stamp.Size));
    size_t got = 0;
    for (;;) {
        if (got == out.size() && !out.Resize(got + 65536))
            break;
        DWORD n = 0;
        const DWORD want = static_cast<DWORD>(out.size() - got);
        if (!ReadFile(h, out.data() + got, want, &n, nullptr) || n == 0)
            break;
        got += n;
    }
    out.Resize(got);
    return true;
}

void CloseProfile(ProfileLook &look)
{
    if (look.Handle != -1)
        CloseHandle(reinterpret_cast<HANDLE>(look.Handle));
    look.Handle = -1;
}

// File times come from the system time, which the same call gives.
int64_t ProfileNow()
{
    FILETIME ft = {};
    GetSystemTimeAsFileTime(&ft);
    const uint64_t t = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return static_cast<int64_t>(t & 0x7FFFFFFFFFFFFFFFull);
}

// FAT keeps last write times in steps of two seconds; NTFS in 100 ns, taken from the
// system time, which moves in steps of about 16 ms.  Whole seconds tell of the coarse
// kind (or of a tool that set the time).
int64_t ProfileGranularity(const ProfileStamp &s)
{
    constexpr int64_t SECOND = 10000000;
    return s.WriteTime % SECOND == 0 ? 2 * SECOND : SECOND / 20;
}

constexpr ProfileSource PROFILE_SOURCE = {LookProfile, ReadProfile, CloseProfile, ProfileNow,
                                          ProfileGranularity};
#endif

// --- API log ---

SRWLOCK g_LogLock = SRWLOCK_INIT;
HANDLE g_LogFile = INVALID_HANDLE_VALUE;
const CfgCallbacks *g_Callbacks = nullptr;
std::atomic<uint32_t> g_Language{0};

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
    TakeModuleDirectory(module);
}

// The 64-bit DLL of an installation of both widths lies in "x64" below the 32-bit one.
const char *ZwWidthSubdirectory()
{
    return sizeof(void *) == 8 ? "x64" : nullptr;
}

uint32_t ZwModuleDirectory(char *buf, uint32_t size)
{
    if (buf == nullptr || size == 0)
        return 0;
    AcquireSRWLockShared(&g_ModuleDirLock);
    const uint32_t len = g_ModuleDirU8Len;
    const bool fits = len > 0 && len < size;
    if (fits)
        std::memcpy(buf, g_ModuleDirU8, len + 1);
    ReleaseSRWLockShared(&g_ModuleDirLock);
    if (!fits) {
        buf[0] = '\0';
        return 0;
    }
    return len;
}

uint32_t ZwNameChars(const char *text, uint32_t len)
{
    if (text == nullptr || len == 0)
        return 0;
    const int n = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(len), nullptr, 0);
    return n > 0 ? static_cast<uint32_t>(n) : len;
}

int32_t ZwNameProbe(const char *path)
{
    wchar_t wide[ZW_PATH_MAX + 16];
    if (path == nullptr || !ZwWin32Widen(CP_UTF8, path, wide, std::size(wide)))
        return 0;
    return OpensForReading(wide) ? 1 : 0;
}

uint32_t ZwGetModuleFileName(ZwModule module, char *buf, uint32_t size)
{
    return ModuleFileName(module, buf, size);
}

uint32_t ZwPathFromName(const char *name, char *buf, uint32_t size)
{
    if (buf == nullptr || size == 0)
        return 0;
    buf[0] = '\0';
    wchar_t wide[MAX_PATH];
    if (name == nullptr || !ZwWin32Widen(CP_UTF8, name, wide, std::size(wide)) ||
        !AnsiPath(wide, buf, size))
        return 0;
    return static_cast<uint32_t>(std::strlen(buf));
}

int32_t ZwSystemFileProbe(const char *file, char *shown, uint32_t shownSize)
{
    wchar_t path[MAX_PATH];
    const bool formed = file != nullptr && SystemFilePathW(file, path, std::size(path));
    if (shown != nullptr && shownSize > 0) {
        shown[0] = '\0';
        char ansi[MAX_PATH * 2];
        if (formed && AnsiPath(path, ansi, sizeof ansi))
            std::snprintf(shown, shownSize, "%s", ansi); // cut to fit
    }
    if (!formed)
        return 0;
    return OpensForReading(path) ? 1 : 0;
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

int32_t ZwSetProfileFile(const char *path)
{
    AcquireSRWLockExclusive(&g_OverrideLock);
    g_ProfileOverride[0] = L'\0';
    // The tool's path is in the name form (UTF-8), so that a file in a directory of
    // any name can be given.  The Windows profile functions look for a name without a
    // directory in the Windows directory; the tool means the file it names from where
    // it runs.
    wchar_t wide[MAX_PATH];
    if (path != nullptr && path[0] != '\0' && ZwWin32Widen(CP_UTF8, path, wide, MAX_PATH)) {
        const DWORD n = GetFullPathNameW(wide, MAX_PATH, g_ProfileOverride, nullptr);
        if (n == 0 || n >= MAX_PATH)
            g_ProfileOverride[0] = L'\0';
    }
    const bool set = path == nullptr || path[0] == '\0' || g_ProfileOverride[0] != L'\0';
    ReleaseSRWLockExclusive(&g_OverrideLock);
#ifndef ZAVCFG_WIN32_NATIVE_PROFILE
    ProfileForgetHold(); // a hold under way looks at the file again at its next read
#endif
    return set ? 1 : 0;
}

#ifdef ZAVCFG_WIN32_NATIVE_PROFILE
// The platform's own profile functions read the file at every call; a hold has
// nothing to keep.
void ZwProfileHold() {}

void ZwProfileRelease() {}

void ZwProfileLook(const char *) {}

void ZwProfileFree() {}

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

void ZwProfileGetKeys(const char *section, ZwProfileKeyRead *reads, int32_t n, const char *file)
{
    ZwProfileGetKeysInTurn(section, reads, n, file);
}

#else
// The portable reader, as on POSIX: one look at the file per hold.
void ZwProfileHold()
{
    ProfileHold();
}

void ZwProfileRelease()
{
    ProfileRelease();
}

void ZwProfileLook(const char *file)
{
    if (ProfileHeld()) {
        const ProfileUse doc(file != nullptr ? file : "", PROFILE_SOURCE); // kept by the hold
    }
}

void ZwProfileFree()
{
    ProfileCacheFree();
}

int32_t ZwProfileGetString(const char *section, const char *key, const char *def, char *buf,
                           int32_t size, const char *file)
{
    if (buf == nullptr || size <= 0)
        return 0;
    const ProfileUse doc(file != nullptr ? file : "", PROFILE_SOURCE);
    return ProfileGetString(*doc, section, key, def, buf, size);
}

int32_t ZwProfileGetInt(const char *section, const char *key, int32_t def, const char *file)
{
    const ProfileUse doc(file != nullptr ? file : "", PROFILE_SOURCE);
    return ProfileGetInt(*doc, section, key, def);
}

void ZwProfileGetKeys(const char *section, ZwProfileKeyRead *reads, int32_t n, const char *file)
{
    const ProfileUse doc(file != nullptr ? file : "", PROFILE_SOURCE);
    ProfileGetKeys(*doc, section, reads, n);
}
#endif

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

// ZwFileOpen's arguments are the Windows ones.
static_assert(ZW_FILE_READ == GENERIC_READ && ZW_FILE_WRITE == GENERIC_WRITE &&
              ZW_FILE_SHARE_ALL == (FILE_SHARE_READ | FILE_SHARE_WRITE) &&
              ZW_FILE_OPEN_EXISTING == OPEN_EXISTING && ZW_FILE_NORMAL == FILE_ATTRIBUTE_NORMAL);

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

// --- user interface: USER32 is loaded at the first message ---

using MessageBoxFn = int(WINAPI *)(HWND, LPCSTR, LPCSTR, UINT);
std::atomic<HMODULE> g_User32{nullptr};

int32_t ZwMessageBox(void *owner, const char *text, const char *caption, uint32_t style)
{
    HMODULE user32 = g_User32.load(std::memory_order_acquire);
    if (user32 == nullptr) {
        user32 = LoadLibraryW(L"user32.dll");
        if (user32 == nullptr)
            return 0;
        HMODULE expected = nullptr;
        if (!g_User32.compare_exchange_strong(expected, user32, std::memory_order_acq_rel)) {
            FreeLibrary(user32); // another thread was first
            user32 = expected;
        }
    }
    const auto show = reinterpret_cast<MessageBoxFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(user32, "MessageBoxA")));
    return show != nullptr ? show(static_cast<HWND>(owner), text, caption, style) : 0;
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

// A directory the API log can be written in: one in which a file can be created.  The
// attributes and the access lists alone do not tell (a read-only attribute does not
// stop writes into a directory; a share or a volume may refuse them), so a temporary
// file of a name nobody else uses is created and deleted at once.  That costs a
// create and a delete on the volume; a load asks twice for the same directory (the
// profile's, then the setter's), so a directory found writable is taken as writable
// for the next second without another file.
namespace
{

SRWLOCK g_WritableLock = SRWLOCK_INIT;
wchar_t g_WritableDir[ZW_PATH_MAX + 1] = {};
ULONGLONG g_WritableAt = 0;
constexpr ULONGLONG WRITABLE_KEEP_MS = 1000;

bool RecentlyWritable(const wchar_t *dir)
{
    AcquireSRWLockShared(&g_WritableLock);
    const bool known = g_WritableDir[0] != L'\0' && std::wcscmp(g_WritableDir, dir) == 0 &&
                       GetTickCount64() - g_WritableAt < WRITABLE_KEEP_MS;
    ReleaseSRWLockShared(&g_WritableLock);
    return known;
}

void FoundWritable(const wchar_t *dir)
{
    AcquireSRWLockExclusive(&g_WritableLock);
    std::wcscpy(g_WritableDir, dir);
    g_WritableAt = GetTickCount64();
    ReleaseSRWLockExclusive(&g_WritableLock);
}

} // namespace

int32_t ZwIsDirectory(const char *path)
{
    if (!ZwLogDirectoryFits(path))
        return 0;
    wchar_t dir[ZW_PATH_MAX + 1];
    if (!ZwWin32Widen(CP_ACP, path, dir, std::size(dir)))
        return 0;
    const DWORD attr = GetFileAttributesW(dir);
    if (attr == INVALID_FILE_ATTRIBUTES || (attr & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return 0;
    if (RecentlyWritable(dir))
        return 1;
    static std::atomic<uint32_t> probes{0};
    wchar_t probe[ZW_PATH_MAX + 64];
    const size_t len = std::wcslen(dir);
    const wchar_t *sep = len > 0 && (dir[len - 1] == L'\\' || dir[len - 1] == L'/') ? L"" : L"\\";
    const int n = _snwprintf(probe, std::size(probe), L"%ls%lszavcfg-probe-%lu-%lu.tmp", dir, sep,
                             static_cast<unsigned long>(GetCurrentProcessId()),
                             static_cast<unsigned long>(probes.fetch_add(1) + 1));
    if (n < 0 || static_cast<size_t>(n) >= std::size(probe))
        return 0;
    const HANDLE h = CreateFileW(
        probe, GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    CloseHandle(h);
    FoundWritable(dir);
    return 1;
}

// Lower case as the system maps it, character by character of the ANSI code page, so
// that the trail bytes of double-byte characters stay as they are.  A text the code
// page cannot take back exactly, in the same length, has only its single-byte
// letters A to Z lowered.
void ZwLowerPath(char *path)
{
    if (path == nullptr || path[0] == '\0')
        return;
    const size_t len = std::strlen(path);
    wchar_t wide[ZW_PATH_MAX + 1];
    wchar_t lower[ZW_PATH_MAX + 1];
    char back[ZW_PATH_MAX * 2 + 2];
    if (len <= ZW_PATH_MAX && ZwWin32Widen(CP_ACP, path, wide, std::size(wide))) {
        const int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide, -1, lower,
                                    static_cast<int>(std::size(lower)), nullptr, nullptr, 0);
        if (n > 0 && ZwWin32Narrow(lower, back, sizeof back) && std::strlen(back) == len) {
            std::memcpy(path, back, len);
            return;
        }
    }
    for (char *p = path; *p != '\0'; ++p) {
        if (IsDBCSLeadByte(static_cast<BYTE>(*p))) {
            if (p[1] == '\0')
                break;
            ++p;
        } else if (*p >= 'A' && *p <= 'Z') {
            *p = static_cast<char>(*p - 'A' + 'a');
        }
    }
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
    // No directory is no log, never one in the root.
    if (!ZwLogDirectoryFits(dir))
        return;
    const size_t len = std::strlen(dir);
    const char *sep = (len > 0 && (dir[len - 1] == '\\' || dir[len - 1] == '/')) ? "" : "\\";
    char path[ZW_PATH_MAX + sizeof ZW_LOG_FILE_NAME + 1];
    const int n = std::snprintf(path, sizeof path, "%s%s%s", dir, sep, ZW_LOG_FILE_NAME);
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

void ZwWin32ProcessExit()
{
    // The threads that could hold the log lock have been ended by the system.
    if (g_LogFile != INVALID_HANDLE_VALUE) {
        LogLine("stop");
        CloseHandle(g_LogFile);
        g_LogFile = INVALID_HANDLE_VALUE;
    }
}

void ZwWin32Unload()
{
    ZwApiLogStop();
    AcquireSRWLockExclusive(&g_LogLock);
    g_Callbacks = nullptr; // they go with the library
    ReleaseSRWLockExclusive(&g_LogLock);
    ZwWin32ForgetUser();
    // USER32, once loaded for a message, stays: a DLL must not free libraries from
    // its detach, and the thread that showed the message has become a GUI thread.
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
