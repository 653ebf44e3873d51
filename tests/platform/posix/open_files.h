// The number of descriptors the calling process has open, for tests that a call
// leaves no file open behind it.
#pragma once

#include <dirent.h>

inline int OpenFiles()
{
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr)
            ++n;
        closedir(d);
    }
    return n;
}
