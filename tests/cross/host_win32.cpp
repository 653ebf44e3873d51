// The cross-platform test's services on Windows: files through the wide-character
// functions (installation directories may hold any Unicode characters), the DLL
// through LoadLibraryW, and the DLL's message boxes, caught in its import table.
#include "process/win32/harness.h"

#include <algorithm>
#include <iterator>

#include "cross.h"

namespace
{

// The lengths are passed explicitly, so the result counts no terminator. Empty text returns early
// because MultiByteToWideChar treats a length of 0 as an error.
std::wstring Wide(const std::string &utf8)
{
    if (utf8.empty())
        return std::wstring();
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
    return w;
}

bool IsDir(const std::wstring &path)
{
    const DWORD attr = GetFileAttributesW(path.c_str());
    return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

} // namespace

Host HostInfo()
{
    Host h;
    h.Platform = "windows";
    h.LibraryName = "zavcfg.dll";
    h.Sep = '\\';
    h.Caseless = true;
    return h;
}

std::string HostSystemDir(const std::string &)
{
    char dir[MAX_PATH] = {};
    const UINT n = GetWindowsDirectoryA(dir, sizeof dir);
    // When the buffer is too small the function returns the size it needs, so a result of sizeof
    // dir or more means that `dir` holds no path.
    return n > 0 && n < sizeof dir ? dir : "";
}

size_t HostPathChars(const std::string &utf8)
{
    // UTF-16 units: "工場" counts 2 here and 6 on Linux, and a character outside the basic plane
    // counts 2.
    return Wide(utf8).size();
}

bool HostMayWriteSystemDir()
{
    // The Windows directory of a Wine prefix made for the tests, never a system's own.
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    // Wine's ntdll exports this function and that of Windows does not. On Windows itself the
    // answer is therefore false, and main records a case with Placement::System as a failed
    // installation.
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

int HostRunSelf(const std::vector<std::string> &args)
{
    // The arguments are ASCII paths and numbers, quoted for CommandLineToArgvW's rules
    // (no quote or trailing backslash among them).
    wchar_t self[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    // A path that does not fit is cut and reported as MAX_PATH, so that value counts as failure
    // too.
    if (n == 0 || n >= MAX_PATH)
        return -1;
    std::wstring line = L"\"" + std::wstring(self) + L"\"";
    for (const std::string &a : args)
        line += L" \"" + Wide(a) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, which is why it gets the string's own buffer
    // and not a constant.
    if (!CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return -1;
    CloseHandle(pi.hThread);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    const bool got = GetExitCodeProcess(pi.hProcess, &code) != 0;
    CloseHandle(pi.hProcess);
    // -1 stands for a status that could not be read; the same number results from a child that
    // exits with 0xFFFFFFFF.
    return got ? static_cast<int>(code) : -1;
}

void HostRemoveFile(const std::string &path)
{
    DeleteFileW(Wide(path).c_str());
}

bool HostMakeDirs(const std::string &dir)
{
    const std::wstring w = Wide(dir);
    // The search starts at 3 to pass over the root "C:\". For "C:\w\c0\Inst_0" the loop makes
    // "C:\w" and "C:\w\c0", and the call after it makes the whole path. Results are ignored
    // because a directory that exists already also counts as an error; IsDir decides at the end.
    for (size_t at = w.find(L'\\', 3); at != std::wstring::npos; at = w.find(L'\\', at + 1))
        CreateDirectoryW(w.substr(0, at).c_str(), nullptr);
    CreateDirectoryW(w.c_str(), nullptr);
    return IsDir(w);
}

bool HostWriteFile(const std::string &path, const std::string &bytes)
{
    // CREATE_ALWAYS empties an existing file, so nothing of a longer earlier text remains.
    const HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok =
        WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) != 0 &&
        written == bytes.size();
    CloseHandle(h);
    return ok;
}

bool HostCopyFile(const std::string &from, const std::string &to)
{
    // FALSE lets the copy replace an existing file, as overwrite_existing does on Linux.
    return CopyFileW(Wide(from).c_str(), Wide(to).c_str(), FALSE) != 0;
}

std::string HostReadFile(const std::string &path)
{
    // Full sharing lets the open succeed beside a handle that holds the file for writing, provided
    // that handle shares reading.
    const HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::string();
    std::string text;
    char buf[4096];
    DWORD got = 0;
    // At the end of the file ReadFile succeeds with 0 bytes, so both conditions are needed; a read
    // error ends the loop too and returns what was read so far.
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) != 0 && got > 0)
        text.append(buf, got);
    CloseHandle(h);
    return text;
}

void HostRemoveTree(const std::string &dir)
{
    RemoveTreeW(Wide(dir));
}

std::string HostNarrow(const std::string &utf8)
{
    const std::wstring w = Wide(utf8);
    if (w.empty())
        return std::string();
    // A character that the ANSI code page lacks is replaced by a similar or default one, so the
    // result need not name the real directory. Files are therefore made through the UTF-8 path,
    // and this form is only for texts the library sees.
    const int n = WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                        nullptr);
    return s;
}

