// Output helpers, files and directories of the zavcfg command.  Portable: the POSIX and
// the Windows differences are kept to this file.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <cctype>

#if defined(_WIN32)
#include <windows.h>

#include <shellapi.h>
#include <stdlib.h>
#include <wchar.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "load/load.h"
#include "platform/zw.h"
#include "store/cfgmap.h"
#include "store/text.h"
#include "tool.h"

#ifndef ZAVCFG_LIBDIR_FROM_BINDIR
// Paths from the command's directory to the installed files; a build can set its own. The library
// path is always appended to that directory and so must be relative, while the two below go
// through InstalledFile, which also accepts absolute ones.
#define ZAVCFG_LIBDIR_FROM_BINDIR "../lib"
#endif
#ifndef ZAVCFG_DOCDIR_FROM_BINDIR
#define ZAVCFG_DOCDIR_FROM_BINDIR "../share/doc/zavcfg"
#endif
#ifndef ZAVCFG_MANDIR_FROM_BINDIR
#define ZAVCFG_MANDIR_FROM_BINDIR "../share/man"
#endif

#if defined(_WIN32)
// An empty result stands for empty input and for failure alike. The file functions below take it
// as a path that names nothing. MB_ERR_INVALID_CHARS makes bad UTF-8 fail instead of turning into
// other characters, which could name a different file.
std::wstring WideOf(const std::string &utf8)
{
    // The API takes lengths as int, so a longer text has to be refused before the cast.
    if (utf8.empty() || utf8.size() > 0x7FFFFFFF)
        return std::wstring();
    const int len = static_cast<int>(utf8.size());
    // The first call only measures. As the length is passed explicitly, n counts no terminator and
    // the string gets exactly n characters.
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), len, nullptr, 0);
    if (n <= 0)
        return std::wstring();
    std::wstring out(static_cast<size_t>(n), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), len, out.data(), n) != n)
        return std::wstring();
    return out;
}

// The reverse of WideOf, with the same two calls and the same empty result on failure.
// WC_ERR_INVALID_CHARS makes a lone surrogate fail, which CommandArguments relies on to find such
// arguments.
std::string Utf8Of(const std::wstring &wide)
{
    if (wide.empty() || wide.size() > 0x7FFFFFFF)
        return std::string();
    const int len = static_cast<int>(wide.size());
    const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), len, nullptr, 0,
                                      nullptr, nullptr);
    if (n <= 0)
        return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), len, out.data(), n, nullptr,
                            nullptr) != n)
        return std::string();
    return out;
}

namespace
{

// ANSI text (a path the platform layer gives in the ANSI code page) in UTF-8.
std::string Utf8OfAnsi(const std::string &ansi)
{
    // Goes through UTF-16, as there is no direct conversion between the two code pages.
    // DefaultProfile needs it because the other path functions here expect UTF-8.
    if (ansi.empty() || ansi.size() > 0x7FFFFFFF)
        return std::string();
    const int len = static_cast<int>(ansi.size());
    const int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), len, nullptr, 0);
    if (n <= 0)
        return std::string();
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, ansi.data(), len, wide.data(), n);
    return Utf8Of(wide);
}

UINT g_ConsoleCodePage = 0; // the console's output code page before PrepareOutput

// An atexit handler takes no arguments, which is why the old code page is kept in a global.
void RestoreConsole()
{
    SetConsoleOutputCP(g_ConsoleCodePage);
}

// GetConsoleMode succeeds for a console handle and fails for a pipe or file, and that failure is
// the test. The mode itself is not used.
bool IsConsole(DWORD which)
{
    DWORD mode = 0;
    const HANDLE h = GetStdHandle(which);
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

} // namespace
#endif

