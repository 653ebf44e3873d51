// zavcfg: what the configuration library makes of a profile file.
//
//   zavcfg show [PROFILE]     the configuration as an application sees it
//   zavcfg check [PROFILE]    every substitution, drop and override of the load
//   zavcfg status [DIR]       the shared region of a library, if one is loaded
#include <cstdio>
#include <string>
#include <vector>

#include "tool.h"

#ifndef ZAVCFG_VERSION
#define ZAVCFG_VERSION "0"
#endif

namespace
{

const char USAGE[] = "usage: zavcfg [--help] [--version] COMMAND [ARGUMENTS]\n"
                     "\n"
                     "What the configuration library makes of its profile file zavcfg.ini.\n"
                     "\n"
                     "commands:\n"
                     "  show [PROFILE]    the machines, hosts and settings an application sees\n"
                     "  check [PROFILE]   every place where the load substitutes, drops or\n"
                     "                    overrides what the profile says\n"
                     "  status [DIR]      whether a loaded shared region exists for the library\n"
                     "                    in DIR, and what it holds\n"
                     "\n"
                     "'zavcfg COMMAND --help' describes a command.\n"
                     "\n"
                     "exit status: 0 done (check: no findings; status: a loaded region),\n"
                     "1 check: warnings only; status: no loaded region, 2 check: errors,\n"
                     "3 the command could not run (bad arguments, unreadable file).\n";

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return Fail("", "no command given (try 'zavcfg --help')");
    const std::string cmd = args.front();
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (cmd == "-h" || cmd == "--help" || cmd == "help") {
        std::fputs(USAGE, stdout);
        return EXIT_CLEAN;
    }
    if (cmd == "--version") {
        std::printf("zavcfg %s\n", ZAVCFG_VERSION);
        return EXIT_CLEAN;
    }
    if (cmd == "show")
        return RunShow(rest);
    if (cmd == "check")
        return RunCheck(rest);
    if (cmd == "status")
        return RunStatus(rest);
    if (cmd.size() > 1 && cmd[0] == '-')
        return Fail("", "unknown option '" + cmd + "' (try 'zavcfg --help')");
    return Fail("", "unknown command '" + cmd + "' (try 'zavcfg --help')");
}
