// The platform operations the library is built on.
//
// Every call into the operating system goes through these functions; one file set
// per platform implements them (posix/, win32/), and the unit tests link a fake
// one.  The string helpers are portable and shared by all (zw_string.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "zavcfg.h"

// Handle of the library's own module (base address on POSIX, HMODULE on Windows).
using ZwModule = void *;
// Marks process-global state that the attach of every process writes.  On ELF systems
// it goes with the library's initialized data, whose last page the dynamic loader has
// written at the load: in the zero-filled data, state of a few bytes takes a page of
// its own, and the attach a page fault for it.
#if defined(__ELF__)
#define ZW_ATTACH_STATE __attribute__((section(".data.zavcfg.attach")))
#else
#define ZW_ATTACH_STATE
#endif

// Lock handle; ZW_NO_LOCK when there is none.
using ZwLock = intptr_t;
constexpr ZwLock ZW_NO_LOCK = -1;
// File handle; ZW_NO_FILE when the file could not be opened.
using ZwFile = intptr_t;
constexpr ZwFile ZW_NO_FILE = -1;
// Movable memory block handle; 0 when none.
using ZwMem = intptr_t;

constexpr uint32_t ZW_MAP_EXISTED = 0x100; // ZwMapCreate: the named region already existed
constexpr uint32_t ZW_MAP_LATE = 0x200;    // ZwMapCreate: its view may be made at first use
constexpr int32_t ZW_WAIT_FOREVER = -1;
constexpr int32_t ZW_DIR_SYSTEM = 3; // ZwGetDirectory: where the bare profile name is found
constexpr uint32_t ZW_MB_ICONSTOP = 16;

constexpr int32_t ZW_PATH_MAX = 260; // path buffers, terminator included
// Buffers for names in the platform's name form (see "the library's directory"):
// 259 path characters of up to three bytes each and the terminator.
constexpr int32_t ZW_NAME_MAX = 3 * (ZW_PATH_MAX - 1) + 1;
// The longest library directory, its final separator included, beside which the
// profile is read and after which the region is named: it leaves room for
// "zavcfg.ini" and "MapFileCfg" in 259 characters.
constexpr uint32_t ZW_BESIDE_DIR_MAX = 249;

// The table the library hands to the platform at attach.  The platform keeps the
// pointer and may call the three functions at any time afterwards.
struct CfgCallbacks {
    int32_t Size;                            // 16
    int32_t(ZAVCFG_CALL *PeekWM)();          // zavIsEnabelPeekWM
    int32_t(ZAVCFG_CALL *LogType)();         // zavGetApiLogTypeInfo
    int32_t(ZAVCFG_CALL *LogDir)(char *dir); // zavGetApiLogDirInfo, 261 bytes
};

// --- profile file ---
// Value of section/key in `file`, or `def`; stored terminated within size.  Result:
// characters stored.
int32_t ZwProfileGetString(const char *section, const char *key, const char *def, char *buf,
                           int32_t size, const char *file);
int32_t ZwProfileGetInt(const char *section, const char *key, int32_t def, const char *file);
// One key of a ZwProfileGetKeys call: read as ZwProfileGetString reads it into Buf
// (Size bytes) with the default Text, or, when Buf is null, as ZwProfileGetInt reads it
// with the default Int.  Result: what that call returns.  KeyLen: the number of
// characters of Key when the caller knows them and Key neither begins nor ends with a
// blank, else -1 (Key is measured and trimmed).
struct ZwProfileKeyRead {
    const char *Key;
    int32_t KeyLen;
    const char *Text;
    char *Buf;
    int32_t Size;
    int32_t Int;
    int32_t Result;
};
// The `n` reads of keys of `section` in `file`, as the single reads one after the other
// in one hold would make them; the section is looked up once.
void ZwProfileGetKeys(const char *section, ZwProfileKeyRead *reads, int32_t n, const char *file);
// Groups the profile reads of one operation: while a thread holds the profile, its
// reads see the file as it stood at the first read of the hold (the platform looks at
// the file once).  Other threads read on meanwhile, each with its own hold.  Holds
// nest.
void ZwProfileHold();
void ZwProfileRelease();
// Makes the calling thread's hold look at `file` now, when none of its reads has yet
// (its later reads of `file` then touch memory only); nothing outside a hold, or where
// the platform's own profile functions read the file at every call.
void ZwProfileLook(const char *file);