bool CommandArguments(int argc, char **argv, std::vector<std::string> &args, std::string &why)
{
    args.clear();
#if defined(_WIN32)
    // The C runtime's argv is ANSI: a character outside the code page would arrive as
    // '?'.  The wide command line, split by the rules the runtime follows, is exact.
    (void)argc;
    (void)argv;
    int n = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &n);
    if (wide == nullptr) {
        why = "the command line cannot be read";
        return false;
    }
    bool ok = true;
    // Starts at 1 because entry 0 is the program. A bad argument ends the loop through ok instead
    // of a return, so that the array is still freed below.
    for (int i = 1; i < n && ok; ++i) {
        const std::wstring arg(wide[i]);
        std::string text = Utf8Of(arg);
        // Utf8Of returns an empty text for an empty argument too, so it is a failure only if the
        // argument had characters. On failure args still gets an entry for it; callers have to go
        // by the return value.
        if (text.empty() && !arg.empty()) {
            why = Format("argument %d is not valid Unicode text", i);
            ok = false;
        }
        args.push_back(text);
    }
    // CommandLineToArgvW gives the array and its strings in one block, freed with one call. The
    // arguments have been copied by now.
    LocalFree(wide);
    return ok;
#else
    (void)why;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    return true;
#endif
}

void PrepareOutput()
{
#if defined(_WIN32)
    // One console stream is enough, because the output code page belongs to the console and not to
    // the stream.
    if (IsConsole(STD_OUTPUT_HANDLE) || IsConsole(STD_ERROR_HANDLE)) {
        g_ConsoleCodePage = GetConsoleOutputCP();
        // The handler is registered only after a successful switch, so a console that was in UTF-8
        // already, or refused the change, is left alone at exit.
        if (g_ConsoleCodePage != CP_UTF8 && SetConsoleOutputCP(CP_UTF8) != 0)
            std::atexit(RestoreConsole);
    }
#endif
}

std::string Format(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    va_list copy;
    // The arguments are walked twice, to measure and to write, and a va_list cannot be used again
    // after vsnprintf has consumed it; hence the copy.
    va_copy(copy, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        // vsnprintf also writes a terminator, so the string has one character more for a moment:
        // "M%02X" with 4 measures 3, is written into 4 and cut back to 3. A negative n, an
        // encoding error, leaves the result empty.
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, ap);
        out.resize(static_cast<size_t>(n));
    }
    va_end(ap);
    return out;
}

int Fail(const std::string &sub, const std::string &text)
{
    // What was already printed goes out first, so that it stands before the error when both
    // streams end in the same place.
    std::fflush(stdout);
    if (sub.empty())
        std::fprintf(stderr, "zavcfg: %s\n", text.c_str());
    else
        std::fprintf(stderr, "zavcfg %s: %s\n", sub.c_str(), text.c_str());
    return EXIT_FAILED;
}

namespace
{
// The state shared by SetColourMode and ColourOutput; the mode has to be set before the first
// output that asks about colour.
ColourMode g_Colour = ColourMode::Auto;
} // namespace

void SetColourMode(ColourMode mode)
{
    g_Colour = mode;
}

bool ColourOutput()
{
    // An explicit always or never is settled first, so --color=always wins over NO_COLOR and over
    // a pipe.
    if (g_Colour != ColourMode::Auto)
        return g_Colour == ColourMode::Always;
    const char *noColour = std::getenv("NO_COLOR");
    if (noColour != nullptr && noColour[0] != '\0')
        return false;
#if defined(_WIN32)
    return false; // consoles that show escape sequences are not told apart here
#else
    const char *term = std::getenv("TERM");
    // A terminal with no TERM, or with "dumb", is taken as one that would print the escape
    // sequences as text.
    return isatty(STDOUT_FILENO) == 1 && term != nullptr && std::strcmp(term, "dumb") != 0;
#endif
}