std::string HostShortName(const std::string &utf8)
{
    const std::wstring w = Wide(utf8);
    wchar_t buf[MAX_PATH];
    // The directory must exist by now, since the short name is looked up in the file system; main
    // calls this after HostMakeDirs.
    const DWORD n = w.empty() ? 0 : GetShortPathNameW(w.c_str(), buf, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return std::string();
    BOOL lossy = FALSE;
    char ansi[MAX_PATH * 2];
    // Without WC_NO_BEST_FIT_CHARS a letter could silently turn into a similar one and name
    // another path; with it `lossy` is set and the result is "". The length -1 includes the
    // terminator, and two bytes per unit leave room for double-byte code pages.
    const int m = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, buf, -1, ansi, sizeof ansi,
                                      nullptr, &lossy);
    return m > 0 && !lossy ? std::string(ansi) : std::string();
}

void *HostLoad(const std::string &path, Api &api, std::string *error)
{
    const HMODULE lib = LoadLibraryW(Wide(path).c_str());
    if (lib == nullptr) {
        *error = "LoadLibraryW failed, error " + std::to_string(GetLastError());
        return nullptr;
    }
    // The DLL's message boxes land in CapturedMessages(); nothing blocks on a desktop.
    if (!CaptureMessages(lib)) {
        *error = "cannot catch the DLL's messages";
        FreeLibrary(lib);
        return nullptr;
    }
// The step through void (*)() avoids compiler warnings about casting between unlike function
// types. A missing function unloads the DLL, so after a null return the members already filled in
// `api` must not be called.
#define CROSS_RESOLVE(name)                                                                        \
    api.name = reinterpret_cast<decltype(api.name)>(                                               \
        reinterpret_cast<void (*)()>(GetProcAddress(lib, #name)));                                 \
    if (api.name == nullptr) {                                                                     \
        *error = "no " #name;                                                                      \
        FreeLibrary(lib);                                                                          \
        return nullptr;                                                                            \
    }
    ZAV_API_FUNCTIONS(CROSS_RESOLVE)
#undef CROSS_RESOLVE
    return lib;
}

void HostUnload(void *library)
{
    if (library != nullptr)
        FreeLibrary(static_cast<HMODULE>(library));
}

void HostMessagesBegin()
{
    // The list is shared with the message hook; clearing it drops whatever was shown before this
    // call.
    CapturedMessages().clear();
}

std::vector<std::string> HostMessagesEnd()
{
    std::vector<std::string> messages;
    // Brings each box into the "caption: text" form that the Linux library prints. A text with
    // line breaks stays one element here, while the Linux side splits at each line end.
    std::transform(CapturedMessages().begin(), CapturedMessages().end(),
                   std::back_inserter(messages),
                   [](const CapturedMessage &m) { return m.Caption + ": " + m.Text; });
    // Emptied after the copy, so a second call without new messages returns none.
    CapturedMessages().clear();
    return messages;
}
