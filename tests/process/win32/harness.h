// Test harness on Windows: temporary directories, installations of the real library,
// and child processes with pipes to their standard input and output.
#pragma once

#include "process/win32/pe.h"

#include <sddl.h>

#include <cstdio>
#include <string>

// Removes a directory and everything in it, by wide path.
inline void RemoveTreeW(const std::wstring &dir)
{
    WIN32_FIND_DATAW found{};
    const HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..")
                continue;
            const std::wstring path = dir + L"\\" + name;
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
                RemoveTreeW(path);
            else
                DeleteFileW(path.c_str());
        } while (FindNextFileW(h, &found));
        FindClose(h);
    }
    RemoveDirectoryW(dir.c_str());
}

// The directory of the running program, with its trailing backslash.
inline std::string ProgramDir()
{
    char path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string s(path, n < sizeof path ? n : 0);
    return s.substr(0, s.find_last_of('\\') + 1);
}

// True when the program runs under Wine.  Tests that change the Windows directory
// run only there, in the test prefix: on a real system that directory is the
// system's own.
inline bool UnderWine()
{
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The SID of this process's user as text ("S-1-5-...").
inline std::wstring UserSid()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return L"";
    alignas(TOKEN_USER) unsigned char info[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD got = 0;
    std::wstring text;
    LPWSTR s = nullptr;
    if (GetTokenInformation(token, TokenUser, info, sizeof info, &got) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(info)->User.Sid, &s)) {
        text = s;
        LocalFree(s);
    }
    CloseHandle(token);
    return text;
}

// Security attributes made from a descriptor in the system's descriptor language
// (e.g. "O:SYD:(A;;GA;;;WD)": owned by SYSTEM, everyone may do anything).
class Descriptor
{
  public:
    explicit Descriptor(const std::wstring &sddl)
    {
        ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd_,
                                                             nullptr);
        sa_ = SECURITY_ATTRIBUTES{sizeof sa_, sd_, FALSE};
    }
    ~Descriptor() { LocalFree(sd_); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    bool Valid() const { return sd_ != nullptr; }
    SECURITY_ATTRIBUTES *Attributes() { return &sa_; }

  private:
    PSECURITY_DESCRIPTOR sd_ = nullptr;
    SECURITY_ATTRIBUTES sa_{};
};

// A region name (UTF-8, as the library forms it) as the wide name of its objects.
inline std::wstring WideOf(const std::string &utf8)
{
    std::wstring out(utf8.size() + 1, L'\0');
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, out.data(), static_cast<int>(out.size()));
    out.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
    return out;
}

inline std::string Utf8Of(const std::wstring &wide)
{
    std::string out(wide.size() * 3 + 1, '\0');
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, out.data(),
                                      static_cast<int>(out.size()), nullptr, nullptr);
    out.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
    return out;
}

inline std::string WindowsDir()
{
    char dir[MAX_PATH] = {};
    GetWindowsDirectoryA(dir, sizeof dir);
    return dir;
}

// A text no other object of this test run has: "<what>-<pid>-<n>".
inline std::string Unique(const std::string &what)
{
    static int counter = 0;
    return what + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
}

inline bool RemoveTree(const std::string &dir)
{
    WIN32_FIND_DATAA found{};
    const HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = found.cFileName;
            if (name == "." || name == "..")
                continue;
            const std::string path = dir + "\\" + name;
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
                RemoveTree(path);
            else
                DeleteFileA(path.c_str());
        } while (FindNextFileA(h, &found));
        FindClose(h);
    }
    return RemoveDirectoryA(dir.c_str()) != 0;
}

inline bool WriteFileText(const std::string &path, const std::string &text)
{
    const HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                    written == text.size();
    CloseHandle(h);
    return ok;
}

inline std::string ReadFileText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A new directory in the temporary directory; removed with all it holds.
class TempDir
{
  public:
    TempDir()
    {
        char base[MAX_PATH] = {};
        GetTempPathA(sizeof base, base);
        CreateDirectoryA(base, nullptr); // a prefix in another locale may not have it yet
        path_ = std::string(base) + Unique("zavcfg-test");
        if (!CreateDirectoryA(path_.c_str(), nullptr))
            std::fprintf(stderr, "cannot create %s\n", path_.c_str());
    }
    ~TempDir() { RemoveTree(path_); }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &Path() const { return path_; }
    std::string File(const std::string &name) const { return path_ + "\\" + name; }
    bool Write(const std::string &name, const std::string &text) const
    {
        return WriteFileText(File(name), text);
    }
    std::string Read(const std::string &name) const { return ReadFileText(File(name)); }
    bool Remove(const std::string &name) const { return DeleteFileA(File(name).c_str()) != 0; }

