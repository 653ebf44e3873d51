// The platform operations on POSIX systems (everything but the regions, which live
// in region_posix.cpp).
//
// Globals here are trivially destructible (plain arrays, pthread mutexes): the
// library's destructor runs after the C++ static destructors of the process, and
// detach still uses this layer.
#include <link.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/posix/posix.h"
#include "platform/profile.h"
#include "platform/profile_cache.h"
#include "platform/zw.h"

// The second place of the profile (see ZwPosixSystemDir).  ZAVCFG_SYSCONFDIR, when the
// build fixes it, is an absolute directory; otherwise the directory is found at run
// time from where the library (ZAVCFG_SYSCONFDIR_FROM_LIBDIR) or, for a program with
// this layer linked in, the program (ZAVCFG_SYSCONFDIR_FROM_BINDIR) is installed.
#ifndef ZAVCFG_SYSCONFDIR
#define ZAVCFG_SYSCONFDIR ""
#endif
#ifndef ZAVCFG_SYSCONFDIR_FROM_LIBDIR
#define ZAVCFG_SYSCONFDIR_FROM_LIBDIR "../etc"
#endif
#ifndef ZAVCFG_SYSCONFDIR_FROM_BINDIR
#define ZAVCFG_SYSCONFDIR_FROM_BINDIR "../etc"
#endif

namespace
{

// A text that every thread reads and tools or the attach set now and then: a sequence
// lock.  A reader copies the words between two loads of an even, unchanged sequence
// number and takes the copy only then; every word is read and written as a relaxed
// atomic, so a copy that a writer tore is never a data race, only thrown away.  Readers
// write nothing shared.  Writers hold a mutex of their own.  Constant-initialized and
// trivially destructible.
//
// The words lie on the heap, made by the first Set and kept until Free: a path's room
// in the library's zero-filled data would take that data past the page its initialized
// data ends in, and loading the library would then map zero-filled memory of its own
// for it.  They are made zero-filled: a reader that races a writer may copy words that
// no text has written yet (and then throws the copy away).
class SharedText
{
  public:
    static constexpr size_t BYTES = PATH_MAX + 1; // the text and its terminator
    static constexpr size_t WORDS = (BYTES + 7) / 8;