// The meaning of the number depends on the code, so each case checks its own range. A number
// outside it leaves the switch and gets the same answer as an unknown code.
std::string ConnectionOf(int32_t code, int32_t no)
{
    switch (code) {
    case DEVCODE_CARD:
        if (no >= 1 && no <= 8)
            return Format("ISA card %d", static_cast<int>(no));
        // Sixteen numbers from the base on, shown as one hexadecimal digit: base + 3 is "PCI card
        // 3" and base + 10 is "PCI card A".
        if (no >= DEVNO_PCI_BASE && no < DEVNO_PCI_BASE + 16)
            return Format("PCI card %X", static_cast<unsigned>(no - DEVNO_PCI_BASE));
        if (no == DEVNO_PCCD)
            return "PC card";
        break;
    case DEVCODE_COM:
        if (no > 0)
            return Format("serial port %d", static_cast<int>(no));
        break;
    case DEVCODE_TCP:
        // The lower bound is tested before the subtraction, so the slot lies in 0..HOSTSTBL_MAX -
        // 1, the same numbering that the host differences of status use.
        if (no >= DEVNO_TCP_BASE && no - DEVNO_TCP_BASE < HOSTSTBL_MAX)
            return Format("TCP host slot %d", static_cast<int>(no - DEVNO_TCP_BASE));
        break;
    case DEVCODE_MR:
        // The base itself means that no slot was given, so link slots start at 1, while TCP slots
        // start at 0 because there the base is a slot.
        if (no == DEVNO_MR_BASE)
            return "link without a slot";
        if (no > DEVNO_MR_BASE && no - DEVNO_MR_BASE < HOSTSTBL_MAX)
            return Format("link slot %d", static_cast<int>(no - DEVNO_MR_BASE));
        break;
    default:
        break;
    }
    return "no usable connection";
}

std::string IpText(const uint8_t ip[4])
{
    return Format("%u.%u.%u.%u", static_cast<unsigned>(ip[0]), static_cast<unsigned>(ip[1]),
                  static_cast<unsigned>(ip[2]), static_cast<unsigned>(ip[3]));
}

std::string FieldText(const char *field, size_t width)
{
    // Built from a pointer and a length, so a field that fills its whole width without a
    // terminator can be read too.
    return std::string(field, FieldLen(field, width));
}

bool ReadWholeFile(const std::string &path, std::string &text, std::string &why)
{
    text.clear();
    // Cleared so that a value left by an earlier call is not given as the reason; if it is still 0
    // after a failure, a general text is used.
    errno = 0;
#if defined(_WIN32)
    const std::wstring wide = WideOf(path);
    std::FILE *f = wide.empty() ? nullptr : _wfopen(wide.c_str(), L"rb");
    if (wide.empty())
        errno = ENOENT;
#else
    std::FILE *f = std::fopen(path.c_str(), "rb");
#endif
    if (f == nullptr) {
        why = errno != 0 ? std::strerror(errno) : "cannot be opened";
        return false;
    }
    char chunk[65536];
    for (;;) {
        const size_t n = std::fread(chunk, 1, sizeof chunk, f);
        text.append(chunk, n);
        // A short read means the end or an error, and ferror tells them apart afterwards. A file
        // of exactly 65536 bytes takes a second round that reads nothing.
        if (n < sizeof chunk)
            break;
    }
    const bool failed = std::ferror(f) != 0;
    // Taken before fclose, which may change errno. After a failed read, text keeps the part read
    // so far, so callers have to go by the return value.
    const int err = errno;
    std::fclose(f);
    if (failed) {
        why = err != 0 ? std::strerror(err) : "cannot be read";
        return false;
    }
    return true;
}

namespace
{

bool IsSeparator(char c)
{
#if defined(_WIN32)
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

#if !defined(_WIN32)
// "/a/./b/../c" to "/a/c"; `path` is absolute.
std::string Clean(const std::string &path)
{
    // Works on the text alone and does not follow symbolic links. Repeated and trailing slashes
    // vanish, and ".." at the root has nothing to remove: "/x//../../y/" becomes "/y", and a path
    // with no parts left becomes "/".
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/')
            ++i;
        size_t j = i;
        while (j < path.size() && path[j] != '/')
            ++j;
        const std::string part = path.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j;
    }
    std::string out;
    for (const std::string &p : parts)
        out += "/" + p;
    return out.empty() ? "/" : out;
}
#endif

} // namespace

std::string AbsolutePath(const std::string &path)
{
#if defined(_WIN32)
    const std::wstring wide = WideOf(path);
    std::vector<wchar_t> full(32768);
    // A path that cannot be converted or resolved comes back as given, so that later steps fail on
    // the name the user typed.
    if (wide.empty() || _wfullpath(full.data(), wide.c_str(), full.size()) == nullptr)
        return path;
    const std::string out = Utf8Of(full.data());
    return out.empty() ? path : out;
#else
    if (!path.empty() && path[0] == '/')
        return Clean(path);
    std::vector<char> cwd(4096);
    // ERANGE means that the buffer is too small, so it is doubled, from 4096 up to just past a
    // million bytes. Any other error, such as a deleted working directory, gives back the path
    // unchanged, which is then still relative.
    while (getcwd(cwd.data(), cwd.size()) == nullptr) {
        if (errno != ERANGE || cwd.size() > (1u << 20))
            return path;
        cwd.resize(cwd.size() * 2);
    }
    return Clean(std::string(cwd.data()) + "/" + path);
#endif
}

