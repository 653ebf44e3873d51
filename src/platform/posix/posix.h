// Helpers shared by the POSIX platform files.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstring>

#include "platform/profile_cache.h"
#include "platform/zw.h"

// Copies `src` with its terminator into dst of `size` bytes; false, with dst
// untouched, when it does not fit.
inline bool ZwPosixCopy(char *dst, size_t size, const char *src)
{
    const size_t len = std::strlen(src);
    if (len >= size)
        return false;
    std::memcpy(dst, src, len + 1);
    return true;
}

// What the library takes for a file: a regular file or a FIFO (which the fault tests
// use to hold a loader in its read).  Directories and devices are no files; a device
// such as /dev/zero would never end.
inline bool ZwPosixIsFile(mode_t mode)
{
    return S_ISREG(mode) || S_ISFIFO(mode);
}

// The module the library runs as (set at process attach).
ZwModule ZwPosixModule();

// The loaded object that contains `addr`: the start of its first segment into *start
// and its file name as the dynamic loader keeps it (the path it was loaded by) into
// *name, either of them null when not wanted; false when no loaded object contains
// `addr`.
bool ZwPosixObjectAt(const void *addr, ZwModule *start, const char **name);

// Where a profile read of `file` goes, into look.Path: the tool's file when one is set,
// a path as given when it holds a '/', else "zavcfg.ini" beside the library when it is
// there (it opens: ZwBesideLibrary), else in the system configuration directory.
// *found is true, with *st and look.Stamp filled, when that file exists as a file
// (ZwPosixIsFile).  Result: the file opened for reading when the look opened it (the
// regular file beside the library, unless the look's known file told that it opens),
// to be closed by the caller; else -1.
int ZwPosixProfileOpen(const char *file, ProfileLook &look, struct stat *st, bool *found);

// The system configuration directory that a module installed in `moduleDir` (an
// absolute directory) has: `relative` (the path from the install's library or program
// directory to its configuration directory) taken from moduleDir and folded lexically,
// with "/usr/etc" taken as "/etc".  False when moduleDir is not absolute or the result
// does not fit in `size` bytes.
bool ZwPosixSystemDir(const char *moduleDir, const char *relative, char *out, size_t size);

// The directory that holds this user's regions, created on first use; false when it
// cannot be had or is not this user's own.
bool ZwPosixRegionDir(char *path, size_t size);
