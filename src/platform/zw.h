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
// Lock handle; ZW_NO_LOCK when there is none.
using ZwLock = intptr_t;
constexpr ZwLock ZW_NO_LOCK = -1;
// File handle; ZW_NO_FILE when the file could not be opened.
using ZwFile = intptr_t;
constexpr ZwFile ZW_NO_FILE = -1;
// Movable memory block handle; 0 when none.
using ZwMem = intptr_t;

constexpr uint32_t ZW_MAP_EXISTED = 0x100; // ZwMapCreate: the named region already existed
constexpr int32_t ZW_WAIT_FOREVER = -1;
constexpr int32_t ZW_DIR_SYSTEM = 3; // ZwGetDirectory: where the bare profile name is found
constexpr uint32_t ZW_MB_ICONSTOP = 16;

constexpr int32_t ZW_PATH_MAX = 260; // path buffers, terminator included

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
// Groups the profile reads of one operation: while a thread holds the profile, its
// reads see the file as it stood at the first read of the hold (the platform looks at
// the file once), and other threads' reads wait.  Holds nest.
void ZwProfileHold();
void ZwProfileRelease();

class ZwProfileHoldGuard
{
  public:
    ZwProfileHoldGuard() { ZwProfileHold(); }
    ~ZwProfileHoldGuard() { ZwProfileRelease(); }
    ZwProfileHoldGuard(const ZwProfileHoldGuard &) = delete;
    ZwProfileHoldGuard &operator=(const ZwProfileHoldGuard &) = delete;
};

// Tools only: every profile read goes to `path` instead of the file the library would
// find (null: back to normal).  The library itself never calls it.
void ZwSetProfileFile(const char *path);

// --- strings (portable, zw_string.cpp) ---
int ZwStrCmp(const char *a, const char *b);
int ZwStrNCmp(const char *a, const char *b, size_t n);
char *ZwStrNCpy(char *dst, const char *src, size_t n);
size_t ZwStrLen(const char *s);
char *ZwStrLwr(char *s);
void ZwZeroFill(void *p, size_t n);

// --- regions ---
// A read-write view of `size` bytes: private when name is null, else the region of
// that name shared by all processes of this user.  A region that did not exist is
// zero-filled; *flags gets ZW_MAP_EXISTED when a named region existed.  Null on
// failure.
void *ZwMapCreate(const char *name, uint32_t size, int32_t reserved, uint32_t *flags);
void ZwMapRelease(void *view);
// The process that created a named region is its loader until it calls ZwMapLoadDone.
// A waiter asks ZwMapLoaderGone: nonzero when the loader died without calling
// ZwMapLoadDone, and then the caller is the region's loader itself (once: every other
// waiter keeps getting 0) and must call ZwMapLoadDone when it has loaded.
int32_t ZwMapLoaderGone(void *view);
void ZwMapLoadDone(void *view);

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
int32_t ZwIsDirectory(const char *path);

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