class ZwProfileHoldGuard
{
  public:
    ZwProfileHoldGuard() { ZwProfileHold(); }
    ~ZwProfileHoldGuard() { ZwProfileRelease(); }
    ZwProfileHoldGuard(const ZwProfileHoldGuard &) = delete;
    ZwProfileHoldGuard &operator=(const ZwProfileHoldGuard &) = delete;
};

// ZwProfileGetKeys as the single reads, for a platform whose reads have no section to
// keep between them.
inline void ZwProfileGetKeysInTurn(const char *section, ZwProfileKeyRead *reads, int32_t n,
                                   const char *file)
{
    ZwProfileHoldGuard hold;
    for (int32_t i = 0; i < n; ++i) {
        ZwProfileKeyRead &r = reads[i];
        r.Result = r.Buf != nullptr
                       ? ZwProfileGetString(section, r.Key, r.Text, r.Buf, r.Size, file)
                       : ZwProfileGetInt(section, r.Key, r.Int, file);
    }
}

// Frees everything the profile reads keep (the parsed file, and on POSIX the tool's
// file of ZwSetProfileFile and the module's path); the library is being unloaded, and
// no other thread reads the profile.  A later read starts afresh.
void ZwProfileFree();

// Tools only: every profile read goes to `path` (name form) instead of the file the
// library would find (null or empty: back to normal).  The library itself never calls
// it.  0 when the path cannot be taken (too long, or no memory for it): the reads then
// go back to normal.
int32_t ZwSetProfileFile(const char *path);

// --- strings (portable, zw_string.cpp) ---
int ZwStrCmp(const char *a, const char *b);
int ZwStrNCmp(const char *a, const char *b, size_t n);
char *ZwStrNCpy(char *dst, const char *src, size_t n);
size_t ZwStrLen(const char *s);
char *ZwStrLwr(char *s);
void ZwZeroFill(void *p, size_t n);

// --- the library's directory, in the platform's name form ---
// Region names and the paths of files beside the library are texts in the platform's
// name form: the bytes of the path on POSIX; UTF-8 on Windows, whose layer keeps the
// module path in UTF-16, so that a directory with any characters is kept exactly.
// Other paths (the API log directory, the system directory, ZwFileOpen) stay in the
// platform's ordinary text form (the ANSI code page on Windows).
//
// The library's directory with its final separator into buf (name form); result:
// the bytes stored, 0 when it is unknown or does not fit.
uint32_t ZwModuleDirectory(char *buf, uint32_t size);
// Characters of `len` bytes of name-form text as the platform counts path
// characters (UTF-16 units on Windows, bytes on POSIX).
uint32_t ZwNameChars(const char *text, uint32_t len);
// The profile check's second place: nonzero when `file` lies in the platform's system
// directory, found by the same path and the same limit as the profile reads take it
// there, and opens for reading.  `shown` gets that path for the user (cut to fit, empty
// when the platform names no directory).
int32_t ZwSystemFileProbe(const char *file, char *shown, uint32_t shownSize);
// Nonzero when the file at `path` (name form) opens for reading, shared with readers
// and writers, as ZwFileOpen's probe opens it.  Never blocks.
int32_t ZwNameProbe(const char *path);
// "Beside the library", the one rule the region name, the profile reads and the
// profile file check follow (portable, beside.cpp): the path of `file` in the
// directory `dir` of `dirLen` bytes (name form, final separator included) into
// buf, when that directory has at most ZW_BESIDE_DIR_MAX characters and the file
// there opens (ZwNameProbe).  Result: the bytes stored; 0, with buf empty, when not.
uint32_t ZwBesideDirectory(const char *dir, uint32_t dirLen, const char *file, char *buf,
                           uint32_t size);
// The same for the library's directory (ZwLibraryDirectory for `file`).
uint32_t ZwBesideLibrary(const char *file, char *buf, uint32_t size);
// The same without the probe, for a caller that opens the file itself (as ZwNameProbe
// opens it) and takes a file that does not open for one that is not beside the
// library: one open then serves as the probe and the read.
uint32_t ZwBesideLibraryPlace(const char *file, char *buf, uint32_t size);
// The attach looks once: from ZwBesideFix(file, buf, size) to ZwBesideUnfix(),
// ZwBesideLibrary answers for `file` what it answered at the fix, so the region name and
// every profile read of the load follow one look at the file.  The answer is kept in
// the caller's buf (ZW_NAME_MAX bytes serve every answer) until ZwBesideUnfix.  Called
// by the attaching thread only, before the library's functions can be called from
// other threads.
void ZwBesideFix(const char *file, char *buf, uint32_t size);
void ZwBesideUnfix();
// The subdirectory in which an installation of both widths keeps this build's library
// below the directory of the other one: "x64" in the 64-bit Windows build; null in
// every other build.
const char *ZwWidthSubdirectory();
// The directory a library in `dir` (`dirLen` bytes, name form, final separator
// included) takes as its own: `dir`, or, when the last name of `dir` is the width
// subdirectory (ZwWidthSubdirectory, letter case ignored) and `file` is not beside
// it (ZwBesideDirectory), the directory above, the installation's.  Portable
// (beside.cpp).  Result: the bytes of that directory, a prefix of `dir`.
uint32_t ZwLibraryDirectoryIn(const char *dir, uint32_t dirLen, const char *file);
// The same for the library's own directory (ZwModuleDirectory), into buf; result: the
// bytes stored, 0 when it is unknown or does not fit.
uint32_t ZwLibraryDirectory(const char *file, char *buf, uint32_t size);

