// "zavcfg status" against a region that the real DLL holds (Windows, run under Wine).
//
//   zavcfg_tool_status ZAVCFG_EXE ZAVCFG_DLL
//
// Copies the DLL and the command into a directory of their own with a profile, loads
// that copy of the DLL (so this process holds the region of that directory), edits the
// profile and runs the copied command: it must report the edit as not in effect with
// the same differences as on Linux, and say that Windows names no holder.  Exit status
// 0 when all of it holds.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "json_read.h"
#include "tool_run.h"
#include "status_case.h"

namespace
{

void WriteFile(const std::string &path, const char *text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void Check(const std::string &exe, const std::string &dir, HMODULE lib)
{
    int status = -1;
    JValue st = ParseJson(Run("\"" + exe + "\" status --json \"" + dir + "\"", status));
    Expect(status == 0, "held and unedited: exit 0, not " + std::to_string(status));
    Expect(st["exists"].B && st["ready"].B, "the region is loaded");
    Expect(st["in_effect"].B, "the profile is in effect");
    Expect(st["holders"].IsNull(), "Windows names no holder: holders is null");

    WriteFile(dir + "\\zavcfg.ini", STATUS_EDITED_PROFILE);
    st = ParseJson(Run("\"" + exe + "\" status --json \"" + dir + "\"", status));
    Expect(status == 2, "edited: exit 2, not " + std::to_string(status));
    Expect(!st["in_effect"].B, "the edit is not in effect");
    Expect(st["machines"].N == 3 && st["profile_machines"].N == 4, "3 machines held, 4 now");
    std::vector<std::string> texts;
    for (const JValue &d : st["differences"].A)
        texts.push_back(d["text"].S);
    const std::vector<std::string> want = StatusEditedDifferences();
    Expect(texts == want, "the differences are those of the edit");
    for (const std::string &t : texts)
        std::printf("  %s\n", t.c_str());

    const std::string text = Run("\"" + exe + "\" status \"" + dir + "\"", status);
    Expect(status == 2, "text: exit 2");
    for (const std::string &line : want)
        Expect(text.find("  " + line) != std::string::npos, "the text lists " + line);
    Expect(text.find("not told") != std::string::npos, "the text says the holders are not told");
    Expect(text.find("take effect when the last process") != std::string::npos,
           "the text says when the edit takes effect");

    FreeLibrary(lib);
    st = ParseJson(Run("\"" + exe + "\" status --json \"" + dir + "\"", status));
    Expect(status == 1, "no holder: exit 1, not " + std::to_string(status));
    Expect(!st["exists"].B, "no region without a holder");
    Expect(st["holders"].IsNull(), "Windows names no holder, also without a region");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ZAVCFG_EXE ZAVCFG_DLL\n", argv[0]);
        return 2;
    }
    char temp[MAX_PATH];
    if (GetTempPathA(sizeof temp, temp) == 0)
        return 2;
    const std::string dir =
        std::string(temp) + "zavcfg-status-" + std::to_string(GetCurrentProcessId());
    if (!CreateDirectoryA(dir.c_str(), nullptr))
        return 2;
    const std::string exe = dir + "\\zavcfg.exe";
    const std::string dll = dir + "\\zavcfg.dll";
    const std::string ini = dir + "\\zavcfg.ini";
    WriteFile(ini, STATUS_HELD_PROFILE);
    if (!CopyFileA(argv[1], exe.c_str(), FALSE) || !CopyFileA(argv[2], dll.c_str(), FALSE)) {
        std::fprintf(stderr, "could not copy the command and the DLL\n");
        ++g_Failures;
    } else if (HMODULE lib = LoadLibraryA(dll.c_str()); lib == nullptr) {
        std::fprintf(stderr, "LoadLibrary %s failed: %lu\n", dll.c_str(), GetLastError());
        ++g_Failures;
    } else {
        try {
            Check(exe, dir, lib);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "%s\n", e.what());
            ++g_Failures;
        }
    }
    DeleteFileA(exe.c_str());
    DeleteFileA(dll.c_str());
    DeleteFileA(ini.c_str());
    RemoveDirectoryA(dir.c_str());
    return g_Failures == 0 ? 0 : 1;
}
