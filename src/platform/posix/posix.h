// Helpers shared by the POSIX platform files.
#pragma once

#include <sys/stat.h>

#include <cstddef>

#include "platform/zw.h"

// The module the library runs as (set at process attach).
ZwModule ZwPosixModule();

// Where a profile read of `file` goes: a path as given when it holds a '/', else
// "zavcfg.ini" beside the library when it is there, else in the system configuration
// directory.  True with *st filled when that file exists as a regular file.
bool ZwPosixProfilePath(const char *file, char *path, size_t size, struct stat *st);

// The directory that holds this user's regions, created on first use; false when it
// cannot be had or is not this user's own.
bool ZwPosixRegionDir(char *path, size_t size);