// The name-form text `name` (a path) in the platform's ordinary text form into buf:
// the same bytes on POSIX; on Windows the path in the ANSI code page or, where the code
// page cannot say it, its short (8.3) form when that can be said.  Result: the bytes
// stored; 0, with buf empty, when neither can be said or it does not fit.
uint32_t ZwPathFromName(const char *name, char *buf, uint32_t size);

// --- regions ---
// A read-write view of `size` bytes: private when name is null, else the region of
// that name (name form) shared by the processes of this user (on Windows: of this
// user in this session).  A region that did not exist is
// zero-filled; *flags gets ZW_MAP_EXISTED when a named region existed.  Null on
// failure.
// With ZW_MAP_LATE in *flags on entry, a named region that existed may come without a
// view: the result is then the region's handle, which is no memory, and ZwMapView
// makes its view at its first call.  A region that did not exist always comes with its
// view (its loader writes it).  Every function below that takes a view of ZwMapCreate
// takes such a handle as well.
void *ZwMapCreate(const char *name, uint32_t size, int32_t reserved, uint32_t *flags);
// The memory of `region` (of ZwMapCreate): `region` itself, unless it came without a
// view; then its view, made at the first call and the same at every later one.  Null
// when it cannot be made.  The calls for one region are made one at a time.
void *ZwMapView(void *region);
void ZwMapRelease(void *view);
// The process that created a named region is its loader until it calls ZwMapLoadDone.
// A waiter asks ZwMapLoaderGone: nonzero when the loader died without calling
// ZwMapLoadDone, and then the caller is the region's loader itself (once: every other
// waiter keeps getting 0) and must call ZwMapLoadDone when it has loaded.
int32_t ZwMapLoaderGone(void *view);
void ZwMapLoadDone(void *view);
// Copies the first `size` bytes of view `view` (of ZwMapCreate, or any memory) into
// dst, as memcpy does, and returns dst; null, with dst perhaps partly written, when the
// bytes cannot be had (more than a named region holds, a region that can be neither
// read nor mapped, a handle no longer held).  With a null dst the copy is a new private
// view of `size` bytes, released with ZwMapRelease (null when none can be had).  For a named
// region that nobody changes any more (a configuration region once it is ready) that
// view may be a copy-on-write view of the region: the process then shares the region's
// pages until it writes to them, and has copied and allocated nothing.  The platform
// may also read the region's bytes from the region itself rather than through this
// process's view of it, which a process that only copies the region then never fills
// in, or never makes.
void *ZwMapCopy(void *dst, const void *view, uint32_t size);
// The 32-bit word `offset` bytes into view `view` (of ZwMapCreate, or any memory;
// aligned to 4), loaded with acquire order.  For a named region the platform may read
// it from the region itself rather than through this process's view of it.  0 for a
// word past a named region's end and for a handle no longer held.
int32_t ZwMapAcquireLoad(const void *view, uint32_t offset);
// The caller is about to write the whole of view `view` (of ZwMapCreate): the platform
// may fill in its pages now, in one go, rather than one by one as they are written.  A
// hint: what the view holds does not change.
void ZwMapPrefault(void *view);
// Copies `size` bytes of src into view `view` (of ZwMapCreate, or any memory), as
// memcpy does: the loader's store of the region it loaded in its snapshot.  The
// platform may write a named region's bytes into the region itself rather than through
// this process's view of it.  Whatever a process then reads through its view is what
// was stored, once the store has returned.  Nothing is stored past a named region's
// size, nor where a late view cannot be mapped: a loader maps its region first.
void ZwMapStore(void *view, const void *src, uint32_t size);

