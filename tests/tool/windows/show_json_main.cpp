// "zavcfg show --json" against the real DLL on Windows (run under Wine by ctest).
//
//   zavcfg_tool_show_json ZAVCFG_EXE ZAVCFG_DLL PROFILE
//
// Copies the DLL, the command and the profile into a directory of its own, loads that
// copy of the DLL (which then loads the profile beside it into a region of that
// directory), asks its exported functions, runs the copied command on the same
// directory and compares the two fact by fact.  Exit status 0 when they agree.
#include <windows.h>

#include <cstdio>
#include <string>

#include "facts.h"
#include "json_read.h"
#include "tool_run.h"

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s ZAVCFG_EXE ZAVCFG_DLL PROFILE\n", argv[0]);
        return 2;
    }
    char temp[MAX_PATH];
    if (GetTempPathA(sizeof temp, temp) == 0)
        return 2;
    const std::string dir =
        std::string(temp) + "zavcfg-tool-" + std::to_string(GetCurrentProcessId());
    if (!CreateDirectoryA(dir.c_str(), nullptr))
        return 2;
    const std::string exe = dir + "\\zavcfg.exe";
    const std::string dll = dir + "\\zavcfg.dll";
    const std::string ini = dir + "\\zavcfg.ini";
    int result = 1;
    if (CopyFileA(argv[1], exe.c_str(), FALSE) && CopyFileA(argv[2], dll.c_str(), FALSE) &&
        CopyFileA(argv[3], ini.c_str(), FALSE)) {
        HMODULE lib = LoadLibraryA(dll.c_str());
        if (lib == nullptr) {
            std::fprintf(stderr, "LoadLibrary %s failed: %lu\n", dll.c_str(), GetLastError());
        } else {
            try {
                const Facts library = Decode(LibraryFacts([lib](const char *name) {
                    return reinterpret_cast<void (*)()>(GetProcAddress(lib, name));
                }));
                int status = 0;
                const std::string json =
                    Run("\"" + exe + "\" show --json --library-dir \"" + dir + "\"", status);
                const JValue doc = ParseJson(json);
                const std::vector<std::string> diffs = Differences(library, CommandFacts(doc));
                for (const std::string &d : diffs)
                    std::fprintf(stderr, "%s\n", d.c_str());
                if (status != 0)
                    std::fprintf(stderr, "zavcfg show exited with %d\n", status);
                if (library.size() < 10)
                    std::fprintf(stderr, "the library told %u facts only\n",
                                 static_cast<unsigned>(library.size()));
                else if (diffs.empty() && status == 0)
                    result = 0;
                std::printf("%u facts compared, %u differences\n",
                            static_cast<unsigned>(library.size()),
                            static_cast<unsigned>(diffs.size()));
            } catch (const std::exception &e) {
                std::fprintf(stderr, "%s\n", e.what());
            }
            FreeLibrary(lib);
        }
    }
    DeleteFileA(exe.c_str());
    DeleteFileA(dll.c_str());
    DeleteFileA(ini.c_str());
    RemoveDirectoryA(dir.c_str());
    return result;
}