std::string WithSeparator(const std::string &dir)
{
    std::string out = dir;
    // Stops at one character so that the root "/" stays whole. "/lib//" becomes "/lib" and then
    // gets its one separator; an empty text becomes a lone separator.
    while (out.size() > 1 && IsSeparator(out.back()))
        out.pop_back();
    if (out.empty() || !IsSeparator(out.back()))
        out += ZwPathSeparator();
    return out;
}

PathKind KindOfPath(const std::string &path, std::string &why)
{
#if defined(_WIN32)
    const std::wstring wide = WideOf(path);
    // A path that is not valid UTF-8 cannot name a file and is treated as missing.
    const DWORD attr = wide.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(wide.c_str());
    if (attr == INVALID_FILE_ATTRIBUTES) {
        const DWORD err = GetLastError();
        why = err == ERROR_ACCESS_DENIED ? "Permission denied" : "No such file or directory";
        return PathKind::Missing;
    }
    if ((attr & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return PathKind::Directory;
    return (attr & FILE_ATTRIBUTE_DEVICE) != 0 ? PathKind::Other : PathKind::File;
#else
    struct stat st = {};
    // stat follows symbolic links, so a link to a directory counts as a directory. Any failure
    // gives Missing, also a lack of permission; the reason in why makes the difference.
    if (stat(path.c_str(), &st) != 0) {
        why = std::strerror(errno);
        return PathKind::Missing;
    }
    if (S_ISDIR(st.st_mode))
        return PathKind::Directory;
    return S_ISREG(st.st_mode) ? PathKind::File : PathKind::Other;
#endif
}

std::string BaseName(const std::string &path)
{
    // A path that ends in a separator has an empty last component, and one without any separator
    // is returned whole.
    size_t cut = path.size();
    while (cut > 0 && !IsSeparator(path[cut - 1]))
        --cut;
    return path.substr(cut);
}

bool SameFileName(const std::string &a, const std::string &b)
{
#if defined(_WIN32)
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // tolower is undefined for negative values, and a plain char above 127 may be negative,
        // hence the cast.
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (std::tolower(x) != std::tolower(y))
            return false;
    }
    return true;
#else
    return a == b;
#endif
}

std::string ProcessCommand(uint32_t pid)
{
#if defined(__linux__)
    // The arguments, NUL-separated; shown with blanks, cut at a line's length.
    std::string text, why;
    if (!ReadWholeFile("/proc/" + std::to_string(pid) + "/cmdline", text, why))
        return std::string();
    // The terminator of the last argument goes first, or it would become a trailing blank. A
    // process without a command line, such as a kernel thread, ends up with an empty text.
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    // 197 characters and three dots make exactly 200.
    if (text.size() > 200)
        text.replace(197, std::string::npos, "...");
    for (char &c : text) {
        const auto u = static_cast<unsigned char>(c);
        // This turns the NULs between arguments into blanks, and also newlines and escape
        // characters, so an entry stays on one line and cannot disturb the terminal.
        c = (u < 0x20 || u == 0x7F) ? ' ' : c;
    }
    return text;
#else
    (void)pid;
    return std::string();
#endif
}

bool FileOpens(const std::string &path)
{
    return ZwNameProbe(path.c_str()) != 0;
}

std::string ProgramPath()
{
#if defined(_WIN32)
    std::vector<wchar_t> exe(32768);
    const DWORD n = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
    // A length that fills the buffer may mean a truncated path, so it counts as unknown rather
    // than pointing at a wrong place.
    return n > 0 && n < exe.size() ? Utf8Of(std::wstring(exe.data(), n)) : std::string();
#else
    std::vector<char> exe(32768);
    const uint32_t n = ZwGetModuleFileName(nullptr, exe.data(), static_cast<uint32_t>(exe.size()));
    return n > 0 && n < exe.size() ? std::string(exe.data(), n) : std::string();
#endif
}

namespace
{

// The directory of this program, with its separator.
std::string CommandDir()
{
    const std::string self = ProgramPath();
    size_t cut = self.size();
    while (cut > 0 && !IsSeparator(self[cut - 1]))
        --cut;
    // Without a known program path, the installed files are looked for from the working directory.
    return cut > 0 ? self.substr(0, cut) : std::string("./");
}

} // namespace

std::string InstalledLibraryDir()
{
    // The path is cleaned of its ".." first, because the region name is made from the text of the
    // directory: "/usr/bin/../lib" has to become "/usr/lib/".
    return LibraryDirOf(WithSeparator(AbsolutePath(CommandDir() + ZAVCFG_LIBDIR_FROM_BINDIR)));
}

// The installed file `name` of the directory `fromBindir` (the build's path from the
// command's directory, or an absolute one); empty when it is not there (a command
// that is not installed, such as one in a build tree).
namespace
{

std::string InstalledFile(const std::string &fromBindir, const char *name)
{
    // An absolute path must not be put behind the command's directory. On Windows a drive letter
    // marks one as well.
    bool absolute = !fromBindir.empty() && IsSeparator(fromBindir[0]);
#if defined(_WIN32)
    absolute = absolute || (fromBindir.size() > 1 && fromBindir[1] == ':');
#endif
    const std::string path =
        WithSeparator(AbsolutePath(absolute ? fromBindir : CommandDir() + fromBindir)) + name;
    std::string why;
    // The reason is dropped, since a file that is not there is an expected answer for PrintHelp.
    return KindOfPath(path, why) == PathKind::File ? path : std::string();
}

} // namespace

void PrintHelp(const char *usage)
{
    // fputs and not printf, so that a percent sign in a help text would be printed as it is.
    std::fputs(usage, stdout);
    const std::string manual = InstalledFile(ZAVCFG_DOCDIR_FROM_BINDIR, "zavcfg-command.md");
    if (!manual.empty())
        std::printf("\nThe manual: %s\n", manual.c_str());
    else
        std::printf("\nThe manual: zavcfg-command.md in the installation's share/doc/zavcfg\n"
                    "(docs/zavcfg-command.md in the sources)\n");
#if !defined(_WIN32)
    // Installed plain by cmake --install, gzip-compressed by the Debian package.
    std::string page = InstalledFile(ZAVCFG_MANDIR_FROM_BINDIR, "man1/zavcfg.1");
    if (page.empty())
        page = InstalledFile(ZAVCFG_MANDIR_FROM_BINDIR, "man1/zavcfg.1.gz");
    if (!page.empty())
        std::printf("The manual page: man zavcfg (%s)\n", page.c_str());
    else
        std::printf("The manual page: man zavcfg\n");
#endif
}

std::string LibraryDirOf(const std::string &dir)
{
    // ZwLibraryDirectoryIn gives a length, so the result is always a leading part of dir, or all
    // of it.
    return dir.substr(
        0, ZwLibraryDirectoryIn(dir.c_str(), static_cast<uint32_t>(dir.size()), PROFILE_FILE));
}

// The directory beside the library comes first, so a profile there hides the system's completely;
// the two are never merged. tried is set only when neither opens.
std::string DefaultProfile(const std::string &libDir, std::string &tried)
{
    const std::string beside = libDir + PROFILE_FILE;
    if (FileOpens(beside))
        return beside;
    char dir[ZW_PATH_MAX] = {};
    std::string system;
    // Without a system directory, the search ends with the one beside the library, and tried then
    // names that path alone.
    if (ZwGetDirectory(ZW_DIR_SYSTEM, dir, sizeof dir) > 0 && dir[0] != '\0') {
        std::string sysDir = FieldText(dir, sizeof dir); // ANSI on Windows
#if defined(_WIN32)
        sysDir = Utf8OfAnsi(sysDir);
#endif
        system = WithSeparator(sysDir) + PROFILE_FILE;
        if (FileOpens(system))
            return system;
    }
    tried = beside + (system.empty() ? std::string() : " nor " + system);
    return std::string();
}