// --- locks: unnamed, process-local, recursive ---
ZwLock ZwLockCreate(int32_t reserved1, int32_t reserved2);
int32_t ZwLockWait(ZwLock lock, int32_t timeoutMs);
void ZwLockRelease(ZwLock lock);
void ZwLockClose(ZwLock lock);

// --- time ---
uint32_t ZwGetTickCount();
void ZwSleep(uint32_t ms);

// --- module, directories, files ---
// Tells the platform which module is the library (entry point, process attach).
void ZwSetModule(ZwModule module);
// The module file's full path; result: characters stored (0 on failure).
uint32_t ZwGetModuleFileName(ZwModule module, char *buf, uint32_t size);
// A directory path without trailing separator; result: characters stored.
uint32_t ZwGetDirectory(int32_t selector, char *buf, uint32_t size);
// ZwFileOpen's arguments.  They have the values of the Windows file functions, which
// the Win32 layer hands them to as they are; the POSIX layer reads the access only.
constexpr uint32_t ZW_FILE_READ = 0x80000000u;  // access: reading
constexpr uint32_t ZW_FILE_WRITE = 0x40000000u; // access: writing
constexpr uint32_t ZW_FILE_SHARE_ALL = 3;       // share: with readers and writers
constexpr uint32_t ZW_FILE_OPEN_EXISTING = 3;   // disposition: an existing file only
constexpr uint32_t ZW_FILE_NORMAL = 0x80;       // attributes: a plain file
ZwFile ZwFileOpen(const char *path, uint32_t access, uint32_t share, uint32_t disposition,
                  uint32_t attributes);
void ZwFileClose(ZwFile file);
// The directory separator of paths on this platform ('\\' on Windows, '/' elsewhere).
char ZwPathSeparator();
// Nonzero where paths name the same file whatever their letter case (Windows).
int32_t ZwPathsIgnoreCase();

// --- memory blocks ---
ZwMem ZwMemAlloc(uint32_t size);
void *ZwMemLock(ZwMem mem);
void ZwMemUnlock(ZwMem mem);
void ZwMemFree(ZwMem mem);

// --- user interface ---
int32_t ZwMessageBox(void *owner, const char *text, const char *caption, uint32_t style);

// --- paths ---
void ZwPreparePath(int32_t reserved, char *path);
// The API log file, in the log directory.
constexpr char ZW_LOG_FILE_NAME[] = "zavapi.log";
// Whether the API log file's path in `dir` (ordinary text form) fits 259 characters,
// a separator added where `dir` has none at its end: a directory that leaves no room
// for the file's name is no log directory.  Bytes are counted; on Windows a
// double-byte character counts twice, which only ever refuses, never overflows.
inline bool ZwLogDirectoryFits(const char *dir)
{
    if (dir == nullptr || dir[0] == '\0')
        return false;
    size_t len = 0;
    while (len < static_cast<size_t>(ZW_PATH_MAX) && dir[len] != '\0')
        ++len;
    const bool sep = dir[len - 1] == '\\' || dir[len - 1] == '/';
    return len + (sep ? 0 : 1) + (sizeof ZW_LOG_FILE_NAME - 1) <=
           static_cast<size_t>(ZW_PATH_MAX - 1);
}
// Nonzero for a directory the API log can be written in: it exists, is writable and
// leaves room for the log file's name (ZwLogDirectoryFits).
int32_t ZwIsDirectory(const char *path);
// Folds a path to lower case where paths ignore case, as the system maps the letters
// of its code page (double-byte characters stay whole).
void ZwLowerPath(char *path);

// --- API log, language, callbacks ---
void ZwApiLogStart();
void ZwApiLogStop();
void ZwSetLanguage(uint32_t code);
// The language last set in this process, 0 when none (for tests and tools).
uint32_t ZwGetLanguage();
int32_t ZwRegisterCfgCallbacks(const CfgCallbacks *callbacks);

// --- tools: a look at a named region from outside ---
// Copies the first `size` bytes of the named region `name` into buf when some process
// holds that region now.  Neither creates the region nor becomes one of its holders:
// the region still goes with its last holder.  1 when copied; 0 when no process holds
// a region of that name, it is smaller than `size`, or it cannot be read.
int32_t ZwMapPeek(const char *name, void *buf, uint32_t size);
// The processes that hold the named region `name` now, by process id: up to `max` ids
// into pids (in no particular order); the number found, which may exceed `max`.  0 when
// none does; -1 when the platform cannot tell.
int32_t ZwMapHolders(const char *name, uint32_t *pids, uint32_t max);
