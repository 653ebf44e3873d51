// The cross-platform test's services on Linux: files, the library through dlopen, and
// the library's messages, which it writes to standard error.
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "cross.h"

// The library's second place for the profile, as the build fixed it: a directory, or
// one relative to the library's own.
#if !defined(CROSS_SYSCONFDIR) || !defined(CROSS_SYSCONFDIR_FROM_LIBDIR)
#error "the Linux build gives the library's system configuration directory"
#endif

Host HostInfo()
{
    Host h;
    h.Platform = "linux";
    h.LibraryName = "libzavcfg.so";
    h.Sep = '/';
    h.Caseless = false;
    return h;
}

// A directory fixed by the build wins and `installDir` is then ignored. Otherwise the relative one
// is folded as text only: symbolic links are not followed and nothing has to exist yet. With
// "../etc" as the relative directory, "/w/c3/Inst_3" gives "/w/c3/etc".
std::string HostSystemDir(const std::string &installDir)
{
    if (CROSS_SYSCONFDIR[0] != '\0')
        return CROSS_SYSCONFDIR;
    // The relative directory seen from the library's, folded as the library folds it.
    std::vector<std::string> parts;
    const std::string path = installDir + "/" + CROSS_SYSCONFDIR_FROM_LIBDIR;
    size_t at = 0;
    // The bound is <= so that a path ending in '/' merely yields one more empty part, which is
    // skipped; `at` ends at size + 1 after the last component.
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(at, end - at);
        // A ".." with nothing left to remove is dropped, so the path cannot climb above the root.
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::string dir;
    for (const std::string &part : parts)
        dir += "/" + part;
    if (dir.empty())
        dir = "/";
    // Only the exact result "/usr/etc" is mapped to "/etc"; "/usr/local/etc", for example, stays
    // as it is.
    return dir == "/usr/etc" ? "/etc" : dir;
}

size_t HostPathChars(const std::string &utf8)
{
    // Bytes, so a Cyrillic letter counts twice: "Завод_3" is 12 here and 7 on Windows, and
    // InstallDir pads by this count.
    return utf8.size();
}

bool HostMayWriteSystemDir()
{
    // Beside an installation of the test's own, unless the build fixed a directory.
    return CROSS_SYSCONFDIR[0] == '\0';
}

int HostRunSelf(const std::vector<std::string> &args)
{
    std::string self = "/proc/self/exe";
    // argv needs writable char pointers, so the arguments are copied. The pointers lead into
    // `self` and `copies`, which must stay unchanged until posix_spawn has returned.
    std::vector<std::string> copies = args;
    std::vector<char *> argv(1, self.data());
    std::transform(copies.begin(), copies.end(), std::back_inserter(argv),
                   [](std::string &a) { return a.data(); });
    argv.push_back(nullptr);
    pid_t pid = 0;
    // The child resolves /proc/self/exe while it still runs this program's image, so it starts the
    // same executable whatever the current directory. posix_spawn returns an error number, hence
    // the test against 0.
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    // A signal can interrupt the wait; without the retry the child would be left unreaped and its
    // status lost.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    // A child ended by a signal has no exit status and gives -1, like a failed start.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void HostRemoveFile(const std::string &path)
{
    std::remove(path.c_str());
}

bool HostMakeDirs(const std::string &dir)
{
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // create_directories returns false for a directory that already exists, so success is judged
    // by the error code and by what stands at the path afterwards.
    return !ec && std::filesystem::is_directory(dir, ec);
}

bool HostWriteFile(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool HostCopyFile(const std::string &from, const std::string &to)
{
    std::error_code ec;
    return std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing,
                                      ec);
}

std::string HostReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an iterator already at its end, hence "". NUL bytes and
    // line ends come through unchanged.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void HostRemoveTree(const std::string &dir)
{
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

std::string HostNarrow(const std::string &utf8)
{
    return utf8;
}

std::string HostShortName(const std::string &)
{
    return std::string();
}

void *HostLoad(const std::string &path, Api &api, std::string *error)
{
    // RTLD_NOW makes an unresolved symbol fail here, where it can be reported, and not in the
    // middle of a script.
    void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        *error = dlerror();
        return nullptr;
    }
// On a missing function the library is closed again, but members filled before it keep their stale
// addresses: after a null return `api` must not be used.
#define CROSS_RESOLVE(name)                                                                        \
    api.name = reinterpret_cast<decltype(api.name)>(dlsym(lib, #name));                            \
    if (api.name == nullptr) {                                                                     \
        *error = "no " #name;                                                                      \
        dlclose(lib);                                                                              \
        return nullptr;                                                                            \
    }
    ZAV_API_FUNCTIONS(CROSS_RESOLVE)
#undef CROSS_RESOLVE
    return lib;
}

void HostUnload(void *library)
{
    if (library != nullptr)
        dlclose(library);
}

namespace
{
// Set between HostMessagesBegin and HostMessagesEnd only. The two calls must alternate, as a
// second Begin would overwrite the saved descriptor.
int g_SavedStderr = -1;
FILE *g_Captured = nullptr;
} // namespace

void HostMessagesBegin()
{
    // Text still buffered belongs to the time before the capture and must reach the real standard
    // error.
    std::fflush(stderr);
    g_Captured = std::tmpfile();
    if (g_Captured == nullptr)
        return;
    g_SavedStderr = dup(STDERR_FILENO);
    // Redirecting the descriptor, not the stream, also catches output that does not go through
    // this program's `stderr`.
    dup2(fileno(g_Captured), STDERR_FILENO);
}

std::vector<std::string> HostMessagesEnd()
{
    std::vector<std::string> messages;
    if (g_Captured == nullptr)
        return messages;
    // Flushed before the descriptor is put back, or buffered messages would miss the capture file.
    std::fflush(stderr);
    dup2(g_SavedStderr, STDERR_FILENO);
    close(g_SavedStderr);
    g_SavedStderr = -1;
    std::string text;
    // The duplicated descriptor shares its file offset with g_Captured, so the position is behind
    // the last message until it is rewound.
    std::rewind(g_Captured);
    char buf[512];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, g_Captured)) > 0)
        text.append(buf, n);
    std::fclose(g_Captured);
    g_Captured = nullptr;
    // One line per message: "caption: text".
    size_t at = 0;
    // "a: b\nc: d\n" gives two elements: the final line end adds no empty one, and a last line
    // without one is still taken.
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        messages.push_back(
            text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return messages;
}