  private:
    std::string path_;
};

// A new directory of the given wide name (with this process's id appended) in the
// temporary directory, or a name padded so that the directory, its final separator
// included, has exactly `length` characters; removed with all it holds.
class WideDir
{
  public:
    explicit WideDir(const std::wstring &name, size_t length = 0)
    {
        wchar_t base[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, base);
        CreateDirectoryW(base, nullptr);
        path_ = std::wstring(base) + name + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(++Counter());
        if (length > path_.size() + 1)
            path_ += std::wstring(length - path_.size() - 1, L'p');
        if (!CreateDirectoryW(path_.c_str(), nullptr))
            std::fprintf(stderr, "cannot create a directory (%lu)\n", GetLastError());
    }
    ~WideDir() { RemoveTreeW(path_); }
    WideDir(const WideDir &) = delete;
    WideDir &operator=(const WideDir &) = delete;

    const std::wstring &Path() const { return path_; }
    std::wstring File(const std::wstring &name) const { return path_ + L"\\" + name; }
    bool Write(const std::wstring &name, const std::string &text) const
    {
        const HANDLE h = CreateFileW(File(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return false;
        DWORD written = 0;
        const bool ok =
            WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
            written == text.size();
        CloseHandle(h);
        return ok;
    }

  private:
    static int &Counter()
    {
        static int counter = 0;
        return counter;
    }
    std::wstring path_;
};

// An installation (zavcfg.dll and the client) in a WideDir.
class WideInstall : public WideDir
{
  public:
    explicit WideInstall(const std::wstring &name, const std::string *profile, size_t length = 0)
        : WideDir(name, length)
    {
        const std::string from = ProgramDir();
        CopyFileW(WideOf(from + "zavcfg.dll").c_str(), Dll().c_str(), FALSE);
        CopyFileW(WideOf(from + "zavcfg_client.exe").c_str(), Client().c_str(), FALSE);
        if (profile != nullptr)
            Write(L"zavcfg.ini", *profile);
    }
    std::wstring Dll() const { return File(L"zavcfg.dll"); }
    std::wstring Client() const { return File(L"zavcfg_client.exe"); }
    // The region name the library derives from its directory (UTF-8).
    std::string RegionName() const
    {
        std::string name = Utf8Of(Path()) + "/MapFileCfg";
        for (char &c : name) {
            if (c == '\\')
                c = '/';
        }
        return name;
    }
};

// The profile in the Windows directory, where a library without one beside it reads;
// removed again at the end.  With no text, only makes sure that there is none.
class WindowsDirProfile
{
  public:
    explicit WindowsDirProfile(const std::string *text) : path_(WindowsDir() + "\\zavcfg.ini")
    {
        DeleteFileA(path_.c_str()); // one a failed run left behind
        if (text != nullptr)
            Write(*text);
    }
    ~WindowsDirProfile() { DeleteFileA(path_.c_str()); }
    WindowsDirProfile(const WindowsDirProfile &) = delete;
    WindowsDirProfile &operator=(const WindowsDirProfile &) = delete;
    bool Write(const std::string &text) const { return WriteFileText(path_, text); }
    const std::string &Path() const { return path_; }

  private:
    std::string path_;
};

// A directory holding copies of zavcfg.dll and of the client application (both from
// the test program's own directory) and, when given, the profile "zavcfg.ini".
class Install : public TempDir
{
  public:
    explicit Install(const std::string &profile, bool withProfile = true)
    {
        const std::string from = ProgramDir();
        CopyFileA((from + "zavcfg.dll").c_str(), Dll().c_str(), FALSE);
        CopyFileA((from + "zavcfg_client.exe").c_str(), Client().c_str(), FALSE);
        if (withProfile)
            WriteProfile(profile);
    }
    std::string Dll() const { return File("zavcfg.dll"); }
    std::string Client() const { return File("zavcfg_client.exe"); }
    bool WriteProfile(const std::string &text) const { return Write("zavcfg.ini", text); }
    // The region name the library derives from its directory.
    std::string RegionName() const
    {
        std::string name = Path() + "/MapFileCfg";
        for (char &c : name) {
            if (c == '\\')
                c = '/';
        }
        return name;
    }
};

// A child process.  Its standard input and output are pipes of ours: the child reports
// on its output, and closing its input tells it to let go and exit.
class Child
{
  public:
    explicit Child(const std::string &exe, const std::string &args = "")
        : Child(WideAnsi(exe), WideAnsi(args))
    {
    }
    explicit Child(const std::wstring &exe, const std::wstring &args)
    {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        HANDLE inRead = nullptr, outWrite = nullptr;
        if (!CreatePipe(&inRead, &in_, &sa, 0) || !CreatePipe(&out_, &outWrite, &sa, 0))
            return;
        // Our ends stay ours; the child's ends are closed here right after the start,
        // so that later children do not inherit them.
        SetHandleInformation(in_, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(out_, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = inRead;
        si.hStdOutput = outWrite;
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        std::wstring cmd = L"\"" + exe + L"\"" + (args.empty() ? L"" : L" " + args);
        PROCESS_INFORMATION pi{};
        if (CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                           &si, &pi)) {
            process_ = pi.hProcess;
            CloseHandle(pi.hThread);
        }
        CloseHandle(inRead);
        CloseHandle(outWrite);
    }
    ~Child()
    {
        Kill();
        CloseIf(in_);
        CloseIf(out_);
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    bool Started() const { return process_ != nullptr; }

    // True when the child has written something that Line() has not taken yet.
    bool HasOutput()
    {
        DWORD avail = 0;
        return !pending_.empty() ||
               (PeekNamedPipe(out_, nullptr, 0, nullptr, &avail, nullptr) && avail > 0);
    }

    // The next line of the child's output, without its line end.  "<no line>" when
    // none came within the time, "<exited N>" when the child ended without one.
    std::string Line(DWORD timeoutMs = 60000)
    {
        const DWORD start = GetTickCount();
        for (;;) {
            const size_t nl = pending_.find('\n');
            if (nl != std::string::npos) {
                std::string line = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                return line;
            }
            DWORD avail = 0;
            if (PeekNamedPipe(out_, nullptr, 0, nullptr, &avail, nullptr) && avail > 0) {
                char buf[4096];
                DWORD got = 0;
                if (ReadFile(out_, buf, avail < sizeof buf ? avail : sizeof buf, &got, nullptr))
                    pending_.append(buf, got);
                continue;
            }
            if (process_ == nullptr || WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) {
                if (PeekNamedPipe(out_, nullptr, 0, nullptr, &avail, nullptr) && avail > 0)
                    continue;
                return "<exited " + std::to_string(ExitCode(0)) + ">";
            }
            if (GetTickCount() - start > timeoutMs)
                return "<no line>";
            Sleep(2);
        }
    }

    // Closes the child's input and waits for its end; its exit status, or -1 when it
    // did not end in time (the destructor then kills it).
    long Release(DWORD timeoutMs = 60000)
    {
        CloseIf(in_);
        in_ = nullptr;
        return ExitCode(timeoutMs);
    }

    // Waits for the child's end: its exit status, -1 when it is still running.
    long ExitCode(DWORD timeoutMs)
    {
        if (process_ == nullptr)
            return -1;
        if (WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0)
            return -1;
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        return static_cast<long>(code);
    }

    void Kill()
    {
        if (process_ == nullptr)
            return;
        TerminateProcess(process_, 137);
        WaitForSingleObject(process_, 30000);
        CloseHandle(process_);
        process_ = nullptr;
    }

  private:
    static void CloseIf(HANDLE h)
    {
        if (h != nullptr)
            CloseHandle(h);
    }
    static std::wstring WideAnsi(const std::string &text)
    {
        std::wstring out(text.size() + 1, L'\0');
        const int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, out.data(),
                                          static_cast<int>(out.size()));
        out.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
        return out;
    }

    HANDLE process_ = nullptr;
    HANDLE in_ = nullptr;
    HANDLE out_ = nullptr;
    std::string pending_;
};
