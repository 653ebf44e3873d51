// "zavcfg.exe" in directories of any name (Windows, run under Wine).
//
//   zavcfg_tool_wide_path ZAVCFG_EXE ZAVCFG_DLL
//
// Installs the command and the DLL with a profile in an ASCII, a Cyrillic and a CJK
// directory, loads that copy of the DLL (so this process holds the region of the
// directory) and runs the copied command with a wide command line, its output on a
// pipe: `status DIR` and `status` (the command's own directory) must find the region
// loaded and, after an edit, report the same differences in every directory; `show
// --library-dir DIR` and `check FILE` (one file and two, the second run by a process
// of its own) must read the profile there and name its path exactly, in UTF-8.  An
// argument that has no UTF-8 form is refused.  Exit status 0 when all of it holds.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "json_read.h"
#include "status_case.h"

namespace
{

int g_Failures = 0;
std::string g_Case; // the directory under test, in the messages

void Expect(bool ok, const std::string &what)
{
    if (!ok) {
        std::fprintf(stderr, "failed [%s]: %s\n", g_Case.c_str(), what.c_str());
        ++g_Failures;
    }
}

std::string Utf8(const std::wstring &w)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n,
                            nullptr, nullptr);
    return out;
}

std::wstring WideAnsi(const char *text)
{
    const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::wstring out(n > 0 ? static_cast<size_t>(n) : 1, L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), n);
    out.pop_back();
    return out;
}

bool WriteText(const std::wstring &path, const std::string &text)
{
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                    written == text.size();
    CloseHandle(h);
    return ok;
}

