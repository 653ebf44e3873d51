// The zavcfg command: what the library makes of a profile file, without a shared
// region.  The library's core and platform layer are linked in statically; the load
// runs into a private region of this process, and the library's exported functions
// then answer exactly what an application would be told.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/cfgmap.h"

// Exit statuses of every subcommand.
constexpr int EXIT_CLEAN = 0;    // done; `check`: no findings; `status`: a loaded region
constexpr int EXIT_WARNINGS = 1; // `check`: warnings only; `status`: no loaded region
constexpr int EXIT_ERRORS = 2;   // `check`: at least one error
constexpr int EXIT_FAILED = 3;   // could not run: bad arguments, unreadable file

// --- output ---

// printf into a std::string.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
std::string
Format(const char *fmt, ...);

// A help text on standard output, followed by where the installed manual lies.
void PrintHelp(const char *usage);

// One line "zavcfg[ sub]: text" on standard error; returns EXIT_FAILED.
int Fail(const std::string &sub, const std::string &text);

// --color=WHEN: auto (the default), always or never.
enum class ColourMode { Auto, Always, Never };
void SetColourMode(ColourMode mode);

// True when the output is to be coloured: --color=always; with auto, when standard
// output is a terminal that shows colour and NO_COLOR is not set to a non-empty value.
bool ColourOutput();

// The connection of a machine record in the words `show` uses, from its DeviceCode and
// DeviceNo alone: "ISA card 1", "PCI card 3", "PC card", "serial port 2",
// "TCP host slot 1", "link slot 4", "link without a slot", "no usable connection".
std::string ConnectionOf(int32_t deviceCode, int32_t deviceNo);

// Dotted text of four address bytes.
std::string IpText(const uint8_t ip[4]);

// A fixed-width field's text.
std::string FieldText(const char *field, size_t width);

// --- the command line and the console ---

// The command's arguments (without the program's name) as texts of the platform's
// name form: on POSIX argv as it is; on Windows the wide command line in UTF-8, so
// that a path of any characters arrives exactly.  False with `why` when an argument
// has no exact UTF-8 form (a lone UTF-16 surrogate).
bool CommandArguments(int argc, char **argv, std::vector<std::string> &args, std::string &why);

// Makes the output read right where it goes: on Windows a console standard output or
// error is switched to UTF-8 (the code page it had is put back at exit); a pipe or a
// file gets the UTF-8 bytes as they are.  Nothing on POSIX.
void PrepareOutput();

// --- files and directories ---
//
// Paths are texts in the platform's name form: the bytes on POSIX, UTF-8 on Windows,
// where every file and directory is reached by its wide path.

// The whole file; false with a reason ("No such file or directory") in `why`.
bool ReadWholeFile(const std::string &path, std::string &text, std::string &why);

// The path made absolute against the working directory and cleaned of "." and ".."
// components; the separators are the platform's.
std::string AbsolutePath(const std::string &path);

// `dir` with exactly one trailing separator.
std::string WithSeparator(const std::string &dir);

// What a path names; `why` tells why a missing one is missing ("No such file or
// directory").
enum class PathKind { Missing, Directory, File, Other };
PathKind KindOfPath(const std::string &path, std::string &why);

// The last component of a path.
std::string BaseName(const std::string &path);

// True when two file names name the same file here (case ignored on Windows).
bool SameFileName(const std::string &a, const std::string &b);

// The command line of a process, as far as the platform tells it ("" when it does not).
std::string ProcessCommand(uint32_t pid);

// True when ZwFileOpen opens the file for reading, as the library probes it.
bool FileOpens(const std::string &path);

// The path of this program itself; empty when it is not known.
std::string ProgramPath();

// The directory of the installed library beside which this command is installed,
// with a trailing separator.
std::string InstalledLibraryDir();
// The directory a library in `dir` (with its separator) takes as its own, by the
// library's rule (ZwLibraryDirectoryIn): the installation's for the 64-bit DLL in "x64".
std::string LibraryDirOf(const std::string &dir);

// The profile the library in `libDir` would read: "zavcfg.ini" beside it, else in the
// platform's system directory.  Empty when neither exists; `tried` then names both.
std::string DefaultProfile(const std::string &libDir, std::string &tried);

#if defined(_WIN32)
// UTF-8 as UTF-16, and back; empty when the text is not valid in its encoding.
std::wstring WideOf(const std::string &utf8);
std::string Utf8Of(const std::wstring &wide);
#endif

// --- the private load ---

struct LoadResult {
    bool Ok = false;
    bool LogDirIsLibraryDir = false; // the profile names no usable LogDir
    std::string Why;                 // when !Ok
};

// Runs the library's load on `profile` (an absolute path) into this process's private
// region and makes the exported functions answer from it.  `libDir` stands for the
// library's own directory wherever the library would use it (the log directory).
// Runs once per process.
LoadResult LoadPrivate(const std::string &profile, const std::string &libDir);

// The private region the load filled.
const CfgMap &PrivateMap();

// --- subcommands ---

// Runs this command again with `args` (without the program's name) and waits for it:
// its exit status, -1 when it could not be run or did not exit.
int RunSelf(const std::vector<std::string> &args);

int RunShow(const std::vector<std::string> &args);
int RunCheck(const std::vector<std::string> &args);
int RunStatus(const std::vector<std::string> &args);

// The region name of a library in `libDir` (with its trailing separator), by the
// library's own rule.  `libFile` is the library's file name.
std::string RegionNameFor(const std::string &libDir, const std::string &libFile);
