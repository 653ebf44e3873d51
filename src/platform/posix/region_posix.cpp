// Memory regions on POSIX systems, with the lifetime of Windows named regions.
//
// A named region is a file in a directory private to the user (under /dev/shm, else
// /tmp, also when the one under /dev/shm is not the user's own), mapped shared.  Who
// holds it is kept by the kernel's byte-range locks on that file, not by any count in
// memory, so a killed holder stops counting at once:
//
//   GUARD_BYTE   exclusive while one process creates, opens or lets go of the region;
//   HOLDER_BYTE  shared by every holder.  A process that can take it exclusively
//                knows that nobody holds the region: it is the creator and zero-fills
//                it, or, letting go, the last holder and removes the file.
//   LOADER_BYTE  exclusive while the region is being loaded: taken by the creator,
//                let go when the load is done.  A waiter that can take it knows the
//                loader died before it finished, and loads the region itself.
//
// The locks are open-file-description locks: they belong to the open file, which
// the mapping keeps alive, so a forked child that inherited the mapping counts as a
// holder until it lets go too.
//
// Region names may contain '/' and be longer than a file name: every byte outside
// [A-Za-z0-9_-] is written as %XX, and the result is cut into pieces of at most 200
// characters, each but the last a directory ending in ".d".  Different names give
// different paths.
//
// A holder that is killed cannot remove its file.  So whoever creates a region removes
// every file of the region directory that nobody holds, each under its guard byte as
// the last holder would: a file that is being created, opened or let go of right now
// is passed by, and one that somebody holds is never touched.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/posix/posix.h"
#include "platform/zw.h"

#if !defined(F_OFD_SETLK)
#error "open-file-description locks (F_OFD_SETLK) are required"
#endif

namespace
{

constexpr off_t LOCK_BASE = off_t(1) << 30; // past any region's bytes
constexpr off_t GUARD_BYTE = LOCK_BASE + 0;
constexpr off_t HOLDER_BYTE = LOCK_BASE + 1;
constexpr off_t LOADER_BYTE = LOCK_BASE + 2;
constexpr size_t PIECE = 200;
constexpr int MAX_VIEWS = 32;
// Directory levels of the longest name: ZW_PATH_MAX bytes escaped, in pieces.
constexpr int MAX_PIECES = static_cast<int>((size_t{ZW_PATH_MAX} * 3 + PIECE - 1) / PIECE);
// A ".d" directory unchanged for this long is removed by a creator when it is empty.
constexpr time_t QUIET_SECONDS = 60;

// The views.  The file path of a named one lies on the heap, with the view: the
// library's zero-filled data stays within the page its initialized data ends in, so
// that loading the library maps no zero-filled memory of its own for it.
//
// A named region that existed may be held without a mapping (ZW_MAP_LATE): its entry is
// Late, its handle is the entry's own address, and Addr stays null until ZwMapView maps
// it.  An entry is found by its handle and, once mapped, by its mapping.
struct View {
    void *Addr;
    char *Path;      // the file of a named view (malloc), else null
    uint32_t Size;   // bytes
    int Fd;          // -1 for a private view
    uint32_t DirLen; // length of the region directory's part of its path
    bool Loading;    // this view holds the loader lock
    bool Late;       // held without a mapping at first; its handle is the entry
};
static_assert(sizeof(View) <= 32, "the table stays in the library's initialized data");

ZW_ATTACH_STATE pthread_mutex_t g_ViewMutex = PTHREAD_MUTEX_INITIALIZER;
ZW_ATTACH_STATE View g_Views[MAX_VIEWS] = {};

// Set at the first fork after a named view was first made, and kept in both
// processes: the child shares the open files of the views, and with them their locks,
// with its parent.  A fork waits for any view call under way (and none starts during
// it), so no let-go is cut in two by a fork.
ZW_ATTACH_STATE std::atomic<bool> g_Forked{false};
ZW_ATTACH_STATE std::atomic<bool> g_ForkWatched{false};

void BeforeFork()
{
    pthread_mutex_lock(&g_ViewMutex);
    g_Forked.store(true, std::memory_order_relaxed);
}

void AfterFork()
{
    pthread_mutex_unlock(&g_ViewMutex);
}

void WatchForks()
{
    if (!g_ForkWatched.exchange(true, std::memory_order_relaxed))
        pthread_atfork(BeforeFork, AfterFork, AfterFork);
}
// A free slot of the view table, or null; the caller holds g_ViewMutex.
View *FreeView()
{
    for (View &v : g_Views) {
        if (v.Addr == nullptr && !v.Late)
            return &v;
    }
    return nullptr;
}

// The table's entry of view `view` (its address, or a late entry's handle), or null;
// the caller holds g_ViewMutex.
View *EntryOf(const void *view)
{
    if (view == nullptr)
        return nullptr; // a free entry has no address
    for (View &v : g_Views) {
        if (v.Addr == view || (v.Late && &v == view))
            return &v;
    }
    return nullptr;
}

// Whether `p` points into the view table: the handle of a late view, or one that is
// no longer held (never memory to read or write).
bool InViewTable(const void *p)
{
    const auto at = reinterpret_cast<uintptr_t>(p);
    const auto first = reinterpret_cast<uintptr_t>(&g_Views[0]);
    return at >= first && at - first < sizeof g_Views;
}

// A shared read-write mapping of the first `size` bytes of region file `fd`; null when
// it cannot be made.
void *MapShared(int fd, size_t size)
{
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return p != MAP_FAILED ? p : nullptr;
}

// The shared mapping of named view `v`, made now when it is late; null when it cannot
// be made.  The caller holds g_ViewMutex.
void *MemoryOf(View &v)
{
    if (v.Addr == nullptr && v.Late)
        v.Addr = MapShared(v.Fd, v.Size);
    return v.Addr;
}

// The entry of `view` when it is a named view (it has its region's open file), else
// null; the caller holds g_ViewMutex.
View *NamedEntryOf(const void *view)
{
    View *v = EntryOf(view);
    return v != nullptr && v->Fd >= 0 ? v : nullptr;
}

// A private view of `size` bytes in the free slot `slot`: a copy-on-write mapping of
// file `fd`, or zero-filled memory for -1; null when it cannot be mapped.  The caller
// holds g_ViewMutex.
void *MapPrivate(View &slot, uint32_t size, int fd)
{
    void *p = fd >= 0
                  ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0)
                  : mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    slot = View{p, nullptr, size, -1, 0, false, false};
    return p;
}

