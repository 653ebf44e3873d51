// zavcfg: what the configuration library makes of a profile file.
//
//   zavcfg show [PROFILE]     the configuration as an application sees it
//   zavcfg check [PROFILE...] every substitution, drop and override of the load
//   zavcfg status [DIR]       what is in effect: the shared region against the profile
//   zavcfg help [COMMAND]     the help of the command, or of one subcommand
#include <cstdio>
#include <string>
#include <vector>

#include "tool.h"

#ifndef ZAVCFG_VERSION
// Used only when the build does not define ZAVCFG_VERSION itself; a definition from outside must
// be a string, since main prints it with %s.
#define ZAVCFG_VERSION "0"
#endif

namespace
{

// The exit status table repeats what the subcommands and Report::Status return, and the command
// list repeats the names RunCommand compares with, so a change there has to be made here too.
const char USAGE[] =
    "usage: zavcfg [--help] [--version] [--color=WHEN] COMMAND [ARGUMENTS]\n"
    "\n"
    "What the configuration library makes of its profile file zavcfg.ini.\n"
    "\n"
    "commands:\n"
    "  show [PROFILE]       the machines, hosts and settings an application sees\n"
    "  check [PROFILE...]   every place where the load substitutes, drops or\n"
    "                       overrides what the profile says\n"
    "  status [DIR]         what is in effect for the library in DIR: the loaded\n"
    "                       shared region, how it differs from the profile now, and\n"
    "                       which processes hold it\n"
    "  help [COMMAND]       this text, or the help of a command\n"
    "\n"
    "options (also after the command):\n"
    "  --color=WHEN         colour on a terminal: auto (the default; off when\n"
    "                       NO_COLOR is set), always or never\n"
    "\n"
    "'zavcfg help COMMAND' or 'zavcfg COMMAND --help' describes a command.\n"
    "\n"
    "exit status:  show   check                status\n"
    "  0           done   no findings (*)      a loaded region, and the profile agrees\n"
    "  1           -      warnings only        no loaded region\n"
    "  2           -      at least one error   a loaded region, and the profile differs\n"
    "  3           could not run: bad arguments, an unreadable file or directory\n"
    "  (*) with --warnings-ok: no errors; several files: the highest status of any\n";

// Takes the --color options out of the arguments; false with `bad` for an unknown WHEN.
bool TakeColour(std::vector<std::string> &args, std::string &bad)
{
    // Arguments that are not colour options collect here in their order and replace args only on
    // success; on failure args is left as it was.
    std::vector<std::string> rest;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        std::string when;
        // A bare --color means always and does not consume the next argument, so in "--color never
        // show" the word never stays behind and becomes the command.
        if (a == "--color" || a == "--colour") {
            when = "always";
        } else if (a.rfind("--color=", 0) == 0 || a.rfind("--colour=", 0) == 0) {
            when = a.substr(a.find('=') + 1);
        } else {
            rest.push_back(a);
            continue;
        }
        // The mode is set as each option is met, so the last one on the line wins.
        if (when == "auto") {
            SetColourMode(ColourMode::Auto);
        } else if (when == "always") {
            SetColourMode(ColourMode::Always);
        } else if (when == "never") {
            SetColourMode(ColourMode::Never);
        } else {
            // An empty WHEN, as in "--color=", also ends here and is reported as ''.
            bad = when;
            return false;
        }
    }
    args = rest;
    return true;
}

// Both a direct command and "help COMMAND" go through this dispatch. The caller must look at known
// before using the result: for an unknown name the returned EXIT_FAILED is only a filler, and the
// caller reports the error in its own words.
int RunCommand(const std::string &cmd, const std::vector<std::string> &rest, bool &known)
{
    known = true;
    if (cmd == "show")
        return RunShow(rest);
    if (cmd == "check")
        return RunCheck(rest);
    if (cmd == "status")
        return RunStatus(rest);
    known = false;
    return EXIT_FAILED;
}

} // namespace

int main(int argc, char **argv)
{
    PrepareOutput();
    std::vector<std::string> args;
    std::string bad;
    if (!CommandArguments(argc, argv, args, bad))
        return Fail("", bad);
    // Runs before the command is picked out, which is why --color may stand before or after it:
    // "--color=never check a.ini" leaves "check" and "a.ini".
    if (!TakeColour(args, bad))
        return Fail("", "--color takes auto, always or never, not '" + bad + "'");
    // The lines below take front() and begin() + 1, which need at least one argument.
    if (args.empty())
        return Fail("", "no command given (try 'zavcfg --help')");
    const std::string cmd = args.front();
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (cmd == "-h" || cmd == "--help") {
        PrintHelp(USAGE);
        return EXIT_CLEAN;
    }
    if (cmd == "help") {
        if (rest.empty()) {
            PrintHelp(USAGE);
            return EXIT_CLEAN;
        }
        if (rest.size() > 1)
            return Fail("help", "one command at a time (try 'zavcfg help')");
        bool known = false;
        // The help of a subcommand is its own answer to --help, so its text lives with the
        // subcommand and not here.
        const int status = RunCommand(rest.front(), {"--help"}, known);
        if (!known)
            return Fail("help", "unknown command '" + rest.front() + "' (try 'zavcfg help')");
        return status;
    }
    if (cmd == "--version") {
        std::printf("zavcfg %s\n", ZAVCFG_VERSION);
        return EXIT_CLEAN;
    }
    bool known = false;
    const int status = RunCommand(cmd, rest, known);
    if (known)
        return status;
    // A lone "-" is too short to count as an option and is reported as an unknown command.
    if (cmd.size() > 1 && cmd[0] == '-')
        return Fail("", "unknown option '" + cmd + "' (try 'zavcfg --help')");
    return Fail("", "unknown command '" + cmd + "' (try 'zavcfg --help')");
}
