// The lock bytes of a region file as the POSIX layer uses them (region_posix.cpp), for
// tests that make or hold region files from outside the library: the guard is taken
// while a file is created, opened or let go of; every holder keeps a shared lock on
// the holder byte.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

constexpr off_t kGuardByte = off_t(1) << 30;
constexpr off_t kHolderByte = kGuardByte + 1;

// Takes (F_RDLCK, F_WRLCK) or lets go (F_UNLCK) of one byte of `fd` with an
// open-file-description lock, waiting for it when `wait`.
inline bool LockByte(int fd, off_t at, short type, bool wait)
{
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    return fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0;
}
