// A look at a named region from outside, for tools: is it held, and what does it hold?
//
// The region's file is found by the rule region_posix.cpp follows (the user's region
// directory, the name escaped and cut into pieces), but nothing is created on the way:
// a missing directory or file simply means that no region of that name exists.  The
// look takes the guard byte while it reads, so that no process can create the region
// afresh (and truncate its file) meanwhile, and it never takes the holder byte: the
// region still goes with its last holder, and a file that no holder keeps (left by a
// holder that was killed) counts as no region.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/posix/posix.h"
#include "platform/zw.h"

namespace
{

// The lock bytes of region_posix.cpp.
constexpr off_t LOCK_BASE = off_t(1) << 30;
constexpr off_t GUARD_BYTE = LOCK_BASE + 0;
constexpr off_t HOLDER_BYTE = LOCK_BASE + 1;
constexpr size_t PIECE = 200;

bool Ours(const struct stat &st)
{
    return st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// An existing directory of our own; never created here.
bool OwnExistingDirectory(const char *path)
{
    struct stat st = {};
    return lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && Ours(st);
}

// The file of region `name`, as region_posix.cpp names it; false when it cannot exist.
bool PeekPath(const char *name, char *path, size_t size)
{
    struct stat st = {};
    const char *base = (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode)) ? "/dev/shm" : "/tmp";
    const int len =
        std::snprintf(path, size, "%s/zavcfg-%lu", base, static_cast<unsigned long>(geteuid()));
    if (len < 0 || static_cast<size_t>(len) >= size || !OwnExistingDirectory(path))
        return false;
    size_t at = static_cast<size_t>(len);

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
    if (n == 0)
        return false;
    for (size_t start = 0; start < n; start += PIECE) {
        const size_t piece = n - start > PIECE ? PIECE : n - start;
        const bool last = start + piece == n;
        const size_t need = 1 + piece + (last ? 0 : 2);
        if (at + need >= size)
            return false;
        path[at++] = '/';
        std::memcpy(path + at, escaped + start, piece);
        at += piece;
        if (!last) {
            std::memcpy(path + at, ".d", 2);
            at += 2;
        }
        path[at] = '\0';
        if (!last && !OwnExistingDirectory(path))
            return false;
    }
    return true;
}

bool SetLock(int fd, off_t at, short type, bool wait)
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

// True when some open file other than ours holds the holder byte.
bool Held(int fd)
{
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = HOLDER_BYTE;
    fl.l_len = 1;
    return fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

bool ReadAll(int fd, void *buf, size_t size)
{
    auto *out = static_cast<unsigned char *>(buf);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pread(fd, out + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

int32_t ZwMapPeek(const char *name, void *buf, uint32_t size)
{
    if (name == nullptr || buf == nullptr || size == 0)
        return 0;
    char path[PATH_MAX];
    if (!PeekPath(name, path, sizeof path))
        return 0;
    // The guard byte is a write lock, so the file is opened for writing; it is never
    // written.  Without O_CREAT: a missing file is no region.
    const int fd = open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return 0;
    int32_t result = 0;
    struct stat st = {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && Ours(st) &&
        SetLock(fd, GUARD_BYTE, F_WRLCK, true)) {
        // A last holder may have removed the file before the guard was ours; then a
        // region of this name, if any, lives in another file, which is looked at no
        // more: the answer is "none" for the moment of the call.
        struct stat now = {};
        const bool same =
            stat(path, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
        if (same && Held(fd) && fstat(fd, &now) == 0 && now.st_size >= static_cast<off_t>(size) &&
            ReadAll(fd, buf, size))
            result = 1;
        SetLock(fd, GUARD_BYTE, F_UNLCK, false);
    }
    close(fd);
    return result;
}
