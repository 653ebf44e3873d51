// "zavcfg check" on Windows (run under Wine): the file's encoding, and several files.
//
//   zavcfg_tool_check_encoding ZAVCFG_EXE
//
// Windows reads a profile without a byte-order mark as ANSI text (Windows-1252 here),
// byte by byte: a LogDir written in UTF-8 names another directory than meant, and the
// check must say that the encoding is the cause; with a UTF-8 mark the same text reads
// as meant and there is no finding.  Exit status 0 when both hold.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "json_read.h"
#include "tool_run.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s ZAVCFG_EXE\n", argv[0]);
        return 2;
    }
    char temp[MAX_PATH];
    if (GetTempPathA(sizeof temp, temp) == 0)
        return 2;
    const std::string dir =
        std::string(temp) + "zavcfg-encoding-" + std::to_string(GetCurrentProcessId());
    const std::string kuehl = dir + "\\K\xfchl"; // "Kühl" in Windows-1252
    const std::string ini = dir + "\\zavcfg.ini";
    if (!CreateDirectoryA(dir.c_str(), nullptr) || !CreateDirectoryA(kuehl.c_str(), nullptr))
        return 2;
    const std::string body = "[System]\r\nLogDir=" + dir +
                             "\\K\xc3\xbchl\r\n[Machine01]\r\nController=WQ\r\nDevice=COM1\r\n";
    struct Row {
        std::string Text;
        bool Finding;
    };
    const Row rows[] = {{body, true}, {"\xef\xbb\xbf" + body, false}};
    for (const Row &row : rows) {
        std::ofstream(ini, std::ios::binary | std::ios::trunc) << row.Text;
        try {
            int status = -1;
            const JValue doc = ParseJson(
                Run("\"" + std::string(argv[1]) + "\" check --json \"" + ini + "\"", status));
            const JValue &findings = doc["files"][0]["findings"];
            if (!row.Finding) {
                Expect(status == 0 && findings.A.empty(),
                       "with a UTF-8 mark LogDir reads as meant");
                continue;
            }
            Expect(status == 1, "without a mark: warnings, exit 1, not " + std::to_string(status));
            Expect(findings.A.size() == 1 && findings[0]["tag"].S == "log-dir",
                   "without a mark: one log-dir finding");
            if (!findings.A.empty()) {
                const std::string &message = findings[0]["message"].S;
                std::printf("%s\n", findings[0]["text"].S.c_str());
                Expect(message.find("caused by the file's encoding") != std::string::npos,
                       "the finding names the encoding as its cause");
                Expect(message.find("no UTF-8 byte-order mark") != std::string::npos,
                       "the finding says the mark is missing");
            }
        } catch (const std::exception &e) {
            std::fprintf(stderr, "%s\n", e.what());
            ++g_Failures;
        }
    }

    // Several files whose names hold blanks: each is handed to a run of its own, quoted
    // as the C runtime reads the command line back.
    const std::string spaced = dir + "\\with blank";
    const std::string a = spaced + "\\a b.ini", b = spaced + "\\c d.ini";
    CreateDirectoryA(spaced.c_str(), nullptr);
    std::ofstream(a, std::ios::binary) << "[Machine01]\r\nController=WQ\r\nDevice=COM1\r\n";
    std::ofstream(b, std::ios::binary) << "[Machine01]\r\nController=WQ\r\nDevice=COM1\r\n"
                                          "CacheCount=0\r\n";
    try {
        int status = -1;
        const JValue doc = ParseJson(Run(
            "\"" + std::string(argv[1]) + "\" check --json \"" + a + "\" \"" + b + "\"", status));
        Expect(status == 1, "two files, one with a warning: exit 1, not " + std::to_string(status));
        Expect(doc["files"].A.size() == 2 && doc["files"][0]["file"].S == a &&
                   doc["files"][1]["file"].S == b,
               "both files, their names whole");
        Expect(doc["files"].A.size() == 2 && doc["files"][1]["warnings"].N == 1,
               "the second file's warning");
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        ++g_Failures;
    }
    DeleteFileA(a.c_str());
    DeleteFileA(b.c_str());
    RemoveDirectoryA(spaced.c_str());

    DeleteFileA(ini.c_str());
    RemoveDirectoryA(kuehl.c_str());
    RemoveDirectoryA(dir.c_str());
    return g_Failures == 0 ? 0 : 1;
}