    // Sets the text (`len` bytes, len < BYTES) and its tag; the caller holds the
    // writers' mutex.  False, with the text left empty, when there is no memory for it.
    bool Set(const char *text, size_t len, uintptr_t tag)
    {
        uint64_t *words = Words.load(std::memory_order_relaxed);
        if (words == nullptr && len > 0) {
            words = static_cast<uint64_t *>(std::calloc(WORDS, sizeof *words));
            if (words == nullptr) {
                Len.store(0, std::memory_order_relaxed); // nothing is read without words
                return false;
            }
            Words.store(words, std::memory_order_release);
        }
        const uint32_t seq = Seq.fetch_add(1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        for (size_t w = 0; w * 8 < len; ++w) {
            uint64_t word = 0;
            std::memcpy(&word, text + w * 8, len - w * 8 < 8 ? len - w * 8 : 8);
            std::atomic_ref<uint64_t>(words[w]).store(word, std::memory_order_relaxed);
        }
        Len.store(static_cast<uint32_t>(len), std::memory_order_relaxed);
        Tag.store(tag, std::memory_order_relaxed);
        Seq.store(seq + 2, std::memory_order_release);
        return true;
    }

    // The text into buf, terminated, when it has `tag` and fits `size`: its length;
    // 0 when it is empty, has another tag or does not fit.
    size_t Get(char *buf, size_t size, uintptr_t tag) const
    {
        for (;;) {
            const uint32_t seq = Seq.load(std::memory_order_acquire);
            if ((seq & 1u) != 0)
                continue; // a writer is at it
            const size_t len = Len.load(std::memory_order_relaxed);
            uint64_t *words = Words.load(std::memory_order_acquire);
            const bool take = words != nullptr && len > 0 && len < size && len < BYTES &&
                              Tag.load(std::memory_order_relaxed) == tag;
            for (size_t w = 0; take && w * 8 < len; ++w) {
                const uint64_t word =
                    std::atomic_ref<uint64_t>(words[w]).load(std::memory_order_relaxed);
                std::memcpy(buf + w * 8, &word, len - w * 8 < 8 ? len - w * 8 : 8);
            }
            std::atomic_thread_fence(std::memory_order_acquire);
            if (Seq.load(std::memory_order_relaxed) != seq)
                continue;
            if (!take)
                return 0;
            buf[len] = '\0';
            return len;
        }
    }

    // Frees the words and empties the text; no other thread may use it now.
    void Free()
    {
        Len.store(0, std::memory_order_relaxed);
        std::free(Words.exchange(nullptr, std::memory_order_relaxed));
    }

  private:
    std::atomic<uint32_t> Seq{0};
    std::atomic<uint32_t> Len{0};
    std::atomic<uintptr_t> Tag{0};
    std::atomic<uint64_t *> Words{nullptr};
};

// The module, and the absolute path of the object that contains it: found once under
// g_ModuleMutex (at attach, while the working directory still holds), then read
// without a lock by every look at the profile.  The tag is the module's address.
ZW_ATTACH_STATE pthread_mutex_t g_ModuleMutex = PTHREAD_MUTEX_INITIALIZER;
ZW_ATTACH_STATE std::atomic<ZwModule> g_Module{nullptr};
constinit SharedText g_ModulePath;

// The file name of the loaded object that contains `addr` as the dynamic loader keeps
// it (the path it was loaded by), and the start of the object's first segment; false
// when no loaded object contains `addr`.  A walk over the loader's list of objects
// and their segments: dladdr would also search the object's symbols for the nearest.
struct ObjectAt {
    uintptr_t Addr;
    uintptr_t Start;
    const char *Name;
};

int FindObjectAt(struct dl_phdr_info *info, size_t, void *data)
{
    auto &at = *static_cast<ObjectAt *>(data);
    bool first = true;
    uintptr_t start = 0;
    bool inside = false;
    for (size_t i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD)
            continue;
        const uintptr_t from = info->dlpi_addr + ph.p_vaddr;
        if (first)
            start = from;
        first = false;
        inside = inside || (at.Addr >= from && at.Addr - from < ph.p_memsz);
    }
    if (!inside)
        return 0;
    at.Start = start;
    at.Name = info->dlpi_name;
    return 1;
}

} // namespace

bool ZwPosixObjectAt(const void *addr, ZwModule *start, const char **name)
{
    ObjectAt at{reinterpret_cast<uintptr_t>(addr), 0, nullptr};
    if (dl_iterate_phdr(FindObjectAt, &at) == 0 || at.Name == nullptr)
        return false;
    if (start != nullptr)
        *start = reinterpret_cast<ZwModule>(at.Start);
    if (name != nullptr)
        *name = at.Name;
    return true;
}

namespace
{

// Absolute path of the object that contains `module` (the main program for null).
bool ResolveModulePath(ZwModule module, char *out, size_t size)
{
    const char *name = nullptr;
    char exe[PATH_MAX + 1];
    if (module != nullptr) {
        if (!ZwPosixObjectAt(module, nullptr, &name) || name[0] == '\0')
            return false;
    } else {
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n <= 0)
            return false;
        exe[n] = '\0';
        name = exe;
    }
    if (name[0] == '/')
        return ZwPosixCopy(out, size, name);
    // Loaded through a relative path: resolve it now, while the working directory is
    // still the one it was loaded from.
    char resolved[PATH_MAX + 1];
    return realpath(name, resolved) != nullptr && ZwPosixCopy(out, size, resolved);
}

// Copies `text` into buf as the Windows path functions do: the length on success;
// when it does not fit, the buffer holds what fits and the result is `size`.
uint32_t CopyOut(const char *text, char *buf, uint32_t size)
{
    if (size == 0)
        return 0;
    const size_t len = std::strlen(text);
    if (len < size) {
        std::memcpy(buf, text, len + 1);
        return static_cast<uint32_t>(len);
    }
    std::memcpy(buf, text, size - 1);
    buf[size - 1] = '\0';
    return size;
}

// --- profile files: where a read goes, what the file is, its text (profile_cache.h) ---