// The first `size` bytes of file `fd` read into `buf` (pread) or written from it
// (pwrite), on through interruptions: the bytes done, fewer at the file's end or on an
// error.
template <typename Io, typename Byte>
size_t WholeFile(Io io, int fd, Byte *buf, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = io(fd, buf + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

bool LockByte(int fd, off_t at, short type, bool wait)
{
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    for (;;) {
        if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

// A directory of ours (user `uid`, the effective user): created 0700 when missing
// (when `create`); refused when it is a link, someone else's, or open to others.
bool OwnDirectory(const char *path, bool create, uid_t uid)
{
    if (create && mkdir(path, 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st = {};
    if (fstatat(AT_FDCWD, path, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
        return false;
    return st.st_uid == uid && (st.st_mode & 077) == 0;
}

// "<base>/zavcfg-<uid>" into path; false when it does not fit `size` bytes.  (Formatted
// by hand: the formatting functions of the C library are much code for a process to
// bring in at its start for one number.)
bool FormatRegionDir(char *path, size_t size, const char *base, unsigned long uid)
{
    static constexpr char MIDDLE[] = "/zavcfg-";
    char digits[24];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + uid % 10);
        uid /= 10;
    } while (uid != 0);
    const size_t baseLen = std::strlen(base);
    const size_t at = baseLen + sizeof MIDDLE - 1;
    if (at + n >= size)
        return false;
    std::memcpy(path, base, baseLen);
    std::memcpy(path + baseLen, MIDDLE, sizeof MIDDLE - 1);
    for (size_t i = 0; i < n; ++i)
        path[at + i] = digits[n - 1 - i];
    path[at + n] = '\0';
    return true;
}

// /dev/shm/zavcfg-<uid>, else /tmp/zavcfg-<uid>: also when the directory under
// /dev/shm cannot be had or is not ours (another user made it first), so that nobody
// can keep this user's configuration from loading by taking the name.
bool RegionDir(char *path, size_t size, bool create, uid_t uid)
{
    static const char *const bases[] = {"/dev/shm", "/tmp"};
    for (const char *base : bases) {
        if (!FormatRegionDir(path, size, base, static_cast<unsigned long>(uid)))
            return false;
        // Made already, the common case: one look at it.
        if (OwnDirectory(path, false, uid))
            return true;
        struct stat st = {};
        if (fstatat(AT_FDCWD, base, &st, 0) != 0 || !S_ISDIR(st.st_mode))
            continue;
        if (create && OwnDirectory(path, true, uid))
            return true;
    }
    return false;
}

// The file of region `name` of user `uid` (the effective user); its directories are
// created when `create`, else they must exist.  *dirLen, when given, receives the
// length of the region directory's path (the leading part of `path`).
bool RegionPath(const char *name, char *path, size_t size, bool create, uid_t uid,
                size_t *dirLen = nullptr)
{
    if (!RegionDir(path, size, create, uid))
        return false;
    size_t at = std::strlen(path);
    if (dirLen != nullptr)
        *dirLen = at;
    char escaped[ZW_PATH_MAX * 3 + 1];
    size_t n = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p != 0; ++p) {
        const unsigned char c = *p;
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (n + 4 > sizeof escaped)
            return false;
        if (plain) {
            escaped[n++] = static_cast<char>(c);
        } else {
            static const char hex[] = "0123456789ABCDEF";
            escaped[n++] = '%';
            escaped[n++] = hex[c >> 4];
            escaped[n++] = hex[c & 15];
        }
    }
    escaped[n] = '\0';
    if (n == 0)
        return false;
    for (size_t start = 0; start < n; start += PIECE) {
        const size_t len = n - start > PIECE ? PIECE : n - start;
        const bool last = start + len == n;
        const size_t need = 1 + len + (last ? 0 : 2);
        if (at + need >= size)
            return false;
        path[at++] = '/';
        std::memcpy(path + at, escaped + start, len);
        at += len;
        if (!last) {
            std::memcpy(path + at, ".d", 2);
            at += 2;
        }
        path[at] = '\0';
        if (!last && !OwnDirectory(path, create, uid))
            return false;
    }
    return true;
}

// Opens the region's file (of user `uid`) and takes the guard; -1 when the file is not
// ours or not a plain file.  *stOut: the file as the guard found it.  The file is
// looked at once the guard is taken: its directory is ours alone (RegionPath), so
// nobody else can have put a file there whose guard we might wait for.
int OpenGuarded(const char *path, struct stat *stOut, uid_t uid)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = openat(AT_FDCWD, path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return -1;
        struct stat st = {};
        if (!LockByte(fd, GUARD_BYTE, F_WRLCK, true) || fstat(fd, &st) != 0 ||
            !S_ISREG(st.st_mode) || st.st_uid != uid || (st.st_mode & 077) != 0) {
            close(fd);
            return -1;
        }
        // A last holder may have removed the file between our open and our guard (only
        // a holder that lets go last, and the sweep of a creator, remove region files,
        // and nothing renames them): the file then has no name left.
        if (st.st_nlink > 0) {
            *stOut = st;
            return fd;
        }
        close(fd);
    }
    return -1;
}

void UnlockByte(int fd, off_t at)
{
    struct flock fl = {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    fcntl(fd, F_OFD_SETLK, &fl);
}

// True when some open file holds a lock on the holder byte that a write lock would
// conflict with: somebody holds the region.
bool HolderByteTaken(int fd)
{
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = HOLDER_BYTE;
    fl.l_len = 1;
    return fcntl(fd, F_OFD_GETLK, &fl) != 0 || fl.l_type != F_UNLCK;
}

// Removes the region file `name` of directory `dir` when nobody holds it, by the rule of
// the last holder: with the guard taken (never waited for: a guard somebody has means a
// create, open or let-go in progress), the name still naming the same file, and the
// holder byte free.  Files that are not regions of this user are left alone.
void RemoveWhenUnheld(int dir, const char *name)
{
    const int fd = openat(dir, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st = {};
    if (!HolderByteTaken(fd) && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == geteuid() && (st.st_mode & 077) == 0 &&
        LockByte(fd, GUARD_BYTE, F_WRLCK, false)) {
        struct stat now = {};
        if (fstatat(dir, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
            now.st_ino == st.st_ino && LockByte(fd, HOLDER_BYTE, F_WRLCK, false))
            unlinkat(dir, name, 0);
    }
    close(fd); // lets go of both locks
}

bool EndsWith(const char *text, const char *suffix)
{
    const size_t n = std::strlen(text);
    const size_t m = std::strlen(suffix);
    return n >= m && std::memcmp(text + n - m, suffix, m) == 0;
}

// True when a directory of ours has not changed for QUIET_SECONDS: nobody is making
// or using a region file in it now.
bool QuietDirectory(int fd)
{
    struct stat st = {};
    struct timespec now = {};
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
        clock_gettime(CLOCK_REALTIME, &now) != 0)
        return false;
    return st.st_mtim.tv_sec + QUIET_SECONDS < now.tv_sec; // no entry made or removed
}

// Every region file of a directory (given open, and closed here) and of its ".d"
// directories that nobody holds is removed, and so is every ".d" directory that is
// left empty and has been quiet for a while: the last holder of a long name removes
// its directories, but a killed one cannot.  A creator whose directory goes between
// its mkdir and its open makes its path again; waiting for quiet spares one that
// does not (an older version of this code) all but a directory it found unused.
//
// The entries are read with getdents64 into a buffer of this frame: a directory
// stream would allocate 32 KiB and ask for the descriptor's flags twice, for a
// directory of a few entries, at the start of every first process.
void SweepDirectory(int dirFd, int depth, ino_t own)
{
    alignas(8) char buf[2048];
    for (;;) {
        const ssize_t got = getdents64(dirFd, buf, sizeof buf);
        if (got <= 0)
            break;
        for (size_t at = 0; at < static_cast<size_t>(got);) {
            const char *entry = buf + at;
            unsigned short reclen = 0;
            unsigned char type = DT_UNKNOWN;
            ino64_t ino = 0;
            std::memcpy(&reclen, entry + offsetof(struct dirent64, d_reclen), sizeof reclen);
            std::memcpy(&type, entry + offsetof(struct dirent64, d_type), sizeof type);
            std::memcpy(&ino, entry + offsetof(struct dirent64, d_ino), sizeof ino);
            const char *n = entry + offsetof(struct dirent64, d_name);
            if (reclen == 0)
                break; // not a record: nothing more to read in this buffer
            at += reclen;
            if (std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0)
                continue;
            if (type == DT_DIR) {
                if (depth + 1 < MAX_PIECES && EndsWith(n, ".d")) {
                    const int sub =
                        openat(dirFd, n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                    if (sub >= 0) {
                        const bool quiet = QuietDirectory(sub);
                        SweepDirectory(sub, depth + 1, own);
                        if (quiet)
                            unlinkat(dirFd, n, AT_REMOVEDIR); // only when empty
                    }
                }
            } else if ((type == DT_REG || type == DT_UNKNOWN) && ino != own) {
                RemoveWhenUnheld(dirFd, n);
            }
        }
    }
    close(dirFd);
}

// Removes the region files that nobody holds from the region directory, the first
// `dirLen` bytes of `path`; `own` is the caller's own region file, which it holds, and
// which is passed by unopened.
void SweepRegionDirectory(const char *path, size_t dirLen, ino_t own)
{
    char dir[PATH_MAX];
    std::memcpy(dir, path, dirLen);
    dir[dirLen] = '\0';
    const int fd = openat(AT_FDCWD, dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0)
        SweepDirectory(fd, 0, own);
}

// Opens or creates the named region, and maps it unless it existed and `late` asks
// for no mapping; true when done.  *addrOut gets the mapping (null when there is none),
// *fdOut the open file.
bool MapNamed(const char *name, size_t size, bool late, void **addrOut, bool *existedOut,
              char *path, size_t *dirLenOut, int *fdOut)
{
    // The last holder of a long name removes the ".d" directories it leaves empty, so
    // one of them may vanish between its creation here and the open of the file: the
    // path is then made again.
    const uid_t uid = geteuid();
    size_t dirLen = 0;
    struct stat file = {};
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        errno = 0;
        if (RegionPath(name, path, PATH_MAX, true, uid, &dirLen))
            fd = OpenGuarded(path, &file, uid);
        if (fd < 0 && errno != ENOENT)
            return false;
    }
    if (fd < 0)
        return false;
    bool ok = true;
    bool existed = false;
    if (LockByte(fd, HOLDER_BYTE, F_WRLCK, false)) {
        // Nobody holds the region: it begins anew, zero-filled, and this process is
        // its loader.
        ok = (file.st_size == 0 || ftruncate(fd, 0) == 0) &&
             ftruncate(fd, static_cast<off_t>(size)) == 0 &&
             LockByte(fd, HOLDER_BYTE, F_RDLCK, false) && LockByte(fd, LOADER_BYTE, F_WRLCK, false);
    } else {
        // Only a creator, under the guard, changes the size: it is as the guard found it.
        existed = true;
        ok = LockByte(fd, HOLDER_BYTE, F_RDLCK, true) && file.st_size >= static_cast<off_t>(size);
    }
    // A region that existed is mapped only when it is first used, if `late` asks so.
    const bool mapNow = !(existed && late);
    void *addr = ok && mapNow ? MapShared(fd, size) : nullptr;
    UnlockByte(fd, GUARD_BYTE);
    if (!ok || (mapNow && addr == nullptr)) {
        close(fd);
        return false;
    }
    if (!existed) {
        // A region begins: the files that holders killed before they could let go are
        // removed now.  This file is held (by this process), so it stays.
        SweepRegionDirectory(path, dirLen, file.st_ino);
    }
    *existedOut = existed;
    *dirLenOut = dirLen;
    // Keep the descriptor: the locks live with it and with the mapping.
    *fdOut = fd;
    *addrOut = addr;
    return true;
}

// Removes the file of named view `v` and, as far as they are empty, the ".d"
// directories of a long name; the region directory itself stays.  (The view's path is
// cut down in place: it goes with the view.)
void RemoveRegionFile(View &v)
{
    if (unlinkat(AT_FDCWD, v.Path, 0) != 0)
        return;
    char *dir = v.Path;
    for (;;) {
        char *sep = std::strrchr(dir, '/');
        if (sep == nullptr || static_cast<size_t>(sep - dir) <= v.DirLen)
            break;
        *sep = '\0';
        if (unlinkat(AT_FDCWD, dir, AT_REMOVEDIR) != 0)
            break;
    }
}

void ReleaseNamed(View &v)
{
    // Under the guard, from our own open file: when another open file holds the region,
    // this process is not its last holder and lets go at once (anyone who lets go after
    // us takes the guard after our close and no longer sees our hold); else it takes
    // the holder byte for itself and, as nobody can come to the region while it holds
    // the guard, removes the region's file before it lets go.  A process that opened the
    // file meanwhile finds it removed once it has the guard, and opens anew.  Only
    // while no fork has happened since the view was made: a forked process shares our
    // open file, so our locks would not tell its hold from ours, and our close would let
    // go of neither the guard nor the hold.  A fork takes the long way.
    if (!g_Forked.load(std::memory_order_relaxed) && LockByte(v.Fd, GUARD_BYTE, F_WRLCK, true)) {
        if (LockByte(v.Fd, HOLDER_BYTE, F_WRLCK, false))
            RemoveRegionFile(v);
        if (v.Addr != nullptr)
            munmap(v.Addr, v.Size);
        close(v.Fd); // lets go of the guard and of our hold
        return;
    }
    // A second open file takes the guard and, once our own file is let go, tests
    // whether anybody else still holds the region.
    const int probe = openat(AT_FDCWD, v.Path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    bool guarded = false;
    if (probe >= 0) {
        struct stat a = {}, b = {};
        guarded = fstat(probe, &a) == 0 && fstat(v.Fd, &b) == 0 && a.st_dev == b.st_dev &&
                  a.st_ino == b.st_ino && LockByte(probe, GUARD_BYTE, F_WRLCK, true);
    }
    if (v.Addr != nullptr)
        munmap(v.Addr, v.Size);
    close(v.Fd);
    if (guarded && LockByte(probe, HOLDER_BYTE, F_WRLCK, false))
        RemoveRegionFile(v);
    if (probe >= 0)
        close(probe);
}

} // namespace

bool ZwPosixRegionDir(char *path, size_t size)
{
    return RegionDir(path, size, true, geteuid());
}

void *ZwMapCreate(const char *name, uint32_t size, int32_t, uint32_t *flags)
{
    if (size == 0)
        return nullptr;
    pthread_mutex_lock(&g_ViewMutex);
    void *addr = nullptr;
    if (View *free = FreeView(); free != nullptr) {
        View &v = *free;
        if (name == nullptr) {
            addr = MapPrivate(v, size, -1); // a loader fills it in one go (ZwMapPrefault)
        } else {
            char *path = static_cast<char *>(std::malloc(PATH_MAX));
            int fd = -1;
            bool existed = false;
            size_t dirLen = 0;
            void *mapped = nullptr;
            const bool late = flags != nullptr && (*flags & ZW_MAP_LATE) != 0;
            WatchForks();
            if (path == nullptr ||
                !MapNamed(name, size, late, &mapped, &existed, path, &dirLen, &fd)) {
                std::free(path);
            } else {
                if (flags != nullptr)
                    *flags = existed ? (*flags | ZW_MAP_EXISTED) : (*flags & ~ZW_MAP_EXISTED);
                v.Addr = mapped;
                v.Size = size;
                v.Fd = fd;
                v.Loading = !existed;
                v.Late = mapped == nullptr;
                v.DirLen = static_cast<uint32_t>(dirLen); // below PATH_MAX
                v.Path = path;
                addr = v.Late ? static_cast<void *>(&v) : mapped;
            }
        }
    }
    pthread_mutex_unlock(&g_ViewMutex);
    return addr;
}

void ZwMapRelease(void *view)
{
    if (view == nullptr)
        return;
    pthread_mutex_lock(&g_ViewMutex);
    if (View *v = EntryOf(view); v != nullptr) {
        if (v->Fd < 0)
            munmap(v->Addr, v->Size);
        else
            ReleaseNamed(*v);
        std::free(v->Path);
        *v = View{};
    }
    pthread_mutex_unlock(&g_ViewMutex);
}

void *ZwMapView(void *region)
{
    pthread_mutex_lock(&g_ViewMutex);
    View *v = NamedEntryOf(region);
    void *mem = v != nullptr ? MemoryOf(*v) : (InViewTable(region) ? nullptr : region);
    pthread_mutex_unlock(&g_ViewMutex);
    return mem;
}

int32_t ZwMapLoaderGone(void *view)
{
    int32_t gone = 0;
    pthread_mutex_lock(&g_ViewMutex);
    if (View *v = NamedEntryOf(view);
        v != nullptr && !v->Loading && LockByte(v->Fd, LOADER_BYTE, F_WRLCK, false)) {
        v->Loading = true;
        gone = 1;
    }
    pthread_mutex_unlock(&g_ViewMutex);
    return gone;
}

void ZwMapLoadDone(void *view)
{
    pthread_mutex_lock(&g_ViewMutex);
    if (View *v = NamedEntryOf(view); v != nullptr) {
        if (v->Loading)
            UnlockByte(v->Fd, LOADER_BYTE);
        v->Loading = false;
    }
    pthread_mutex_unlock(&g_ViewMutex);
}

void *ZwMapCopy(void *dst, const void *view, uint32_t size)
{
    if (size == 0)
        return dst;
    pthread_mutex_lock(&g_ViewMutex);
    View *from = NamedEntryOf(view);
    if ((from != nullptr && size > from->Size) || (from == nullptr && InViewTable(view))) {
        pthread_mutex_unlock(&g_ViewMutex);
        return nullptr; // more than the region holds, or a handle no longer held
    }
    if (dst == nullptr) {
        // A new private view.  Of a named region it is a private mapping of the
        // region's file: copy-on-write, so it shares the region's pages until it writes
        // to them, and nothing is allocated, zero-filled or copied for it.  The region
        // does not change while the process holds it (it is written only before it is
        // ready), so the copy stays what it was.  It keeps the region's open file, and
        // so the process's hold, until it is released.  Not populated: a read fault
        // maps the region's pages in (read-only until written) a batch at a time, and
        // only those the process reads; MAP_POPULATE would fault them in for writing,
        // which copies each one.
        View *to = FreeView();
        void *p = to != nullptr ? MapPrivate(*to, size, from != nullptr ? from->Fd : -1) : nullptr;
        pthread_mutex_unlock(&g_ViewMutex);
        if (p != nullptr && from == nullptr)
            std::memcpy(p, view, size);
        return p;
    }
    // Else a named region is read from its file: the kernel copies the region's pages
    // as they are, and this process's mapping of them stays unfilled (or unmade).
    // Whatever the read did not give is copied through the mapping; no copy (null) when
    // a late view cannot be mapped for it.
    const size_t done =
        from != nullptr ? WholeFile(pread, from->Fd, static_cast<unsigned char *>(dst), size) : 0;
    const void *mem = from != nullptr && done < size ? MemoryOf(*from) : view;
    pthread_mutex_unlock(&g_ViewMutex);
    if (done < size && mem == nullptr)
        return nullptr;
    if (done < size)
        std::memcpy(static_cast<unsigned char *>(dst) + done,
                    static_cast<const unsigned char *>(mem) + done, size - done);
    return dst;
}

int32_t ZwMapAcquireLoad(const void *view, uint32_t offset)
{
    // A word of a named region is read from its file: the kernel reads the region's
    // page as it is, and this process's mapping of it stays unfilled (or unmade).  The
    // fence then orders the reads that follow after the read of the word, as an acquire
    // load does.  Should the read fail, the word is loaded through the mapping if there
    // is one; a word past the region, or of a late view never mapped, is then 0.
    const void *mem = view;
    pthread_mutex_lock(&g_ViewMutex);
    if (const View *v = NamedEntryOf(view); v != nullptr) {
        const bool inside = offset <= v->Size && v->Size - offset >= sizeof(int32_t);
        int32_t value = 0;
        const bool read =
            inside && pread(v->Fd, &value, sizeof value, static_cast<off_t>(offset)) ==
                          static_cast<ssize_t>(sizeof value);
        mem = inside ? v->Addr : nullptr;
        pthread_mutex_unlock(&g_ViewMutex);
        if (read) {
            std::atomic_thread_fence(std::memory_order_acquire);
            return value;
        }
        if (mem == nullptr)
            return 0;
    } else {
        const bool handle = InViewTable(view); // a handle no longer held
        pthread_mutex_unlock(&g_ViewMutex);
        if (handle)
            return 0;
    }
    auto *word = reinterpret_cast<int32_t *>(static_cast<char *>(const_cast<void *>(mem)) + offset);
    return std::atomic_ref<int32_t>(*word).load(std::memory_order_acquire);
}

void ZwMapPrefault(void *view)
{
    // Where the kernel has it (Linux 5.14 on), one call fills every page in: the
    // loader's snapshot is written whole, and one fault per page costs more.  An older
    // kernel refuses it, and the pages fault in as they are written.
#ifdef MADV_POPULATE_WRITE
    pthread_mutex_lock(&g_ViewMutex);
    if (const View *v = EntryOf(view); v != nullptr && v->Addr != nullptr)
        madvise(v->Addr, v->Size, MADV_POPULATE_WRITE);
    pthread_mutex_unlock(&g_ViewMutex);
#else
    (void)view;
#endif
}

void ZwMapStore(void *view, const void *src, uint32_t size)
{
    // A named view is written into its file: the kernel fills the region's pages in one
    // go, where stores through the mapping would fault each of them in first.  Every
    // mapping of the file shows the pages so written.
    // Whatever the write did not take is stored through the mapping (made now when the
    // view is late; nothing when it cannot be made).
    const auto *in = static_cast<const unsigned char *>(src);
    size_t done = 0;
    void *mem = view;
    pthread_mutex_lock(&g_ViewMutex);
    if (View *v = NamedEntryOf(view); v != nullptr) {
        if (size > v->Size) {
            pthread_mutex_unlock(&g_ViewMutex);
            return; // more than the region holds
        }
        done = WholeFile(pwrite, v->Fd, in, size);
        mem = done < size ? MemoryOf(*v) : nullptr;
    } else if (InViewTable(view)) {
        mem = nullptr; // a handle no longer held
    }
    pthread_mutex_unlock(&g_ViewMutex);
    if (done < size && mem != nullptr)
        std::memcpy(static_cast<unsigned char *>(mem) + done, in + done, size - done);
}

// A look from outside, for tools.  The file is found by the rule above, but nothing is
// created on the way: a missing directory or file means no region of that name.  The
// look takes the guard byte while it reads, so that nobody creates the region afresh
// (and truncates its file) meanwhile, and never the holder byte: the region still goes
// with its last holder, and a file no holder keeps counts as no region.
int32_t ZwMapPeek(const char *name, void *buf, uint32_t size)
{
    if (name == nullptr || buf == nullptr || size == 0)
        return 0;
    char path[PATH_MAX];
    if (!RegionPath(name, path, sizeof path, false, geteuid()))
        return 0;
    // The guard byte is a write lock, so the file is opened for writing; it is never
    // written.  Without O_CREAT: a missing file is no region.
    const int fd = openat(AT_FDCWD, path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return 0;
    int32_t result = 0;
    struct stat st = {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
        (st.st_mode & 077) == 0 && LockByte(fd, GUARD_BYTE, F_WRLCK, true)) {
        // A last holder may have removed the file before the guard was ours; a region of
        // this name, if any, then lives in another file: none at the moment of the call.
        struct stat now = {};
        struct flock holder = {};
        holder.l_type = F_WRLCK;
        holder.l_whence = SEEK_SET;
        holder.l_start = HOLDER_BYTE;
        holder.l_len = 1;
        const bool same = fstatat(AT_FDCWD, path, &now, 0) == 0 && now.st_dev == st.st_dev &&
                          now.st_ino == st.st_ino;
        const bool held = fcntl(fd, F_OFD_GETLK, &holder) == 0 && holder.l_type != F_UNLCK;
        if (same && held && now.st_size >= static_cast<off_t>(size)) {
            auto *out = static_cast<unsigned char *>(buf);
            const size_t done = WholeFile(pread, fd, out, size);
            result = done == size ? 1 : 0;
        }
        UnlockByte(fd, GUARD_BYTE);
    }
    close(fd);
    return result;
}

int32_t ZwMapHolders(const char *name, uint32_t *pids, uint32_t max)
{
    if (name == nullptr || (pids == nullptr && max > 0))
        return 0;
    char path[PATH_MAX];
    struct stat file = {};
    if (!RegionPath(name, path, sizeof path, false, geteuid()) ||
        fstatat(AT_FDCWD, path, &file, 0) != 0)
        return 0;
    // Every holder keeps the region's file open (its locks live with that open file), so
    // the holders are the processes with a descriptor on it: /proc/PID/fd/N, followed,
    // is the file.  Processes of other users are not listed, and hold no region of ours.
    DIR *proc = opendir("/proc");
    if (proc == nullptr)
        return -1;
    const auto self = static_cast<unsigned long>(getpid());
    int32_t found = 0;
    while (const struct dirent *e = readdir(proc)) {
        char *end = nullptr;
        errno = 0;
        const unsigned long pid = std::strtoul(e->d_name, &end, 10);
        if (errno != 0 || end == e->d_name || *end != '\0' || pid == self || pid > UINT32_MAX)
            continue;
        char fdDir[64];
        std::snprintf(fdDir, sizeof fdDir, "/proc/%lu/fd", pid);
        DIR *fds = opendir(fdDir);
        if (fds == nullptr)
            continue;
        bool holds = false;
        while (const struct dirent *f = readdir(fds)) {
            if (f->d_name[0] < '0' || f->d_name[0] > '9')
                continue;
            char link[sizeof fdDir + sizeof f->d_name + 1];
            std::snprintf(link, sizeof link, "%s/%s", fdDir, f->d_name);
            struct stat st = {};
            if (fstatat(AT_FDCWD, link, &st, 0) == 0 && st.st_dev == file.st_dev &&
                st.st_ino == file.st_ino) {
                holds = true;
                break;
            }
        }
        closedir(fds);
        if (holds) {
            if (static_cast<uint32_t>(found) < max)
                pids[found] = static_cast<uint32_t>(pid);
            if (found < INT32_MAX)
                ++found;
        }
    }
    closedir(proc);
    return found;
}