// Runs `exe` with the wide arguments (each quoted) and its standard output on a pipe;
// standard error stays ours.  The output, and the exit status in `status` (-1 when
// the program could not be run).
std::string Run(const std::wstring &exe, const std::vector<std::wstring> &args, int &status)
{
    status = -1;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE outRead = nullptr, outWrite = nullptr;
    if (!CreatePipe(&outRead, &outWrite, &sa, 0))
        return std::string();
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = outWrite;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::wstring cmd = L"\"" + exe + L"\"";
    for (const std::wstring &a : args)
        cmd += L" \"" + a + L"\"";
    PROCESS_INFORMATION pi{};
    const BOOL started = CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &si, &pi);
    CloseHandle(outWrite);
    std::string out;
    if (started) {
        char buf[4096];
        DWORD n = 0;
        while (ReadFile(outRead, buf, sizeof buf, &n, nullptr) && n > 0)
            out.append(buf, n);
        WaitForSingleObject(pi.hProcess, INFINITE);
        DWORD code = 0;
        if (GetExitCodeProcess(pi.hProcess, &code))
            status = static_cast<int>(code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    CloseHandle(outRead);
    return out;
}

JValue RunJson(const std::wstring &exe, const std::vector<std::wstring> &args, int &status)
{
    const std::string out = Run(exe, args, status);
    try {
        return ParseJson(out);
    } catch (const std::exception &e) {
        Expect(false, std::string("JSON output: ") + e.what() + ": " + out);
        return JValue();
    }
}

std::vector<std::string> DifferenceTexts(const JValue &st)
{
    std::vector<std::string> texts;
    for (const JValue &d : st["differences"].A)
        texts.push_back(d["text"].S);
    return texts;
}

// One installation in `dir`: the checks of the whole file comment.
void Check(const std::wstring &dir, const std::wstring &exe, const std::wstring &ini)
{
    const std::string dir8 = Utf8(dir) + "\\";
    std::string region = Utf8(dir) + "/MapFileCfg"; // the DLL's own name for its region
    for (char &c : region)
        c = c == '\\' ? '/' : c;
    int status = -1;

    // Held and unedited, with the directory given and as the command's own.
    for (const bool given : {true, false}) {
        const std::vector<std::wstring> args =
            given ? std::vector<std::wstring>{L"status", L"--json", dir}
                  : std::vector<std::wstring>{L"status", L"--json"};
        const JValue st = RunJson(exe, args, status);
        const std::string how = given ? "status DIR" : "status";
        Expect(status == 0, how + ": exit 0, not " + std::to_string(status));
        Expect(st["library_dir"].S == dir8, how + ": library_dir is " + st["library_dir"].S);
        Expect(st["region"].S == region, how + ": region is " + st["region"].S);
        Expect(st["exists"].B && st["ready"].B, how + ": the region is loaded");
        Expect(st["in_effect"].B, how + ": the profile is in effect");
        Expect(st["machines"].N == 3, how + ": 3 machines held");
        for (const std::string &t : DifferenceTexts(st))
            Expect(false, how + ": no difference, yet " + t);
    }

    // Edited: the same differences as on Linux and in an ASCII directory.
    Expect(WriteText(ini, STATUS_EDITED_PROFILE), "the profile is edited");
    JValue st = RunJson(exe, {L"status", L"--json", dir}, status);
    Expect(status == 2, "edited: exit 2, not " + std::to_string(status));
    Expect(!st["in_effect"].B, "edited: the edit is not in effect");
    Expect(st["machines"].N == 3 && st["profile_machines"].N == 4,
           "edited: 3 machines held, 4 now");
    Expect(DifferenceTexts(st) == StatusEditedDifferences(), "edited: the differences of the edit");
    const std::string text = Run(exe, {L"status", dir}, status);
    Expect(status == 2, "edited, text: exit 2");
    Expect(text.find(dir8) != std::string::npos, "the text names the directory in UTF-8");
    for (const std::string &line : StatusEditedDifferences())
        Expect(text.find("  " + line) != std::string::npos, "the text lists " + line);

    // show: the profile beside the library in DIR, and its path.
    st = RunJson(exe, {L"show", L"--json", L"--library-dir", dir}, status);
    Expect(status == 0, "show --library-dir: exit 0, not " + std::to_string(status));
    Expect(st["library_dir"].S == dir8, "show: library_dir is " + st["library_dir"].S);
    Expect(st["profile"].S == dir8 + "zavcfg.ini", "show: profile is " + st["profile"].S);
    Expect(st["machines"].A.size() == 4, "show: the 4 machines of the file");
    const std::string shown = Run(exe, {L"show", L"--library-dir", dir}, status);
    Expect(status == 0 && shown.find(dir8 + "zavcfg.ini") != std::string::npos,
           "show, text: names the profile in UTF-8");

    // check: a profile named by its path, alone and with a second one (another run).
    st = RunJson(exe, {L"check", L"--json", ini}, status);
    Expect(status == 0, "check FILE: exit 0, not " + std::to_string(status));
    Expect(st["files"].A.size() == 1, "check FILE: one file");
    for (const JValue &f : st["files"].A)
        Expect(f["file"].S == Utf8(ini) && f["failure"].IsNull(), "check: read " + f["file"].S);
    st = RunJson(exe, {L"check", L"--json", ini, ini}, status);
    Expect(status == 0, "check FILE FILE: exit 0, not " + std::to_string(status));
    Expect(st["files"].A.size() == 2, "check FILE FILE: two files");
    for (const JValue &f : st["files"].A)
        Expect(f["file"].S == Utf8(ini) && f["failure"].IsNull(), "check FILE FILE: both read");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ZAVCFG_EXE ZAVCFG_DLL\n", argv[0]);
        return 2;
    }
    wchar_t temp[MAX_PATH];
    if (GetTempPathW(MAX_PATH, temp) == 0)
        return 2;
    const std::wstring pid = L"-" + std::to_wstring(GetCurrentProcessId());
    // ASCII; "Завод" (Cyrillic); "工場" with a character beyond the BMP (CJK).
    const std::wstring names[] = {L"zavcfg-wide-ascii", L"\u0417\u0430\u0432\u043E\u0434",
                                  L"\u5DE5\u5834\U00020000"};
    for (const std::wstring &name : names) {
        const std::wstring dir = std::wstring(temp) + name + pid;
        g_Case = Utf8(name);
        const std::wstring exe = dir + L"\\zavcfg.exe";
        const std::wstring dll = dir + L"\\zavcfg.dll";
        const std::wstring ini = dir + L"\\zavcfg.ini";
        // A directory of the same name may be left from a run that was cut short.
        if ((!CreateDirectoryW(dir.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) ||
            !WriteText(ini, STATUS_HELD_PROFILE) ||
            !CopyFileW(WideAnsi(argv[1]).c_str(), exe.c_str(), FALSE) ||
            !CopyFileW(WideAnsi(argv[2]).c_str(), dll.c_str(), FALSE)) {
            Expect(false, "the installation is made");
        } else if (HMODULE lib = LoadLibraryW(dll.c_str()); lib == nullptr) {
            Expect(false, "LoadLibrary: " + std::to_string(GetLastError()));
        } else {
            try {
                Check(dir, exe, ini);
            } catch (const std::exception &e) {
                Expect(false, e.what());
            }
            FreeLibrary(lib);
        }
        DeleteFileW(exe.c_str());
        DeleteFileW(dll.c_str());
        DeleteFileW(ini.c_str());
        RemoveDirectoryW(dir.c_str());
    }
    // An argument with no UTF-8 form (a lone surrogate, which a Windows file name may
    // hold) is refused as a bad argument, not taken for another path.
    g_Case = "lone surrogate";
    int status = -1;
    const std::wstring lone = std::wstring(temp) + L"zavcfg-\xD800" + pid;
    const std::string out = Run(WideAnsi(argv[1]), {L"status", lone}, status);
    Expect(status == 3, "exit 3, not " + std::to_string(status));
    Expect(out.empty(), "nothing on standard output");
    return g_Failures == 0 ? 0 : 1;
}
