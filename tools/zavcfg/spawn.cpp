// Running this command again as a process of its own, for the check of several files:
// the library's load runs once per process, as it does in the library, so every file
// is checked by a run of its own.  No shell is involved: the arguments are handed
// over as they are (on Windows quoted by the rules the C runtime parses them by, in a
// wide command line).
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;
#endif

#include "platform/zw.h"
#include "tool.h"

namespace
{

#if defined(_WIN32)
// One argument as CommandLineToArgvW and the C runtime read it back.
std::string Quote(const std::string &arg)
{
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos)
        return arg;
    std::string out = "\"";
    size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}
#endif

} // namespace

int RunSelf(const std::vector<std::string> &args)
{
    const std::string self = ProgramPath();
    if (self.empty())
        return -1;
    std::fflush(stdout);
    std::fflush(stderr);
#if defined(_WIN32)
    std::string line = Quote(self);
    for (const std::string &a : args)
        line += " " + Quote(a);
    // The texts are UTF-8 (CommandArguments): the child gets them as its wide command line.
    const std::wstring wideSelf = WideOf(self);
    std::wstring cmd = WideOf(line);
    if (wideSelf.empty() || cmd.empty())
        return -1;
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(wideSelf.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &si, &pi))
        return -1;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    const BOOL got = GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return got ? static_cast<int>(code & 0xFF) : -1;
#else
    std::vector<std::string> copy;
    copy.push_back(self);
    copy.insert(copy.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}
