// What the Windows tests of the command share: counted expectations and running the
// command through cmd.exe with its standard output read back.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

// Failed expectations so far; a test program exits 1 when there are any.
inline int g_Failures = 0;

inline void Expect(bool ok, const std::string &what)
{
    if (!ok) {
        std::fprintf(stderr, "failed: %s\n", what.c_str());
        ++g_Failures;
    }
}

// Runs `command` through cmd.exe and gives its standard output; `status` gets its
// exit status (-1 when it could not be started).
inline std::string Run(const std::string &command, int &status)
{
    // cmd.exe takes the outer quotes away.
    FILE *p = _popen(("\"" + command + "\"").c_str(), "rb");
    std::string out;
    if (p == nullptr) {
        status = -1;
        return out;
    }
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    status = _pclose(p);
    return out;
}