// Nanoseconds of a file time; a time too far off for them is the latest there is, so
// that such a file is always read afresh.
int64_t Ticks(const struct timespec &t)
{
    constexpr int64_t MAX_SECONDS = INT64_MAX / 1000000000 - 1;
    if (t.tv_sec > MAX_SECONDS)
        return INT64_MAX;
    if (t.tv_sec < -MAX_SECONDS)
        return -MAX_SECONDS * 1000000000;
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// `opened`: the look opened the file to know that it may be read (ProfileStamp::Opened).
ProfileStamp StampOf(const struct stat &st, bool opened)
{
    ProfileStamp s = {};
    s.Volume = static_cast<uint64_t>(st.st_dev);
    s.FileId = static_cast<uint64_t>(st.st_ino);
    s.Size = static_cast<uint64_t>(st.st_size);
    s.WriteTime = Ticks(st.st_mtim);
    s.ChangeTime = Ticks(st.st_ctim);
    s.Opened = opened ? 1 : 0;
    return s;
}

// Opens what the library takes for a file (see ZwPosixIsFile); -1 for anything else.
// *st gets its status.
int OpenFile(const char *path, int flags, struct stat *st)
{
    const int fd = openat(AT_FDCWD, path, flags | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (fstat(fd, st) != 0 || !ZwPosixIsFile(st->st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

// A look and the read after it are no place for a thread to be cancelled: the open and
// read of the file are cancellation points, and the unwinding would leave the reader's
// slot and file behind.  So cancellation is off from the start of a look to its close
// (ProfileLook::Saved keeps the state to go back to); a cancel asked meanwhile is acted
// on at the thread's next cancellation point after the read.  A read that a hold
// answers from the form it keeps makes no look and needs no such care.
bool LookProfile(const char *file, ProfileLook &look)
{
    int old = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
    look.Saved = old;
    look.Handle = -1;
    struct stat st = {};
    bool found = false;
    const int fd = ZwPosixProfileOpen(file, look, &st, &found);
    if (!found) {
        pthread_setcancelstate(old, nullptr);
        return false;
    }
    look.Handle = fd;
    return true;
}

bool ReadProfile(ProfileLook &look, ProfileBuffer &out)
{
    // The file the look opened, stamped by the look from that open file; else the path
    // it found (a FIFO is opened here, where it may wait for its writer).
    const bool own = look.Handle < 0;
    int fd = static_cast<int>(look.Handle);
    if (own) {
        struct stat st = {};
        fd = OpenFile(look.Path, O_RDONLY, &st);
        if (fd < 0)
            return false;
        look.Stamp = StampOf(st, look.Stamp.Opened != 0);
    }
    // Straight into the text, which then holds no growth slack; a file that grows
    // while it is read is read on to its end.  Out of memory the text is left failed.
    out.clear();
    size_t got = 0;
    const uint64_t size = look.Stamp.Size;
    if (size > 0 && size < 0x7FFFFFFFu && out.Resize(static_cast<size_t>(size))) {
        while (got < out.size()) {
            const ssize_t n = read(fd, out.data() + got, out.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        out.Resize(got);
    }
    // What the file holds beyond the size it had (a growing file, or a FIFO), a page at
    // a time.
    char chunk[4096];
    while (!out.Failed()) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.Append(chunk, static_cast<size_t>(n));
    }
    if (own)
        close(fd);
    return true;
}

void CloseProfile(ProfileLook &look)
{
    if (look.Handle >= 0)
        close(static_cast<int>(look.Handle));
    look.Handle = -1;
    pthread_setcancelstate(look.Saved, nullptr);
}

int64_t ProfileNow()
{
    struct timespec ts = {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return Ticks(ts);
}

// File systems keep times in steps of up to two seconds (FAT, and one second on
// older ones); where they keep finer times, the time is the kernel's coarse clock,
// up to a tick (10 ms at 100 Hz) behind.  Times in whole seconds tell of the coarse
// kind (or of a tool that set them, which the change time then tells apart).
int64_t ProfileGranularity(const ProfileStamp &s)
{
    constexpr int64_t SECOND = 1000000000;
    const bool whole = s.WriteTime % SECOND == 0 && s.ChangeTime % SECOND == 0;
    return whole ? 2 * SECOND : SECOND / 20;
}

constexpr ProfileSource PROFILE_SOURCE = {LookProfile, ReadProfile, CloseProfile, ProfileNow,
                                          ProfileGranularity};

// --- API log ---
pthread_mutex_t g_LogMutex = PTHREAD_MUTEX_INITIALIZER;
int g_LogFd = -1;
ZW_ATTACH_STATE const CfgCallbacks *g_Callbacks = nullptr;
uint32_t g_Language = 0;

void LogLine(const char *what)
{
    if (g_LogFd < 0)
        return;
    char line[128];
    const int n =
        std::snprintf(line, sizeof line, "%s pid=%ld\n", what, static_cast<long>(getpid()));
    if (n > 0) {
        const ssize_t w = write(g_LogFd, line, static_cast<size_t>(n));
        (void)w;
    }
}

} // namespace

// --- module ---

namespace
{

uintptr_t ModuleTag(ZwModule module)
{
    return reinterpret_cast<uintptr_t>(module);
}

// The path of `module` into buf (PATH_MAX + 1 bytes): its length, 0 when it is unknown.
size_t ModulePath(ZwModule module, char *buf)
{
    const size_t len = g_ModulePath.Get(buf, SharedText::BYTES, ModuleTag(module));
    if (len > 0)
        return len;
    pthread_mutex_lock(&g_ModuleMutex);
    size_t found = g_ModulePath.Get(buf, SharedText::BYTES, ModuleTag(module));
    if (found == 0 && ResolveModulePath(module, buf, SharedText::BYTES)) {
        found = std::strlen(buf);
        g_ModulePath.Set(buf, found, ModuleTag(module));
    }
    pthread_mutex_unlock(&g_ModuleMutex);
    if (found == 0)
        buf[0] = '\0';
    return found;
}

// g_ModulePath resolved for `module` (the main program, or an object loaded through a
// relative path); the caller holds g_ModuleMutex.
[[gnu::noinline]] void SetResolvedModulePath(ZwModule module)
{
    char path[SharedText::BYTES];
    const size_t len = ResolveModulePath(module, path, sizeof path) ? std::strlen(path) : 0;
    g_ModulePath.Set(path, len, ModuleTag(module));
}

} // namespace

void ZwSetModule(ZwModule module)
{
    g_Module.store(module, std::memory_order_release);
    // The path is fixed now, while the working directory holds.  An object loaded by
    // an absolute path (the common case) gives it as the loader keeps it.
    pthread_mutex_lock(&g_ModuleMutex);
    const char *name = nullptr;
    const size_t len =
        module != nullptr && ZwPosixObjectAt(module, nullptr, &name) ? std::strlen(name) : 0;
    if (len > 0 && name[0] == '/' && len < SharedText::BYTES)
        g_ModulePath.Set(name, len, ModuleTag(module));
    else
        SetResolvedModulePath(module);
    pthread_mutex_unlock(&g_ModuleMutex);
}

ZwModule ZwPosixModule()
{
    return g_Module.load(std::memory_order_acquire);
}

uint32_t ZwGetModuleFileName(ZwModule module, char *buf, uint32_t size)
{
    char path[SharedText::BYTES];
    if (ModulePath(module, path) > 0)
        return CopyOut(path, buf, size);
    if (size > 0)
        buf[0] = '\0';
    return 0;
}

uint32_t ZwModuleDirectory(char *buf, uint32_t size)
{
    if (buf == nullptr || size == 0)
        return 0;
    buf[0] = '\0';
    char path[SharedText::BYTES];
    if (ModulePath(ZwPosixModule(), path) == 0)
        return 0;
    // Taken from the whole path: the library file's own name does not count.
    const char *sep = std::strrchr(path, '/');
    if (sep == nullptr || static_cast<size_t>(sep - path) + 1 >= size)
        return 0;
    const auto dirLen = static_cast<uint32_t>(sep - path) + 1;
    std::memcpy(buf, path, dirLen);
    buf[dirLen] = '\0';
    return dirLen;
}

uint32_t ZwNameChars(const char *, uint32_t len)
{
    return len;
}

// Names and paths are the same bytes here.
uint32_t ZwPathFromName(const char *name, char *buf, uint32_t size)
{
    if (buf == nullptr || size == 0)
        return 0;
    buf[0] = '\0';
    if (name == nullptr)
        return 0;
    const size_t len = std::strlen(name);
    if (len >= size)
        return 0;
    std::memcpy(buf, name, len + 1);
    return static_cast<uint32_t>(len);
}

int32_t ZwNameProbe(const char *path)
{
    const ZwFile f =
        ZwFileOpen(path, ZW_FILE_READ, ZW_FILE_SHARE_ALL, ZW_FILE_OPEN_EXISTING, ZW_FILE_NORMAL);
    if (f == ZW_NO_FILE)
        return 0;
    ZwFileClose(f);
    return 1;
}

bool ZwPosixSystemDir(const char *moduleDir, const char *relative, char *out, size_t size)
{
    if (size == 0 || moduleDir[0] != '/')
        return false;
    size_t len = 0; // out[0, len) is the directory so far, without a trailing '/'
    const auto append = [&](const char *part, size_t n) {
        if (len + 1 + n >= size)
            return false;
        out[len++] = '/';
        std::memcpy(out + len, part, n);
        len += n;
        return true;
    };
    // The components of moduleDir, then those of `relative`, folded lexically: "."
    // is dropped, ".." takes the last component off (never above the root).
    for (const char *text : {relative[0] == '/' ? "" : moduleDir, relative}) {
        const char *p = text;
        while (*p != '\0') {
            while (*p == '/')
                ++p;
            const char *end = p;
            while (*end != '\0' && *end != '/')
                ++end;
            const size_t n = static_cast<size_t>(end - p);
            if (n == 2 && p[0] == '.' && p[1] == '.') {
                while (len > 0 && out[len - 1] != '/')
                    --len;
                if (len > 0)
                    --len;
            } else if (n > 0 && !(n == 1 && p[0] == '.') && !append(p, n)) {
                return false;
            }
            p = end;
        }
    }
    if (len == 0) { // the root
        if (size < 2)
            return false;
        out[len++] = '/';
    }
    out[len] = '\0';
    // The configuration directory of the /usr prefix is /etc (the file-system
    // hierarchy's rule, which GNUInstallDirs follows too).
    if (std::strcmp(out, "/usr/etc") == 0)
        std::memcpy(out, "/etc", sizeof "/etc");
    return true;
}

namespace
{

// The system configuration directory of this installation (see posix.h).
bool SystemDir(char *out, size_t size)
{
    if (ZAVCFG_SYSCONFDIR[0] != '\0')
        return ZwPosixCopy(out, size, ZAVCFG_SYSCONFDIR);
    const ZwModule module = ZwPosixModule();
    char path[PATH_MAX + 1];
    const uint32_t len = ZwGetModuleFileName(module, path, sizeof path);
    if (len == 0 || len >= sizeof path)
        return false;
    char *sep = std::strrchr(path, '/');
    if (sep == nullptr)
        return false;
    sep[1] = '\0';
    return ZwPosixSystemDir(
        path, module != nullptr ? ZAVCFG_SYSCONFDIR_FROM_LIBDIR : ZAVCFG_SYSCONFDIR_FROM_BINDIR,
        out, size);
}

} // namespace

uint32_t ZwGetDirectory(int32_t selector, char *buf, uint32_t size)
{
    char dir[PATH_MAX + 1];
    if (selector != ZW_DIR_SYSTEM || !SystemDir(dir, sizeof dir)) {
        if (size > 0)
            buf[0] = '\0';
        return 0;
    }
    return CopyOut(dir, buf, size);
}

char ZwPathSeparator()
{
    return '/';
}

// One width per installation: libraries of other widths live in directories of their
// own (lib, lib64, multiarch), each with its own profile.
const char *ZwWidthSubdirectory()
{
    return nullptr;
}

int32_t ZwPathsIgnoreCase()
{
    return 0;
}

namespace
{
// The tool's profile file: read at every look of every thread, without a lock, and set
// by tools only (under g_OverrideMutex).  Empty: none.
pthread_mutex_t g_OverrideMutex = PTHREAD_MUTEX_INITIALIZER;
constinit SharedText g_ProfileOverride;
} // namespace

namespace
{

// `file` in the system directory into path, as every look there forms it: the profile
// reads and the profile check's second place.  False when it does not fit.
bool SystemFilePath(const char *file, char *path, size_t size)
{
    char dir[PATH_MAX + 1];
    if (size == 0 || !SystemDir(dir, sizeof dir))
        return false;
    const char *sep = std::strcmp(dir, "/") == 0 ? "" : "/";
    const int n = std::snprintf(path, size, "%s%s%s", dir, sep, file);
    return n >= 0 && static_cast<size_t>(n) < size;
}

} // namespace

int32_t ZwSetProfileFile(const char *path)
{
    const size_t len = path != nullptr ? std::strlen(path) : 0;
    pthread_mutex_lock(&g_OverrideMutex);
    // Too long a path, or no memory for it: none.
    const bool set = len < SharedText::BYTES && g_ProfileOverride.Set(path, len, 0);
    if (!set)
        g_ProfileOverride.Set(nullptr, 0, 0);
    pthread_mutex_unlock(&g_OverrideMutex);
    ProfileForgetHold(); // a hold under way looks at the file again at its next read
    return set || len == 0 ? 1 : 0;
}

namespace
{

bool IsFileAt(const char *path, struct stat *st)
{
    return fstatat(AT_FDCWD, path, st, 0) == 0 && ZwPosixIsFile(st->st_mode);
}

// Where the look goes, and whether a file is there; the open file when the look
// opened it, else -1.  *opened: the look knows by an open that the file may be read.
int FindProfile(const char *file, ProfileLook &look, struct stat *st, bool *found, bool *opened)
{
    char *const path = look.Path;
    const size_t size = sizeof look.Path;
    *found = false;
    *opened = false;
    if (g_ProfileOverride.Get(path, size, 0) > 0) {
        *found = IsFileAt(path, st);
        return -1;
    }
    if (std::strchr(file, '/') != nullptr) {
        *found = ZwPosixCopy(path, size, file) && IsFileAt(path, st);
        return -1;
    }
    // Beside the library by the library's one rule, else the system directory.  The
    // rule's probe is the open (ZwNameProbe opens as OpenFile does), made once here: its
    // file is the one that is stamped and read.  A regular file that every class of
    // user may read, and that is still the one the settled form was read from after an
    // open here, opened then and opens now as it did: its status is all the look needs.
    // (A change of its owner, mode or access list changes its status change time.  A
    // file that not everybody may read is opened at every look: whether it opens
    // depends on the process's ids, groups and capabilities as well.)
    if (ZwBesideLibraryPlace(file, path, static_cast<uint32_t>(size)) > 0) {
        if (look.KnownPath != nullptr && *look.KnownPath == path && IsFileAt(path, st) &&
            S_ISREG(st->st_mode) && (st->st_mode & 0444) == 0444 &&
            ProfileSameStamp(StampOf(*st, true), *look.KnownStamp)) {
            *opened = true;
            *found = true;
            return -1;
        }
        const int fd = OpenFile(path, O_RDONLY | O_NONBLOCK, st);
        if (fd >= 0) {
            *found = true;
            *opened = true;
            if (!S_ISFIFO(st->st_mode))
                return fd;
            close(fd); // read through a blocking open of its own
            return -1;
        }
    }
    *found = SystemFilePath(file, path, size) && IsFileAt(path, st);
    return -1;
}

} // namespace

int ZwPosixProfileOpen(const char *file, ProfileLook &look, struct stat *st, bool *found)
{
    bool opened = false;
    const int fd = FindProfile(file, look, st, found, &opened);
    if (*found)
        look.Stamp = StampOf(*st, opened);
    return fd;
}

int32_t ZwSystemFileProbe(const char *file, char *shown, uint32_t shownSize)
{
    char path[PATH_MAX + 1];
    const bool formed = file != nullptr && SystemFilePath(file, path, sizeof path);
    if (shown != nullptr && shownSize > 0) {
        shown[0] = '\0';
        if (formed)
            CopyOut(path, shown, shownSize);
    }
    // What the profile reads would read there: a file (ZwPosixProfileOpen) that opens.
    struct stat st = {};
    if (!formed || fstatat(AT_FDCWD, path, &st, 0) != 0 || !ZwPosixIsFile(st.st_mode))
        return 0;
    return ZwNameProbe(path);
}

// --- profile ---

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

int32_t ZwProfileGetString(const char *section, const char *key, const char *def, char *buf,
                           int32_t size, const char *file)
{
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

void ZwProfileFree()
{
    ProfileCacheFree();
    g_ProfileOverride.Free();
    g_ModulePath.Free();
}

// --- locks ---
//
// A mutex with its owner and depth beside it: the owner word makes the lock recursive
// (a nested hold only counts), so the mutex itself is a plain one, made without
// attributes.  The lock is held for a few reads of the tables, so a waiter tries it
// again for a while (with pauses between the tries, so as not to take its line from
// the holder at every turn) before it sleeps in the mutex: the trip to sleep and back
// costs far more than such a wait, and 8 threads that each read the profile and then
// take the lock for a look-up would otherwise take turns through the kernel.

namespace
{

struct alignas(64) PosixLock {
    pthread_mutex_t Mutex;        // taken by the outermost hold only
    std::atomic<uintptr_t> Owner; // the holding thread (ThreadTag), 0 when none
    uint32_t Depth;               // the holder's nesting; touched by the holder only
};

// The calling thread, as a word no other live thread has.
uintptr_t ThreadTag()
{
    static thread_local const char self = 0;
    return reinterpret_cast<uintptr_t>(&self);
}

void CpuPause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

} // namespace

ZwLock ZwLockCreate(int32_t, int32_t)
{
    // A line of its own: nothing else written is on the line the waiters watch.
    constexpr size_t LINE = 64;
    constexpr size_t BYTES = (sizeof(PosixLock) + LINE - 1) / LINE * LINE;
    auto *l = static_cast<PosixLock *>(std::aligned_alloc(LINE, BYTES));
    if (l == nullptr)
        return ZW_NO_LOCK;
    if (pthread_mutex_init(&l->Mutex, nullptr) != 0) {
        std::free(l);
        return ZW_NO_LOCK;
    }
    new (&l->Owner) std::atomic<uintptr_t>(0);
    l->Depth = 0;
    return reinterpret_cast<ZwLock>(l);
}

int32_t ZwLockWait(ZwLock lock, int32_t)
{
    if (lock == ZW_NO_LOCK)
        return 0;
    auto *l = reinterpret_cast<PosixLock *>(lock);
    const uintptr_t self = ThreadTag();
    if (l->Owner.load(std::memory_order_relaxed) != self) {
        constexpr int TRIES = 30;
        bool taken = false;
        for (int i = 0; i < TRIES && !taken; ++i) {
            taken = pthread_mutex_trylock(&l->Mutex) == 0;
            for (int k = 0; !taken && k < 8; ++k)
                CpuPause();
        }
        if (!taken && pthread_mutex_lock(&l->Mutex) != 0)
            return 0;
        l->Owner.store(self, std::memory_order_relaxed);
        l->Depth = 1;
        return 1;
    }
    ++l->Depth; // held already: a nested hold
    return 1;
}

void ZwLockRelease(ZwLock lock)
{
    if (lock == ZW_NO_LOCK)
        return;
    auto *l = reinterpret_cast<PosixLock *>(lock);
    if (l->Owner.load(std::memory_order_relaxed) != ThreadTag())
        return; // not held by this thread
    if (--l->Depth != 0)
        return; // a nested hold let go of: the outermost still holds
    l->Owner.store(0, std::memory_order_relaxed);
    pthread_mutex_unlock(&l->Mutex);
}

void ZwLockClose(ZwLock lock)
{
    if (lock == ZW_NO_LOCK)
        return;
    auto *l = reinterpret_cast<PosixLock *>(lock);
    pthread_mutex_destroy(&l->Mutex);
    std::free(l);
}

// --- time ---

uint32_t ZwGetTickCount()
{
    struct timespec ts = {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t ms =
        static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

void ZwSleep(uint32_t ms)
{
    struct timespec ts = {};
    ts.tv_sec = static_cast<time_t>(ms / 1000u);
    ts.tv_nsec = static_cast<long>(ms % 1000u) * 1000000L;
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// --- files ---

ZwFile ZwFileOpen(const char *path, uint32_t access, uint32_t, uint32_t, uint32_t)
{
    // Never blocks: a FIFO without a writer opens at once.
    const int flags = (access & ZW_FILE_WRITE) != 0 ? O_RDWR : O_RDONLY;
    struct stat st = {};
    const int fd = OpenFile(path, flags | O_NONBLOCK, &st);
    return fd < 0 ? ZW_NO_FILE : fd;
}

void ZwFileClose(ZwFile file)
{
    if (file != ZW_NO_FILE)
        close(static_cast<int>(file));
}

// --- memory blocks ---

ZwMem ZwMemAlloc(uint32_t size)
{
    return reinterpret_cast<ZwMem>(std::calloc(1, size));
}
void *ZwMemLock(ZwMem mem)
{
    return reinterpret_cast<void *>(mem);
}
void ZwMemUnlock(ZwMem) {}
void ZwMemFree(ZwMem mem)
{
    std::free(reinterpret_cast<void *>(mem));
}

// --- user interface: there is no desktop to speak of; the message goes to stderr ---

namespace
{

// `text` (null: nothing) written whole to file `fd`, on through interruptions.
void WriteText(int fd, const char *text)
{
    size_t left = text != nullptr ? std::strlen(text) : 0;
    while (left > 0) {
        const ssize_t n = write(fd, text, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        left -= static_cast<size_t>(n);
    }
}

} // namespace

int32_t ZwMessageBox(void *, const char *text, const char *caption, uint32_t)
{
    // Straight to the standard error's file, unbuffered, as the C library's stderr is.
    WriteText(STDERR_FILENO, caption);
    WriteText(STDERR_FILENO, ": ");
    WriteText(STDERR_FILENO, text);
    WriteText(STDERR_FILENO, "\n");
    return 1;
}

// --- paths ---

void ZwPreparePath(int32_t, char *) {}

// Paths are case-sensitive here; the core never folds them (ZwPathsIgnoreCase), and
// this is the plain ASCII fold for whoever asks.
void ZwLowerPath(char *path)
{
    for (char *p = path; p != nullptr && *p != '\0'; ++p) {
        if (*p >= 'A' && *p <= 'Z')
            *p = static_cast<char>(*p - 'A' + 'a');
    }
}

int32_t ZwIsDirectory(const char *path)
{
    struct stat st = {};
    if (!ZwLogDirectoryFits(path) || fstatat(AT_FDCWD, path, &st, 0) != 0 || !S_ISDIR(st.st_mode))
        return 0;
    return access(path, W_OK | X_OK) == 0 ? 1 : 0;
}

// --- API log: a file "zavapi.log" in the directory the log-directory callback names ---

void ZwApiLogStart()
{
    const CfgCallbacks *cb = nullptr;
    pthread_mutex_lock(&g_LogMutex);
    cb = g_Callbacks;
    const bool running = g_LogFd >= 0;
    pthread_mutex_unlock(&g_LogMutex);
    if (cb == nullptr || running || cb->LogType() != 1)
        return; // a log of type 0 or -1 is not written
    // Ask for the directory without holding the log mutex: the callback is the
    // library's own getter.
    char dir[ZW_PATH_MAX + 1] = {};
    cb->LogDir(dir);
    dir[ZW_PATH_MAX] = '\0';
    // No directory is no log, never one in the root.
    if (!ZwLogDirectoryFits(dir))
        return;
    char path[PATH_MAX + 1];
    const size_t len = std::strlen(dir);
    const char *sep = (len > 0 && dir[len - 1] == '/') ? "" : "/";
    const int n = std::snprintf(path, sizeof path, "%s%s%s", dir, sep, ZW_LOG_FILE_NAME);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path)
        return;
    const int fd =
        openat(AT_FDCWD, path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    pthread_mutex_lock(&g_LogMutex);
    if (g_LogFd >= 0) {
        close(fd);
    } else {
        g_LogFd = fd;
        LogLine("start");
    }
    pthread_mutex_unlock(&g_LogMutex);
}

void ZwApiLogStop()
{
    pthread_mutex_lock(&g_LogMutex);
    if (g_LogFd >= 0) {
        LogLine("stop");
        close(g_LogFd);
        g_LogFd = -1;
    }
    pthread_mutex_unlock(&g_LogMutex);
}

void ZwSetLanguage(uint32_t code)
{
    __atomic_store_n(&g_Language, code, __ATOMIC_RELAXED);
}

uint32_t ZwGetLanguage()
{
    return __atomic_load_n(&g_Language, __ATOMIC_RELAXED);
}

int32_t ZwRegisterCfgCallbacks(const CfgCallbacks *callbacks)
{
    if (callbacks == nullptr || callbacks->Size != static_cast<int32_t>(sizeof(CfgCallbacks)))
        return 0;
    pthread_mutex_lock(&g_LogMutex);
    g_Callbacks = callbacks;
    pthread_mutex_unlock(&g_LogMutex);
    return 1;
}
