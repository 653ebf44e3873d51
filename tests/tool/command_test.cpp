// The zavcfg command, run as a program, against the real library in real processes:
// `show --json` agrees with what the exported functions tell a process that has the
// library loaded; `check` reports each finding on its line; `status` sees a region
// without holding it; help, version and one-line errors with their exit statuses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "facts.h"
#include "json_read.h"
#include "platform/zw.h"
#include "process/posix/harness.h"
#include "status_case.h"
#include "store/cfgmap.h"

namespace
{

// --- running the command ---

struct Ran {
    // The exit status, or 128 plus the signal number if the program was killed. A crash by SIGSEGV
    // (11) gives 139, which cannot be taken for one of the statuses 0 to 3 that the tests expect.
    int Status = -1;
    std::string Out, Err;
};

// Runs the command with `args`; `env` entries "NAME=VALUE" set a variable and "!NAME"
// removes one; with `tty` standard output is a terminal (TERM=xterm).
Ran RunProgram(const char *program, const std::vector<std::string> &args,
               const std::vector<std::string> &env = {}, bool tty = false);

Ran Zavcfg(const std::vector<std::string> &args, const std::vector<std::string> &env = {},
           bool tty = false)
{
    return RunProgram(ZAVCFG_COMMAND, args, env, tty);
}

// Forks, points the child's standard output and error at two channels, applies `env` and replaces
// the child with `program`. The parent then reads both channels to their end before it collects
// the exit status. Standard input is inherited from the test. Failures before the fork throw;
// failures in the child can only show as an exit status.
Ran RunProgram(const char *program, const std::vector<std::string> &args,
               const std::vector<std::string> &env, bool tty)
{
    // Both pipes are made even with `tty`. The output pipe then goes unused, and its read end is
    // replaced by the terminal's master side further down.
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0)
        throw std::runtime_error("pipe");
    int master = -1;
    std::string slave;
    if (tty) {
        // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test
        // process. The slave side cannot be opened until grantpt and unlockpt have succeeded.
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            throw std::runtime_error("pty");
        // ptsname returns a pointer to static storage, so the name is copied into a string before
        // the fork.
        slave = ptsname(master);
    }
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork");
    if (pid == 0) {
        if (tty) {
            // The slave is opened only in the child. If the parent held it open too, reading the
            // master would not end when the command exits.
            const int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
            // _exit, not exit: the forked copy must not run the test program's exit handlers or
            // flush its buffered output a second time.
            if (fd < 0)
                _exit(126);
            dup2(fd, 1);
            close(fd);
            close(master);
            // Set before the loop over `env`, so an entry such as "TERM=dumb" or "!TERM" would
            // still win.
            setenv("TERM", "xterm", 1);
        } else {
            dup2(out[1], 1);
        }
        dup2(err[1], 2);
        // After dup2 the command has its channels as descriptors 1 and 2. The originals are closed
        // so that its exit, or its closing of 1 and 2, leaves no other writer and the parent sees
        // the end of the stream.
        close(out[0]);
        close(out[1]);
        close(err[0]);
        close(err[1]);
        for (const std::string &e : env) {
            if (!e.empty() && e[0] == '!') {
                unsetenv(e.c_str() + 1);
            } else {
                // Splits at the first '=', so a value may contain further ones. "NO_COLOR=" sets
                // an empty variable, which is a different case from "!NO_COLOR", where the
                // variable is absent. An entry that does not start with '!' must contain '='.
                const size_t eq = e.find('=');
                setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
            }
        }
        // execv wants an array of writable char pointers ended by a null pointer, with the
        // program's own name first. The strings are copied because `args` is const, and the copies
        // have to outlive the call.
        std::vector<char *> argv;
        std::string self = program;
        argv.push_back(self.data());
        std::vector<std::string> copy = args;
        for (std::string &a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program, argv.data());
        // Reached only if execv failed. 127 is the status shells use for a command that could not
        // be started.
        _exit(127);
    }
    // The parent has to drop its write ends, or its reads would wait for ever: a pipe reports its
    // end only when no process has the write end open.
    close(out[1]);
    close(err[1]);
    // From here on out[0] means "where standard output arrives", be it pipe or terminal, so the
    // loop below needs no case for `tty`.
    if (tty) {
        close(out[0]);
        out[0] = master;
    }
    Ran r;
    // Both streams are watched at once. Reading one to its end first could deadlock: the command
    // would block on the other pipe once that is full, and so would not close the first.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        // A negative result, such as an interruption by a signal, leads to another try. The
        // timeout of -1 means a command that hangs makes the test hang as well.
        if (poll(fds, 2, -1) < 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            // A hang-up without data also sets revents, so the read below is reached and finds the
            // end of the stream.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buf[65536];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            // 0 is the end of a pipe. A terminal's master side gives an error instead on Linux
            // (EIO) once the slave is closed, so a negative result counts as the end too.
            if (n <= 0) {
                close(fds[i].fd);
                // poll skips entries with a negative descriptor, so the finished stream drops out
                // while the other is still read.
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? r.Out : r.Err).append(buf, static_cast<size_t>(n));
            }
        }
    }
    int status = 0;
    // Repeats when a signal interrupts the wait. Waiting after the streams have ended means the
    // command cannot be stuck on a full pipe here.
    while (waitpid(pid, &status, 0) < 0) {
    }
    r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// Reads the bytes unchanged. A file that cannot be opened gives an empty string and no error, so
// callers that depend on the content check it, as the tests do with the number of expectations or
// the position of a key.
std::string ReadText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Splits at '\n' and drops it. A final newline does not add an empty line: "a\nb\n" and "a\nb"
// both give two lines. Index i is line i + 1 in a finding.
std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> out;
    std::stringstream s(text);
    std::string line;
    while (std::getline(s, line))
        out.push_back(line);
    return out;
}

std::string ExampleProfile()
{
    return ReadText(ZAVCFG_EXAMPLE_PROFILE);
}

std::string FindingsProfile()
{
    return ReadText(std::string(ZAVCFG_TOOL_TEST_DIR) + "/findings.ini");
}

// A scratch directory with a profile in it.
struct Scratch {
    std::string Dir;
    // Makes the directory and writes zavcfg.ini into it, empty when no profile is given. Throws if
    // the directory cannot be made, since a test could not go on without it.
    explicit Scratch(const std::string &profile = "")
    {
        // mkdtemp writes the real name over the six X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/zavcfg-tool-XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            throw std::runtime_error("mkdtemp");
        Dir = tmpl;
        Write("zavcfg.ini", profile);
    }
    // Removes the whole tree, including files and nested directories that tests add later. A
    // failure is only printed, because a destructor should not throw.
    ~Scratch()
    {
        const std::string cmd = "rm -rf '" + Dir + "'";
        if (std::system(cmd.c_str()) != 0)
            std::fprintf(stderr, "could not remove %s\n", Dir.c_str());
    }
    // A copy would share the directory, and the first of the two to be destroyed would remove it
    // under the other.
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    // Creates or replaces a file in the directory and returns its path. The stream is a temporary,
    // destroyed at the end of the statement, so the text is flushed and closed before a command
    // gets the path.
    std::string Write(const std::string &name, const std::string &text) const
    {
        std::ofstream(Dir + "/" + name, std::ios::binary | std::ios::trunc) << text;
        return Dir + "/" + name;
    }
    std::string Profile() const { return Dir + "/zavcfg.ini"; }
};

// The parameter selects the profile text: "example" for the example profile, anything else for
// findings.ini.
class ShowJson : public ::testing::TestWithParam<const char *>
{
};

// Two independent ways to the same facts: a child process loads the library and calls its exported
// functions, and the command prints its JSON for the same directory. Both are reduced to Facts, so
// a difference means that the command and the library read the profile differently.
TEST_P(ShowJson, AgreesWithTheExportedFunctionsInARealProcess)
{
    const std::string which = GetParam();
    Install inst(which == "example" ? ExampleProfile() : FindingsProfile());
    Child child(inst.Lib, [](void *lib) {
        return LibraryFacts([lib](const char *name) {
            // dlsym returns an object pointer, and standard C++ does not promise a cast from that
            // to a function pointer. The bytes are copied instead, with the sizes checked at
            // compile time.
            void *p = dlsym(lib, name);
            void (*f)() = nullptr;
            static_assert(sizeof f == sizeof p);
            std::memcpy(&f, &p, sizeof f);
            return f;
        });
    });
    const Facts library = Decode(child.Result());
    // Guards against an empty comparison: two nearly empty sets of facts would agree and prove
    // nothing.
    ASSERT_GT(library.size(), 10u) << child.Result();

    const Ran r = Zavcfg({"show", "--json", "--library-dir", inst.Dir});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    const JValue doc = ParseJson(r.Out);
    EXPECT_EQ(doc["format"].N, 1);
    EXPECT_EQ(doc["profile"].S, inst.Dir + "/zavcfg.ini");
    EXPECT_EQ(doc["library_dir"].S, inst.Dir + "/");
    // One failure per difference, so a single run lists them all. No difference means no failure.
    for (const std::string &d : Differences(library, CommandFacts(doc)))
        ADD_FAILURE() << d;

    // The library's directory stands in for a missing or unusable LogDir.
    const JValue &sys = doc["system"];
    EXPECT_TRUE(sys["log_dir_is_library_dir"].B);
    EXPECT_EQ(sys["log_dir"].S, inst.Dir + "/");

    // Every host a machine reaches is the slot of the hosts table it names.
    const JValue &hosts = doc["hosts"];
    // The slot number is used directly as an index, so this holds only while the hosts array is in
    // slot order from 0: slot 1 must be the second element. Machines whose host or link is null
    // are passed over.
    for (const JValue &m : doc["machines"].A) {
        if (!m["host"].IsNull()) {
            const JValue &h = hosts[static_cast<size_t>(m["host"]["slot"].N)];
            EXPECT_EQ(h["address"].S, m["host"]["address"].S) << m["name"].S;
            EXPECT_EQ(h["param"].N, m["host"]["port"].N) << m["name"].S;
        }
        if (!m["link"].IsNull() && !m["link"]["default"].B) {
            const JValue &h = hosts[static_cast<size_t>(m["link"]["slot"].N)];
            EXPECT_EQ(h["kind"].S, "link");
            EXPECT_EQ(h["address"].S, m["link"]["address"].S);
        }
    }
    EXPECT_EQ(child.Release(), 0);
}

INSTANTIATE_TEST_SUITE_P(Profiles, ShowJson, ::testing::Values("example", "findings"));

// The sets are compared whole, not searched. A kind that goes missing from the example profile
// fails the test, and so does an additional one, so a new kind of connection has to be added to
// the expected set here.
TEST(ShowJsonExample, ShowsEveryConnectionKind)
{
    const Ran r = Zavcfg({"show", "--json", ZAVCFG_EXAMPLE_PROFILE});
    ASSERT_EQ(r.Status, 0) << r.Err;
    const JValue doc = ParseJson(r.Out);
    std::set<std::string> kinds;
    std::set<std::string> linkTypes;
    for (const JValue &m : doc["machines"].A) {
        EXPECT_TRUE(m["usable"].B) << m["name"].S;
        kinds.insert(m["kind"].S);
        if (m["kind"].S == "link")
            linkTypes.insert(m["link"]["name"].S);
        if (m["kind"].S == "card")
            kinds.insert(m["connection"].S.substr(0, 3)); // ISA, PCI, PC c(ard)
    }
    EXPECT_EQ(kinds, (std::set<std::string>{"card", "serial", "tcp", "link", "ISA", "PCI", "PC "}));
    EXPECT_GE(linkTypes.size(), 2u);
    int tcpHosts = 0;
    for (const JValue &h : doc["hosts"].A)
        tcpHosts += h["kind"].S == "tcp" && h["slot"].N > 0 ? 1 : 0;
    EXPECT_GE(tcpHosts, 2);
    EXPECT_FALSE(doc["language"].IsNull());
    EXPECT_EQ(doc["language"]["name"].S, "ENGLISH");
    EXPECT_EQ(doc["language"]["code"].N, 0x40000409);
}

// The controller text carries the characters a JSON writer can get wrong: a quote, a backslash and
// a byte that is not valid UTF-8 on its own. The output must hold no raw 0xE9, yet parsing it must
// give back that single byte.
TEST(ShowJsonExample, TextsWithQuotesAndBytesAbove127StayExact)
{
    Scratch s("[Machine01]\nController=A\"B\xe9\\C\nDevice=COM1\n[Locale]\nLanguage=JAPAN\n");
    const Ran r = Zavcfg({"show", "--json", s.Profile()});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out.find('\xe9'), std::string::npos) << "bytes above 127 are escaped";
    const JValue doc = ParseJson(r.Out);
    EXPECT_EQ(doc["machines"][0]["controller"].S, "A\"B\xe9\\C");
    EXPECT_TRUE(doc["language"].IsNull()) << "an unknown name sets no language";
}

TEST(ShowText, NamesConnectionsInWordsWithoutColourInAPipe)
{
    // The newline in front of the added section keeps its header on a line of its own even if the
    // example profile does not end with one. COM0 is not a usable port, so this machine supplies
    // the text "no usable connection".
    Scratch s(ExampleProfile() + "\n[Machine30]\nController=WQ\nDevice=COM0\n");
    const Ran r = Zavcfg({"show", s.Profile()});
    ASSERT_EQ(r.Status, 0) << r.Err;
    // The link text is written as two adjacent literals that join into one string. A comma between
    // them would turn it into two separate searches and lose the check that the parts stand
    // together.
    for (const char *text :
         {"ISA card 1", "PCI card 3", "PC card", "serial port 2", "TCP host slot 1, 10.0.0.9:8000",
          "link MREA, slot 4, 192.168.1.10, "
          "bytes 0/255/2/0",
          "no usable connection", "ENGLISH (0x40000409)"})
        EXPECT_NE(r.Out.find(text), std::string::npos) << text << "\n" << r.Out;
    // '\033' starts a colour sequence. Standard output is a pipe here, so there must be none.
    EXPECT_EQ(r.Out.find('\033'), std::string::npos);
}

// --- check ---

struct Reported {
    std::string File;
    // A multiset, so that two findings with the same tag on one line count as two.
    std::multiset<std::string> Findings; // "LINE KIND TAG"
    std::vector<std::string> Other;      // lines of no finding form
};

// Turns a line such as "a.ini:4: warning: some text [out-of-range]" into "4 warning out-of-range".
// File keeps the path of the last finding, so after a run over several files it names the last
// file that had one.
Reported ParseReport(const std::string &out)
{
    // The first group is greedy, so a path with colons in it stays whole. The text group gives
    // back just enough for the final bracket, so brackets inside the message, as in "did you mean
    // [System]?", are not taken for the tag.
    static const std::regex form(R"(^(.*):([0-9]+): (warning|error): (.+) \[([a-z-]+)\]$)");
    Reported r;
    for (const std::string &line : Lines(out)) {
        std::smatch m;
        if (!std::regex_match(line, m, form)) {
            r.Other.push_back(line);
            continue;
        }
        // The match refers to the characters of `line`, so the parts are copied out before the
        // loop moves on.
        r.File = m[1];
        r.Findings.insert(m[2].str() + " " + m[3].str() + " " + m[5].str());
    }
    return r;
}

// The "; expect: KIND TAG" comments of a profile, each for the next line that is
// neither a comment nor blank.
std::multiset<std::string> Expectations(const std::string &text)
{
    std::multiset<std::string> out;
    std::vector<std::string> pending;
    const std::vector<std::string> lines = Lines(text);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string &l = lines[i];
        // rfind with position 0 can match only at the start, so this is a test for a prefix; the
        // same form is used throughout. The prefix is 10 characters long, which is the number cut
        // off below.
        if (l.rfind("; expect: ", 0) == 0) {
            pending.push_back(l.substr(10));
        } else if (!l.empty() && l[0] != ';') {
            for (const std::string &p : pending)
                out.insert(std::to_string(i + 1) + " " + p);
            pending.clear();
        }
    }
    return out;
}

// Compares the findings with the expectations written in the profile itself, so a case is added by
// editing findings.ini. The comparison is exact: a finding nobody expected fails just like one
// that is absent.
TEST(Check, ReportsEveryFindingOnItsLine)
{
    const std::string path = std::string(ZAVCFG_TOOL_TEST_DIR) + "/findings.ini";
    const std::multiset<std::string> expected = Expectations(ReadText(path));
    // If findings.ini could not be read, its text would be empty and so would the expectations.
    // This stops the test there.
    ASSERT_GT(expected.size(), 25u);
    const Ran r = Zavcfg({"check", path});
    EXPECT_EQ(r.Status, 2);
    const Reported rep = ParseReport(r.Out);
    EXPECT_EQ(rep.File, path);
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(rep.Other.empty()) << rep.Other.front();
    EXPECT_EQ(rep.Findings, expected) << r.Out;

    // Every tag is described in the command's documentation.
    const std::string doc =
        ReadText(std::string(ZAVCFG_TOOL_TEST_DIR) + "/../../docs/zavcfg-command.md");
    for (const std::string &f : expected) {
        // Takes what follows the last blank: "4 warning out-of-range" gives "out-of-range". The
        // document must contain the tag between backquotes.
        const std::string tag = f.substr(f.rfind(' ') + 1);
        EXPECT_NE(doc.find("`" + tag + "`"), std::string::npos) << tag;
    }
}

// One row of the tables below. Text is put into a small profile by the test, and Expected leaves
// out the line number, which the test passes separately.
struct Case {
    const char *Text;     // the value written
    const char *Expected; // "KIND TAG", or "" for none
};

// Runs check on a profile whose line `line` is the case's; the one finding expected.
void ExpectFinding(const std::string &profile, int line, const Case &c)
{
    Scratch s(profile);
    const Ran r = Zavcfg({"check", s.Profile()});
    const Reported rep = ParseReport(r.Out);
    const std::string want = std::string(c.Expected);
    if (want.empty()) {
        EXPECT_TRUE(rep.Findings.empty()) << c.Text << ":\n" << r.Out;
        EXPECT_EQ(r.Status, 0) << c.Text;
        return;
    }
    EXPECT_EQ(rep.Findings, (std::multiset<std::string>{std::to_string(line) + " " + want}))
        << c.Text << ":\n"
        << r.Out;
    EXPECT_EQ(r.Status, want.rfind("error", 0) == 0 ? 2 : 1) << c.Text;
}

// The rows pair the last accepted value with the first refused one. PCI takes one digit up to an
// upper-case F, so PCIG and PCIa fail. COM47 passes but COM48 warns, because host slots are
// numbered from 48: slot 1 has device number 49.
TEST(Check, DeviceTexts)
{
    const Case cases[] = {
        {"ISA8", ""},
        {"PCIF", ""},
        {"COM12", ""},
        {"TCP", ""},
        {"TCP1", ""},
        {"ISA0", "error no-connection"},
        {"PCIG", "error no-connection"},
        {"PCIa", "error no-connection"},
        {"COM0", "error no-connection"},
        {"COM100", "error no-connection"},
        {"COMA", "error no-connection"},
        {"COM47", ""},
        {"COM48", "warning serial-host-slot"},
        {"COM99", "warning serial-host-slot"},
        {"MRZZ1", "error no-connection"},
        {"MRDT1", "error no-connection"},
        {"MREA", "error no-connection"},
        {"MREA256", "error no-connection"},
        {"TCP0", "error missing-host"},
        {"TCP01", "error missing-host"},
        {"TCP9", "error missing-host"},
        {"", "error unknown-device"},
        {"tcp1", "error unknown-device"},
        {"ISA12", "warning device-suffix"},
        {"PCCD7", "warning device-suffix"},
        {"MREA7", "warning link-defaults"},
    };
    for (const Case &c : cases)
        ExpectFinding(std::string("[Machine01]\nController=WQ\nDevice=") + c.Text +
                          "\n[HOSTS]\nTCP1=10.0.0.1\n",
                      3, c);
}

// CacheCount and CacheCancelUnit limit each other. With the unit at its default of 20, a count of
// 5 is too small for it and 20 just fits. With the count at its default of 256, a unit of 256 is
// in range and 300 is not.
TEST(Check, MachineValuesAndWhatTheyBecome)
{
    const Case cases[] = {
        {"CacheCount=0", "warning out-of-range"},
        {"CacheCount=-1", "warning out-of-range"},
        {"CacheCount=5", "warning cache-unit"},
        {"CacheCount=20", ""},
        {"CacheCount=300abc", "warning not-a-number"},
        {"CacheCount=99999999999", "warning not-a-number"},
        {"CacheCancelUnit=0", "warning out-of-range"},
        {"CacheCancelUnit=300", "warning out-of-range"},
        {"CacheCancelUnit=256", ""},
        {"ExclusiveTimeOut=5001", "warning out-of-range"},
        {"ExclusiveTimeOut=-1", "warning out-of-range"},
        {"ExclusiveTimeOut=5000", ""},
        {"ExclusiveTimeOut=0", ""},
        {"CommConfirmTimeOut=4", "warning out-of-range"},
        {"CommConfirmTimeOut=251", "warning out-of-range"},
        {"CommConfirmTimeOut=5", ""},
        {"CommConfirmTimeOut=250", ""},
        {"PD_Time_out=0", "warning out-of-range"},
        {"PD_Time_out=301", "warning out-of-range"},
        {"PD_Time_out=300", ""},
        {"PD_SubCheck=2", "warning out-of-range"},
        {"PD_SubCheck=65537", "warning out-of-range"},
        {"PD_SubCheck=1", ""},
        {"CacheEnable=1", ""},
        {"Cachecount=10000", ""}, // names ignore case
        {"Controller=V2C", "warning duplicate"},
        {"Comment=x", "warning unknown-key"},
        {"CacheCount", "warning no-value"},
    };
    for (const Case &c : cases)
        ExpectFinding(std::string("[Machine01]\nController=WQ\nDevice=TCP1\n") + c.Text +
                          "\n[HOSTS]\nTCP1=10.0.0.1\n",
                      4, c);
}

// The same keys as for a TCP machine, now on a link. A setting that differs from what the link
// uses is reported as overridden, while CacheCount=1 passes. PD_Time_out=400 gives the range
// finding alone, not a second one for being a TCP setting.
TEST(Check, LinkMachinesIgnoreCacheValuesAndTcpTimeouts)
{
    const Case cases[] = {
        {"CacheCount=1", ""},
        {"CacheCount=128", "warning link-override"},
        {"CacheEnable=1", "warning link-override"},
        {"CacheCancelUnit=5", "warning link-override"},
        {"ExclusiveTimeOut=100", "warning link-override"},
        {"CommConfirmTimeOut=30", "warning tcp-only"},
        {"PD_Time_out=400", "warning out-of-range"},
    };
    for (const Case &c : cases)
        ExpectFinding(std::string("[Machine01]\nController=WQ\nDevice=MREA1\n") + c.Text +
                          "\n[HOSTS]\nMREA1=0,255,2,192.168.1.10,0\n",
                      4, c);
}

TEST(Check, HostsValues)
{
    const Case cases[] = {
        {"TCP1=10.0.0.1,80", ""},
        {"TCP1=10.0.0.1, 80", ""},
        {"TCP1=10.0.0.1,", "warning host-value"},
        {"TCP1=,80", "error host-address"},
        {"TCP1=10.0.0.300,8000", "error host-address"},
        {"TCP1=10.0.0", "error host-address"},
        {"TCP1=10.0..1", "error host-address"},
        {"TCP1=-1.0.0.1", "error host-address"},
        {"TCP1=10.0.0.1x", "warning host-value"},
        {"TCP1=10.0.0.1:8000", "warning host-value"},
        {"TCP1=010.0.0.1", ""},
        {"TCP1=10.0.0.1,80x", "warning host-value"},
        {"TCP1=10.0.0.1,70000", "warning host-value"},
        {"TCP1=256.1.1.1", "error host-address"},
        {"TCP1=10.0.0.1,80                                        x", "warning cut"},
        {"MREA1=0,255,2,192.168.1.10,0", ""},
        {"MREA1=0,255,,192.168.1.10,1", ""},
        {"MREA1=1,255,2,192.168.1.10", ""},
        {"MREA1=0,255,2,192.168.1.10,3", "warning link-field"},
        {"MREA1=0,255,2 ,192.168.1.10,0", "warning link-field"},
        {"MREA1=0,255,2,192.168.1.1x,0", "warning link-field"},
        {"MREA1=0,255,2", "warning link-field"},
        {"MREA1=0,255,2,192.168.1.10,0,9", "warning link-field"},
        {"MREA1=", "warning link-defaults"},
        {"MREA01=0,255,2,192.168.1.10,0", "warning unknown-key"},
        {"Host=10.0.0.1", "warning unknown-key"},
    };
    for (const Case &c : cases) {
        // Machine01 reaches TCP1 and Machine02 the link MREA1, when the value has them.
        std::string profile = std::string("[HOSTS]\n") + c.Text +
                              "\n[Machine01]\nController=WQ\nDevice=TCP\n"
                              "[Machine02]\nController=WQ\nDevice=MREA1\n";
        // The '=' in the prefix matters: "MREA01=" does not start with "MREA1=", so it takes the
        // branch without a link machine and its one finding is the unknown key.
        if (std::string(c.Text).rfind("MREA1=", 0) != 0) {
            // No link entry: the link machine would report its defaults; use none.
            profile =
                std::string("[HOSTS]\n") + c.Text + "\n[Machine01]\nController=WQ\nDevice=TCP\n";
        }
        ExpectFinding(profile, 2, c);
    }
}

TEST(Check, SystemAndLocale)
{
    const Case cases[] = {
        {"YearFormat=AD", ""},
        {"YearFormat=1900", ""},
        {"YearFormat=1901", "warning year-format"},
        {"EnablePeekWM=1", ""},
        {"EnablePeekWM=2", "warning flag-value"},
        {"EnableRemoteMode=1", ""}, // the only machine is a TCP machine
        {"EnableRemoteMode=-1", "warning flag-value"},
        {"ConnectingTimeOut=10000", ""},
        {"ConnectingTimeOut=10001", "warning out-of-range"},
        {"ConnectingTimeOut=-1", "warning out-of-range"},
        {"ConnectingTimeOut=8s", "warning not-a-number"},
        {"PD_Enable=0", ""},
        {"PD_Enable=5", "warning flag-value"},
        {"LogType=-1", ""},
        {"LogType=2", "warning out-of-range"},
        {"LogDir=/tmp", ""},
        {"LogDir=/no/such/directory", "warning log-dir"},
        {"Logdir", "warning no-value"},
        {"Colour=1", "warning unknown-key"},
    };
    for (const Case &c : cases)
        ExpectFinding(std::string("[System]\n") + c.Text +
                          "\n[Machine01]\nController=WQ\nDevice=TCP\n",
                      2, c);
    const Case languages[] = {
        {"Language=ENGLISH", ""},
        {"Language=", ""},
        {"Language=english", "warning language"},
        {"Language=JAPAN", "warning language"},
    };
    for (const Case &c : languages)
        ExpectFinding(std::string("[Locale]\n") + c.Text +
                          "\n[Machine01]\nController=WQ\nDevice=TCP\n",
                      2, c);
}

TEST(Check, RemoteModeNamesTheFirstMachineNotOnTcp)
{
    Scratch s("[System]\nEnableRemoteMode=1\n[Machine01]\nController=WQ\nDevice=TCP\n"
              "[Machine02]\nController=WQ\nDevice=COM1\n");
    const Ran r = Zavcfg({"check", s.Profile()});
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(ParseReport(r.Out).Findings, (std::multiset<std::string>{"2 warning remote-mode"}));
    EXPECT_NE(r.Out.find("Machine02 (line 8)"), std::string::npos) << r.Out;
}

TEST(Check, ALinkBeyondAFullHostsTableGetsNoSlot)
{
    // 255 TCP hosts fill the table; the first link of index 1 takes over TCP1, the
    // second finds no slot.
    std::string profile = "[Machine01]\nController=WQ\nDevice=MREA1\n"
                          "[Machine02]\nController=WQ\nDevice=MREA1\n[HOSTS]\n";
    // The remainder keeps the last number of the address below 250. TCP251 to TCP255 therefore
    // repeat the addresses of TCP1 to TCP5, which gives no finding: it is the slots that run out,
    // not the addresses.
    for (int n = 1; n <= 255; ++n)
        profile += "TCP" + std::to_string(n) + "=10.0.1." + std::to_string(n % 250) + "\n";
    Scratch s(profile);
    const Ran r = Zavcfg({"check", s.Profile()});
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(ParseReport(r.Out).Findings,
              (std::multiset<std::string>{"3 warning host-takeover", "3 warning link-defaults",
                                          "6 error no-connection", "6 warning link-defaults"}))
        << r.Out;
    EXPECT_NE(r.Out.find("hosts table is full"), std::string::npos) << r.Out;
}

TEST(Check, TheExampleIsCleanAndLosingAHostNamesTheMachine)
{
    Ran r = Zavcfg({"check", ZAVCFG_EXAMPLE_PROFILE});
    EXPECT_EQ(r.Status, 0) << r.Out;
    EXPECT_EQ(r.Out, "");
    EXPECT_NE(r.Err.find("no findings"), std::string::npos);

    // Edit the HOSTS key TCP1 away: the one machine on it loses its host.
    std::string text = ExampleProfile();
    const size_t at = text.find("\nTCP1=");
    ASSERT_NE(at, std::string::npos);
    // `at` is the newline before the key, so deletion starts one character later. The length, next
    // newline minus `at`, covers the key's line and its own newline. With newlines at 10 and 24,
    // characters 11 to 24 go.
    text.erase(at + 1, text.find('\n', at + 1) - at);
    int deviceLine = 0;
    const std::vector<std::string> lines = Lines(text);
    // Searched after the edit, because removing a line moves the ones below it up by one.
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == "Device=TCP1")
            deviceLine = static_cast<int>(i + 1);
    }
    ASSERT_GT(deviceLine, 0);
    Scratch s(text);
    r = Zavcfg({"check", s.Profile()});
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(ParseReport(r.Out).Findings,
              (std::multiset<std::string>{std::to_string(deviceLine) + " error missing-host"}))
        << r.Out;
}

TEST(Check, AProfileWithoutMachines)
{
    Scratch s("");
    const Ran r = Zavcfg({"check", s.Profile()});
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(ParseReport(r.Out).Findings, (std::multiset<std::string>{"1 warning no-machines"}));
}

// The section each line of a profile lies in ("" before the first), and the key name of
// each key line, by line number, read the simple way: enough for the fixtures.
struct LineFacts {
    std::map<int, std::string> Section, Key;
};

// Blank and comment lines get a section as well but no key. A header line belongs to the section
// it opens, since `section` changes before it is stored. Blanks around a key are not trimmed:
// "Language = x" gives the key "Language " with the blank.
LineFacts FactsOfLines(const std::string &text)
{
    LineFacts f;
    std::string section;
    const std::vector<std::string> lines = Lines(text);
    for (size_t i = 0; i < lines.size(); ++i) {
        const int n = static_cast<int>(i + 1);
        const std::string &l = lines[i];
        if (!l.empty() && l[0] == '[' && l.find(']') != std::string::npos) {
            // Takes the text between the brackets: in "[System]" the last ']' is at 7, so 6
            // characters are taken from position 1.
            section = l.substr(1, l.rfind(']') - 1);
        } else if (!l.empty() && l[0] != ';') {
            f.Key[n] = l.substr(0, l.find('='));
        }
        f.Section[n] = section;
    }
    return f;
}

// Ties three sources together for one profile: the JSON findings, the lines of the text output,
// and the section and key read from the profile by FactsOfLines. The first two are compared index
// by index, so both outputs must keep the same order.
TEST(Check, JsonFindingsParseBackAndSayWhereTheyAre)
{
    const std::string path = std::string(ZAVCFG_TOOL_TEST_DIR) + "/findings.ini";
    const std::string text = ReadText(path);
    const Ran j = Zavcfg({"check", "--json", path});
    EXPECT_EQ(j.Status, 2);
    const JValue doc = ParseJson(j.Out);
    EXPECT_EQ(doc["format"].N, 1);
    ASSERT_EQ(doc["files"].A.size(), 1u);
    const JValue &file = doc["files"][0];
    EXPECT_EQ(file["file"].S, path);
    EXPECT_TRUE(file["failure"].IsNull());
    EXPECT_EQ(file["encoding"].S, "bytes");

    // The same findings as the text output, in the same order, with the same labels.
    const Ran t = Zavcfg({"check", path});
    const std::vector<std::string> textLines = Lines(t.Out);
    // The loop indexes the findings by text line, so the counts have to agree before it starts.
    ASSERT_EQ(file["findings"].A.size(), textLines.size());
    std::multiset<std::string> found;
    int errors = 0;
    const LineFacts facts = FactsOfLines(text);
    for (size_t i = 0; i < textLines.size(); ++i) {
        const JValue &f = file["findings"][i];
        const std::string where = path + ":" + std::to_string(f["line"].N) + ": ";
        // Rebuilds the text line from the JSON fields. Any change to the wording or punctuation of
        // one output must be made in the other as well.
        EXPECT_EQ(textLines[i],
                  where + f["severity"].S + ": " + f["text"].S + " [" + f["tag"].S + "]");
        found.insert(std::to_string(f["line"].N) + " " + f["severity"].S + " " + f["tag"].S);
        errors += f["severity"].S == "error" ? 1 : 0;

        // The label begins with the section the line lies in, then the key of the line.
        const int line = static_cast<int>(f["line"].N);
        const std::string &label = f["text"].S;
        // This finding concerns the profile as a whole, so the section and key of its line say
        // nothing about it.
        if (f["tag"].S == "no-machines")
            continue;
        // at() throws for a line number the profile does not have, so a finding outside the file
        // ends the test with an error and does not pass unnoticed.
        const std::string section = facts.Section.at(line);
        if (section.empty()) {
            EXPECT_TRUE(f["section"].IsNull()) << label;
        } else {
            EXPECT_EQ(f["section"].S, section) << label;
            EXPECT_EQ(label.rfind(section + ": ", 0), 0u) << label;
        }
        if (facts.Key.count(line) != 0 && !f["key"].IsNull()) {
            EXPECT_EQ(f["key"].S, facts.Key.at(line)) << label;
        }
        // A value may be reported only together with the key it belongs to.
        if (!f["value"].IsNull()) {
            EXPECT_FALSE(f["key"].IsNull()) << label;
        }
        // The label ends in the bare message: the section, key and value are put in front of it.
        EXPECT_EQ(label.substr(label.size() - f["message"].S.size()), f["message"].S);
    }
    EXPECT_EQ(found, Expectations(text));
    EXPECT_EQ(file["errors"].N, errors);
    EXPECT_EQ(file["warnings"].N, static_cast<int64_t>(textLines.size()) - errors);
}

// The exit status of a run over several files is the highest of theirs: 0 for no findings, 1 for
// warnings, 2 for errors, 3 for a file that could not be read. Findings go to standard output, and
// the summaries and read errors to standard error.
TEST(Check, SeveralFilesInOneRun)
{
    const std::string findings = std::string(ZAVCFG_TOOL_TEST_DIR) + "/findings.ini";
    Scratch s("[Machine01]\nController=WQ\nDevice=COM1\nCacheCount=0\n");
    const std::string missing = s.Dir + "/missing.ini";

    Ran r = Zavcfg({"check", ZAVCFG_EXAMPLE_PROFILE, s.Profile(), findings});
    EXPECT_EQ(r.Status, 2) << "the worst of 0, 1 and 2";
    const Reported rep = ParseReport(r.Out);
    EXPECT_TRUE(rep.Other.empty());
    EXPECT_EQ(rep.File, findings) << "the files in the order given";
    EXPECT_EQ(r.Out.rfind(s.Profile() + ":4: warning: ", 0), 0u) << r.Out;
    // One summary line for each of the three files, those with findings included.
    EXPECT_EQ(Lines(r.Err).size(), 3u) << r.Err;
    EXPECT_NE(r.Err.find(std::string(ZAVCFG_EXAMPLE_PROFILE) + ": no findings"), std::string::npos);

    // A file that cannot be read is reported, the others are still checked.
    r = Zavcfg({"check", s.Profile(), missing, ZAVCFG_EXAMPLE_PROFILE});
    EXPECT_EQ(r.Status, 3);
    EXPECT_NE(r.Err.find(missing + ": No such file or directory"), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find(std::string(ZAVCFG_EXAMPLE_PROFILE) + ": no findings"), std::string::npos);

    r = Zavcfg({"check", "--json", s.Profile(), missing, findings});
    EXPECT_EQ(r.Status, 3);
    const JValue doc = ParseJson(r.Out);
    ASSERT_EQ(doc["files"].A.size(), 3u);
    EXPECT_EQ(doc["files"][0]["file"].S, s.Profile());
    EXPECT_EQ(doc["files"][0]["warnings"].N, 1);
    EXPECT_EQ(doc["files"][0]["findings"][0]["tag"].S, "out-of-range");
    // In JSON an unreadable file keeps its place in the list. The reason is in "failure" and its
    // findings are an empty array, so the order still matches the arguments.
    EXPECT_EQ(doc["files"][1]["failure"].S, "No such file or directory");
    EXPECT_TRUE(doc["files"][1]["findings"].A.empty());
    // This is the number of errors findings.ini expects. It has to change when an expected error
    // is added to or removed from that profile.
    EXPECT_EQ(doc["files"][2]["errors"].N, 7);

    // A file named like an option, after "--".
    const std::string dashed = s.Write("-x.ini", "[Machine01]\nController=WQ\nDevice=COM1\n");
    r = Zavcfg({"check", "--", "-x.ini"});
    EXPECT_EQ(r.Status, 3) << "relative to the working directory, which is not the scratch";
    r = Zavcfg({"check", "--", dashed, ZAVCFG_EXAMPLE_PROFILE});
    EXPECT_EQ(r.Status, 0) << r.Err;
}

// The option turns status 1 into 0 and changes nothing else. The third row holds an error as well
// as a warning and stays at 2 both ways.
TEST(Check, WarningsCanCountAsUsable)
{
    struct Row {
        const char *Profile;
        int Plain, WarningsOk;
    };
    const Row rows[] = {
        {"[Machine01]\nController=WQ\nDevice=COM1\n", 0, 0},
        {"[Machine01]\nController=WQ\nDevice=COM1\nCacheCount=0\n", 1, 0},
        {"[Machine01]\nController=WQ\nDevice=COM0\nCacheCount=0\n", 2, 2},
    };
    for (const Row &row : rows) {
        Scratch s(row.Profile);
        EXPECT_EQ(Zavcfg({"check", s.Profile()}).Status, row.Plain) << row.Profile;
        EXPECT_EQ(Zavcfg({"check", "--warnings-ok", s.Profile()}).Status, row.WarningsOk)
            << row.Profile;
        const Ran j = Zavcfg({"check", "--json", "--warnings-ok", s.Profile()});
        EXPECT_EQ(j.Status, row.WarningsOk);
        // The option affects the status only, so the output must still be complete JSON.
        EXPECT_NO_THROW(ParseJson(j.Out)) << j.Out;
    }
    // Several files: the worst of them, warnings counting as usable.
    Scratch a(rows[1].Profile);
    EXPECT_EQ(Zavcfg({"check", "--warnings-ok", a.Profile(), ZAVCFG_EXAMPLE_PROFILE}).Status, 0);
}

// Compares whole labels, so a change of wording in the command has to be repeated here. The
// numbers can be followed: port 50 is host slot 50 - 48 = 2, which TCP2 fills, and port 60 is slot
// 12, which is empty in that profile.
TEST(Check, TextsSayWhatTheLoadDoes)
{
    struct Row {
        const char *Profile;
        const char *Label; // the whole label of the one finding
    };
    const Row rows[] = {
        {"[Machine01]\nController=WQ\nDevice=COM1\n[Machin02]\nController=WQ\nDevice=COM2\n",
         "Machin02: this section is never read, so the machine it describes is not loaded: did "
         "you mean [Machine02]?"},
        {"[Sytem]\nEnablePeekWM=1\n[Machine01]\nController=WQ\nDevice=COM1\n",
         "Sytem: this section is never read: did you mean [System]?"},
        {"[Machine1]\nController=WQ\nDevice=COM1\n[Machine02]\nController=WQ\nDevice=COM2\n",
         "Machine1: this section is never read, so the machine it describes is not loaded: "
         "machine sections are Machine01 to Machineff"},
        {"[Machine01]\nController=WQ\nDevice=COM1\nCachCount=3\n",
         "Machine01: CachCount 3: never read: did you mean CacheCount?"},
        {"[Machine01]\nController=WQ\nDevice=COM1\nCacheCancelUnit=-3\n",
         "Machine01: CacheCancelUnit -3: outside 1 to CacheCount (256): becomes 20"},
        {"[System]\nConnectingTimeOut=-1\n[Machine01]\nController=WQ\nDevice=COM1\n",
         "System: ConnectingTimeOut -1: outside 1 to 10000: becomes 5"},
        {"[Machine01]\nController=WQ\nDevice=COM1\nColour=3\n", "Machine01: Colour 3: never read"},
        {"[Locale]\nLangauge=GERMAN\n[Machine01]\nController=WQ\nDevice=COM1\n",
         "Locale: Langauge \"GERMAN\": never read: did you mean Language?"},
        {"ConnectingTimeOut=8\n[Machine01]\nController=WQ\nDevice=COM1\n",
         "ConnectingTimeOut 8: before the first section header: never read (it is a key of "
         "[System])"},
        {"; a comment\n\nLanguage = GERMAN\n[Machine01]\nController=WQ\nDevice=COM1\n",
         "Language \"GERMAN\": before the first section header: never read (it is a key of "
         "[Locale])"},
        {"[Machine01]\nController=WQ\nDevice=COM50\n[HOSTS]\nTCP1=10.0.0.1\nTCP2=10.0.0.2,9000\n",
         "Machine01: Device \"COM50\": serial port 50 is also the number of host slot 2: "
         "zavGetTCPIPByAddr answers this serial machine with the host of slot 2 (TCP2: 10.0.0.2, "
         "port 9000), as if it were a TCP machine"},
        {"[Machine01]\nController=WQ\nDevice=COM60\n",
         "Machine01: Device \"COM60\": serial port 60 is also the number of host slot 12: "
         "zavGetTCPIPByAddr answers this serial machine with the empty host slot 12 (0.0.0.0, "
         "port 0), as if it were a TCP machine"},
        {"[Machine01]\nController=WQ\nDevice=TCP1\n[HOSTS]\nTCP1=10.0.0.300,8000\n",
         "HOSTS: TCP1 \"10.0.0.300,8000\": the address 10.0.0.300 reads as 10.0.0.44 (each number "
         "is read modulo 256, a missing one as 0): M01 talks to 10.0.0.44, port 8000, not to the "
         "host written"},
        {"[Machine01]\nController=WQ\nDevice=TCP4\n[HOSTS]\nTCP4=10.0.0.4:8000\n",
         "HOSTS: TCP4 \"10.0.0.4:8000\": the address \"10.0.0.4:8000\" is not a dotted IPv4 "
         "address: it reads as 10.0.0.4, and without a comma the port is the default: the host is "
         "10.0.0.4, port 683 (write 10.0.0.4,8000)"},
        {"[Machine01]\nController=WQ\nDevice=TCP1\n[HOSTS]\nTCP1=10.0.0.1,80x\n",
         "HOSTS: TCP1 \"10.0.0.1,80x\": the port \"80x\" is not a number: the host is 10.0.0.1, "
         "port 80"},
    };
    for (const Row &row : rows) {
        Scratch s(row.Profile);
        const Ran r = Zavcfg({"check", "--json", s.Profile()});
        const JValue doc = ParseJson(r.Out);
        const JValue &findings = doc["files"][0]["findings"];
        // Each profile is built to cause exactly one finding. The check also protects the access
        // to element 0 below.
        ASSERT_EQ(findings.A.size(), 1u) << row.Profile << "\n" << r.Out;
        EXPECT_EQ(findings[0]["text"].S, row.Label);
    }
}

// One slip causes two findings for each machine: the misspelled key is never read, and so the
// machine is incomplete. They come in line order, with the incomplete machine on the line of the
// key that it does have. CacheCount=5 of Machine02 is not reported, as that machine is not loaded.
TEST(Check, AMisspelledKeyOfAMachineThatIsNotLoadedIsNamed)
{
    // The misspelled Device leaves the machine undefined; the key says what it was meant as.
    Scratch s("[Machine01]\nController=WQ\nDevice=COM1\n[Machine02]\nController=WQ\n"
              "Devcie=COM2\nCacheCount=5\n[Machine03]\nControler=WQ\nDevice=COM3\n");
    const Ran r = Zavcfg({"check", "--json", s.Profile()});
    EXPECT_EQ(r.Status, 1);
    const JValue doc = ParseJson(r.Out);
    std::vector<std::string> labels;
    for (const JValue &f : doc["files"][0]["findings"].A)
        labels.push_back(std::to_string(f["line"].N) + " " + f["tag"].S + " " + f["text"].S);
    EXPECT_EQ(labels, (std::vector<std::string>{
                          "5 incomplete-machine Machine02: Controller \"WQ\": no Device: the "
                          "machine is not loaded",
                          "6 unknown-key Machine02: Devcie \"COM2\": never read: did you mean "
                          "Device?",
                          "9 unknown-key Machine03: Controler \"WQ\": never read: did you mean "
                          "Controller?",
                          "10 incomplete-machine Machine03: Device \"COM3\": no Controller: the "
                          "machine is not loaded",
                      }))
        << r.Out;
}

// The same directory name is written in three encodings. As plain bytes it names the directory
// that exists. With a byte-order mark the text is converted, the two bytes of the letter become
// one, and the path no longer matches. The last two rows name directories that do not exist
// anyway, so the encoding must not be blamed.
TEST(Check, AFindingCausedByTheEncodingSaysSo)
{
    Scratch s;
    const std::string dir = s.Dir + "/K\xc3\xbchl"; // "Kühl" in UTF-8, as the file system has it
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    const std::string utf8 =
        "[System]\nLogDir=" + dir + "\n[Machine01]\nController=WQ\nDevice=COM1\n";
    std::string utf16;
    for (const char c : "\xff\xfe") // the mark of UTF-16LE, then the text as UTF-16LE
        utf16 += c;
    // The loop over the literal also appended its terminating zero, which is removed here so that
    // the mark is exactly two bytes.
    utf16.pop_back();
    // Each ASCII character becomes its byte followed by a zero. The two UTF-8 bytes C3 BC become
    // the one unit 00FC, stored low byte first as FC 00, and the extra increment skips the second
    // of them. No other character above 127 is handled, so the rest of the text must be ASCII.
    for (size_t i = 0; i < utf8.size(); ++i) {
        if (utf8.compare(i, 2, "\xc3\xbc") == 0) {
            utf16 += std::string("\xfc\x00", 2);
            ++i;
        } else {
            utf16 += utf8[i];
            utf16 += '\0';
        }
    }
    struct Row {
        std::string Text;
        const char *Encoding;
        bool Finding;
    };
    const Row rows[] = {
        {utf8, "bytes", false}, // read as the bytes stand: the directory
        {"\xef\xbb\xbf" + utf8, "utf-8 with byte-order mark", true}, // read as Windows-1252
        {utf16, "utf-16le", true},
        {"\xef\xbb\xbf[System]\nLogDir=/no/such/dir\n[Machine01]\nController=WQ\nDevice=COM1\n",
         "utf-8 with byte-order mark", true}, // not the encoding's fault
        {"\xef\xbb\xbf[System]\nLogDir=" + s.Dir +
             "/N\xc3\xb6pe\n[Machine01]\nController=WQ\nDevice=COM1\n",
         "utf-8 with byte-order mark", true}, // no such directory in either reading
    };
    for (const Row &row : rows) {
        const std::string path = s.Write("zavcfg.ini", row.Text);
        const Ran r = Zavcfg({"check", "--json", path});
        const JValue doc = ParseJson(r.Out);
        const JValue &file = doc["files"][0];
        EXPECT_EQ(file["encoding"].S, row.Encoding);
        if (!row.Finding) {
            EXPECT_TRUE(file["findings"].A.empty()) << r.Out;
            continue;
        }
        ASSERT_EQ(file["findings"].A.size(), 1u) << r.Out;
        const JValue &f = file["findings"][0];
        EXPECT_EQ(f["tag"].S, "log-dir");
        // True when the profile names the existing directory, in UTF-8 or in UTF-16. The length of
        // 4 is needed because the UTF-16 pattern contains zero bytes, at the first of which a
        // plain literal would end.
        const bool mark = row.Text.find("K\xc3\xbchl") != std::string::npos ||
                          row.Text.find(std::string("K\0\xfc\0", 4)) != std::string::npos;
        EXPECT_EQ(f["message"].S.find("caused by the file's encoding") != std::string::npos, mark)
            << f["message"].S;
        if (mark) {
            EXPECT_EQ(f["value"].S, s.Dir + "/K\xfchl") << "the byte the library reads";
            EXPECT_NE(f["message"].S.find("\"\xc3\xbc\" is read as the byte 0xFC"),
                      std::string::npos)
                << f["message"].S;
            // The text output shows the byte so that a terminal can show it.
            const Ran t = Zavcfg({"check", path});
            EXPECT_NE(t.Out.find("K\\xFChl\""), std::string::npos) << t.Out;
        }
    }
}

// --- the main job's client ---

// The client names every connection as `show` does (a link without its slot, which no
// function reports), and says that a machine registered at run time is not in the
// loaded configuration as the answer it expects.
TEST(ExampleClient, NamesConnectionsAsShowDoes)
{
    Install inst(ExampleProfile());
    {
        // The library is copied under the name by which the program looks for it at start.
        // LD_LIBRARY_PATH then leads to this copy, which has the test's profile beside it.
        std::ifstream in(ZAVCFG_LIBRARY_PATH, std::ios::binary);
        std::ofstream(inst.Dir + "/" + ZAVCFG_LIBRARY_SONAME, std::ios::binary) << in.rdbuf();
    }
    const Ran client = RunProgram(ZAVCFG_EXAMPLE_CLIENT, {}, {"LD_LIBRARY_PATH=" + inst.Dir});
    ASSERT_EQ(client.Status, 0) << client.Out << client.Err;
    const Ran show = Zavcfg({"show", "--json", inst.Dir + "/zavcfg.ini"});
    const JValue doc = ParseJson(show.Out);

    std::map<std::string, std::string> connection; // by machine name, from the client
    for (const std::string &line : Lines(client.Out)) {
        // Picks the machine rows out of the client's table by their layout: 'M' first and a blank
        // at position 4. The size check comes first, so the positions read here and the substr at
        // 25 lie within the line.
        if (line.size() > 26 && line[0] == 'M' && line[4] == ' ' &&
            line.compare(0, 4, "Name") != 0) {
            // The connection column starts at 25 and is 44 wide, padded with blanks that are cut
            // off here. A change to the client's table layout has to be followed here.
            std::string c = line.substr(25, 44);
            while (!c.empty() && c.back() == ' ')
                c.pop_back();
            connection[line.substr(0, 3)] = c;
        }
    }
    // The client lists two rows more than the profile has machines; M20, checked below, is one it
    // registers at run time.
    ASSERT_EQ(connection.size(), doc["machines"].A.size() + 2) << client.Out;
    for (const JValue &m : doc["machines"].A) {
        std::string want = m["connection"].S;
        if (m["kind"].S == "link")
            want = std::regex_replace(want, std::regex(", slot [0-9]+"), "");
        // A name the client did not print gives an empty string here, so it fails as a difference
        // and does not end the test.
        EXPECT_EQ(connection[m["name"].S], want) << m["name"].S;
    }
    EXPECT_EQ(connection["M20"], "TCP host slot 7, 10.0.0.32:8000");
    EXPECT_NE(client.Out.find("zavIsAddDeviceByAddr(M20) = 1: registered at run time, as expected"),
              std::string::npos)
        << client.Out;
    EXPECT_EQ(client.Out.find("not in the loaded configuration"), std::string::npos);

    // One machine, step by step.
    const Ran walk = RunProgram(ZAVCFG_EXAMPLE_CLIENT, {"M05"}, {"LD_LIBRARY_PATH=" + inst.Dir});
    EXPECT_EQ(walk.Status, 0);
    EXPECT_NE(walk.Out.find("DeviceNo 49: TCP host slot 1"), std::string::npos) << walk.Out;
    EXPECT_NE(walk.Out.find("zavGetTCPIPByAddr: host 10.0.0.9, port 8000"), std::string::npos);
}

// --- arguments, help and errors ---

TEST(Arguments, HelpAndVersion)
{
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"show", "--help"}, {"check", "-h"}, {"status", "--help"}}) {
        const Ran r = Zavcfg(args);
        EXPECT_EQ(r.Status, 0) << args.front();
        EXPECT_EQ(r.Out.rfind("usage: zavcfg", 0), 0u) << r.Out;
        EXPECT_EQ(r.Err, "");
    }
    const Ran v = Zavcfg({"--version"});
    EXPECT_EQ(v.Status, 0);
    EXPECT_TRUE(std::regex_match(v.Out, std::regex("zavcfg [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << v.Out;
}

// Exit 3, nothing on standard output, one line on standard error that says `about`.
void ExpectOneLineError(const std::vector<std::string> &args, const std::string &about)
{
    const Ran r = Zavcfg(args);
    std::string all;
    for (const std::string &a : args)
        all += a + " ";
    EXPECT_EQ(r.Status, 3) << all;
    EXPECT_EQ(r.Out, "") << all;
    EXPECT_EQ(Lines(r.Err).size(), 1u) << all << ":\n" << r.Err;
    EXPECT_EQ(r.Err.rfind("zavcfg", 0), 0u) << r.Err;
    EXPECT_NE(r.Err.find(about), std::string::npos) << all << ":\n" << r.Err;
}

TEST(Arguments, BadArgumentsGiveOneLineErrors)
{
    ExpectOneLineError({}, "no command");
    ExpectOneLineError({"frobnicate"}, "unknown command 'frobnicate'");
    ExpectOneLineError({"--frob"}, "unknown option '--frob'");
    ExpectOneLineError({"show", "--frob"}, "unknown option '--frob'");
    ExpectOneLineError({"show", "a.ini", "b.ini"}, "more than one profile");
    ExpectOneLineError({"show", "--library-dir"}, "--library-dir needs a directory");
    ExpectOneLineError({"check", "--frob", "a.ini"}, "unknown option '--frob'");
    ExpectOneLineError({"check", "--json-entry", "a.ini", "b.ini"}, "takes one file");
    ExpectOneLineError({"status", "/tmp", "/var"}, "more than one directory");
    ExpectOneLineError({"show", "--library-dir", "/no/such/dir"},
                       "--library-dir /no/such/dir: No such file or directory");
    ExpectOneLineError({"show", "--library-dir=/dev/null"}, "/dev/null: Not a directory");
}

// "help show" and "show --help" must give the same text, byte for byte, so the two ways cannot
// drift apart.
TEST(Arguments, HelpOfACommandIsThatCommandsHelp)
{
    for (const char *cmd : {"show", "check", "status"}) {
        const Ran help = Zavcfg({"help", cmd});
        const Ran own = Zavcfg({cmd, "--help"});
        EXPECT_EQ(help.Status, 0) << cmd;
        EXPECT_EQ(help.Out.rfind(std::string("usage: zavcfg ") + cmd, 0), 0u) << help.Out;
        EXPECT_EQ(help.Out, own.Out) << cmd;
        // Not installed here: the help says where an installation has the manual.
        EXPECT_NE(help.Out.find("\nThe manual: zavcfg-command.md in the installation's "
                                "share/doc/zavcfg\n"),
                  std::string::npos)
            << help.Out;
        EXPECT_NE(help.Out.find("\nThe manual page: man zavcfg\n"), std::string::npos) << help.Out;
    }
    const Ran general = Zavcfg({"help"});
    EXPECT_EQ(general.Status, 0);
    EXPECT_EQ(general.Out, Zavcfg({"--help"}).Out);
    EXPECT_NE(general.Out.find("\nThe manual: "), std::string::npos) << general.Out;
    ExpectOneLineError({"help", "frob"}, "unknown command 'frob'");
    ExpectOneLineError({"help", "show", "check"}, "one command at a time");
    ExpectOneLineError({"--color=sometimes", "show"}, "--color takes auto, always or never");
}

TEST(Arguments, ColourFollowsNoColorAndTheColorOption)
{
    // A profile with a machine without a usable connection: its row is red.
    Scratch s("[Machine01]\nController=WQ\nDevice=COM0\n");
    struct Run {
        std::vector<std::string> Args;
        std::vector<std::string> Env;
        bool Tty;
        bool Colour;
    };
    const std::string p = s.Profile();
    // The variable is removed or set in every row, so the environment in which the tests are
    // started cannot change the result. The rows show the order of precedence: the option first,
    // then NO_COLOR, then whether the output is a terminal.
    const Run runs[] = {
        {{"show", p}, {"!NO_COLOR"}, true, true},
        {{"show", p}, {"NO_COLOR=1"}, true, false},
        {{"show", p}, {"NO_COLOR="}, true, true}, // set but empty: no effect
        {{"show", "--color=never", p}, {"!NO_COLOR"}, true, false},
        {{"--color=never", "show", p}, {"!NO_COLOR"}, true, false},
        {{"show", p}, {"!NO_COLOR"}, false, false},
        {{"show", "--color=always", p}, {"!NO_COLOR"}, false, true},
        {{"show", "--color=always", p}, {"NO_COLOR=1"}, false, true}, // the option wins
        {{"show", "--color", p}, {"!NO_COLOR"}, false, true},
        {{"show", "--color=auto", p}, {"NO_COLOR=1"}, true, false},
    };
    // check colours as compilers do, under the same rules.
    const Ran tty = Zavcfg({"check", p}, {"!NO_COLOR"}, true);
    EXPECT_NE(tty.Out.find("\033[1;31merror:\033[0m"), std::string::npos) << tty.Out;
    EXPECT_EQ(Zavcfg({"check", p}, {"NO_COLOR=1"}, true).Out.find('\033'), std::string::npos);
    EXPECT_EQ(Zavcfg({"check", "--json", p}, {"!NO_COLOR"}, true).Out.find('\033'),
              std::string::npos)
        << "JSON is never coloured";

    for (const Run &run : runs) {
        const Ran r = Zavcfg(run.Args, run.Env, run.Tty);
        std::string all;
        for (const std::string &a : run.Args)
            all += a + " ";
        // Relies on each row having at least one environment entry, as front() needs one.
        all += run.Env.front() + (run.Tty ? " tty" : " pipe");
        // show succeeds even when a machine has no usable connection; only check turns that into
        // an exit status.
        EXPECT_EQ(r.Status, 0) << all << r.Err;
        EXPECT_EQ(r.Out.find("\033[31m") != std::string::npos, run.Colour) << all << "\n" << r.Out;
        EXPECT_NE(r.Out.find("no usable connection"), std::string::npos) << all;
    }
}

TEST(Arguments, UnreadableFilesGiveOneLineErrors)
{
    Scratch s;
    const std::string missing = s.Dir + "/missing.ini";
    for (const char *cmd : {"show", "check"}) {
        ExpectOneLineError({cmd, missing}, missing + ": No such file or directory");
        ExpectOneLineError({cmd, s.Dir}, s.Dir + ": Is a directory");
    }
    if (geteuid() != 0) { // the superuser reads anything
        const std::string locked = s.Write("locked.ini", "[Machine01]\n");
        chmod(locked.c_str(), 0);
        ExpectOneLineError({"check", locked}, locked + ": Permission denied");
    }
}

// --- status ---

JValue Status(const std::string &dir, int expectStatus)
{
    const Ran r = Zavcfg({"status", "--json", dir});
    if (expectStatus >= 0) {
        EXPECT_EQ(r.Status, expectStatus) << r.Out << r.Err;
    }
    return ParseJson(r.Out);
}

// Follows a region from absent to held to gone. The braces matter: the holder ends inside them, so
// the checks after the block see whether the status runs have kept anything alive.
TEST(Status, SeesAHeldRegionWithoutHoldingIt)
{
    Install inst("[Machine01]\nController=WQ\nDevice=TCP1\n[Machine02]\nController=WQ\n"
                 "Device=COM1\n[HOSTS]\nTCP1=10.0.0.1\nTCP2=10.0.0.2\n");
    JValue st = Status(inst.Dir, 1);
    EXPECT_EQ(st["region"].S, inst.Dir + "/MapFileCfg");
    EXPECT_FALSE(st["exists"].B);
    EXPECT_TRUE(st["machines"].IsNull());

    {
        Child holder(inst.Lib, DeviceTable);
        // Reads as name=controller/type/number. TCP1 is 3/49, since host slot 1 has device number
        // 48 + 1, and COM1 is 2/1.
        ASSERT_EQ(holder.Result(), "M01=WQ/3/49 M02=WQ/2/1");
        st = Status(inst.Dir, 0);
        EXPECT_TRUE(st["exists"].B);
        EXPECT_TRUE(st["ready"].B);
        EXPECT_EQ(st["machines"].N, 2);
        // TCP1 and TCP2 take slots 1 and 2, and slot 0 counts as well, hence 3.
        EXPECT_EQ(st["hosts"].N, 3);
        EXPECT_EQ(st["profile"].S, inst.Dir + "/zavcfg.ini");
        Ran text = Zavcfg({"status", inst.Dir});
        EXPECT_NE(text.Out.find("loaded: 2 machines, 3 hosts"), std::string::npos) << text.Out;

        // One difference, counted as one.
        inst.WriteProfile("[Machine01]\nController=WQ\nDevice=TCP1\n[HOSTS]\nTCP1=10.0.0.1\n");
        text = Zavcfg({"status", inst.Dir});
        EXPECT_EQ(text.Status, 2);
        EXPECT_NE(text.Out.find("In effect          no: the profile would now load 1 machine, 2 "
                                "hosts (2 differences)\n"),
                  std::string::npos)
            << text.Out;
        inst.WriteProfile("[Machine01]\nController=WQ\nDevice=TCP1\n[Machine02]\nController=WQ\n"
                          "Device=COM2\n[HOSTS]\nTCP1=10.0.0.1\nTCP2=10.0.0.2\n");
        text = Zavcfg({"status", inst.Dir});
        EXPECT_NE(text.Out.find("In effect          no: the profile would now load 2 machines, 3 "
                                "hosts (1 difference)\n"),
                  std::string::npos)
            << text.Out;
        EXPECT_EQ(holder.Release(), 0);
    }

    // The look held nothing: with the holder gone the region is gone, and the next
    // process loads the edited profile afresh.
    EXPECT_FALSE(Status(inst.Dir, 1)["exists"].B);
    inst.WriteProfile("[Machine05]\nController=QTRA\nDevice=PCI2\n");
    Child next(inst.Lib, DeviceTable);
    EXPECT_EQ(next.Result(), "M05=QTRA/1/18");
    EXPECT_EQ(next.Release(), 0);
}

// Finds the length of directory at which the library changes from its own region name to the
// common one, by testing two lengths below the limit, the limit and one above. The command must
// change at the same point, or it would look at the wrong region.
TEST(Status, FollowsTheLibrarysRegionName)
{
    // Without a profile beside it the library uses the common name.
    Scratch bare;
    // The common name may be in use by some other process on the machine, so the status is left
    // open and only the name is checked.
    std::remove(bare.Profile().c_str());
    EXPECT_EQ(Status(bare.Dir, -1 /* either */)["region"].S, "MapFileCfg");

    // A directory of up to 249 characters (its final "/" included) gives its own name,
    // whatever the library file's name ("libzavcfg.so.1", 14 characters, the name
    // programs linked against it load it by, makes paths of up to 263); one of 250
    // gives the common name.
    Scratch base;
    for (const size_t dirLen : {size_t(247), size_t(248), size_t(249), size_t(250)}) {
        SCOPED_TRACE(dirLen);
        std::string dir = base.Dir;
        // Adds nested directories until the path plus its final "/" has the wanted length. The 2
        // stands for the "/" added now and the final one. From 23 characters towards 247 the parts
        // are 100, 100 and 20, ending at 246 + 1. Parts of at most 100 stay below the file
        // system's limit for one name.
        while (dir.size() + 1 < dirLen) {
            const size_t part = std::min<size_t>(100, dirLen - dir.size() - 2);
            dir += "/" + std::string(part, 'd');
            // The result is ignored because the upper directories already exist from the length
            // before. The assertion after the loop checks the length only; a directory that is
            // really absent shows when the files in it cannot be used.
            mkdir(dir.c_str(), 0700);
        }
        ASSERT_EQ(dir.size() + 1, dirLen);
        std::ifstream in(ZAVCFG_LIBRARY_PATH, std::ios::binary);
        std::ofstream(dir + "/libzavcfg.so.1", std::ios::binary) << in.rdbuf();
        std::ofstream(dir + "/zavcfg.ini") << "[Machine01]\nController=WQ\nDevice=COM1\n";
        const std::string own = dir + "/MapFileCfg";
        Child holder(dir + "/libzavcfg.so.1", DeviceTable);
        // The library reads the profile beside it when it names its region after that
        // directory (with the common name it may share a region loaded elsewhere).
        const std::string seen = holder.Result();
        if (dirLen <= 249) {
            EXPECT_EQ(seen, "M01=WQ/2/1");
        }
        const Ran r = Zavcfg({"status", "--json", dir});
        const JValue st = ParseJson(r.Out);
        CfgMapHeader header = {};
        // Asks the platform layer directly whether a region of this name is held, independently of
        // the command. The checks below take 1 as held and 0 as not held.
        const int32_t held = ZwMapPeek(own.c_str(), &header, sizeof header);
        if (dirLen <= 249) {
            EXPECT_EQ(st["region"].S, own);
            EXPECT_TRUE(st["exists"].B) << "the library holds " << own;
            EXPECT_EQ(held, 1);
        } else {
            EXPECT_EQ(st["region"].S, "MapFileCfg");
            EXPECT_EQ(held, 0) << "the library does not use the directory's name either";
        }
        EXPECT_EQ(holder.Release(), 0);
    }
}

std::vector<std::string> Texts(const JValue &differences)
{
    std::vector<std::string> out;
    for (const JValue &d : differences.A)
        out.push_back(d["text"].S);
    return out;
}

// True if a holder has this process number. Other holders are allowed, so the tests ask for their
// own children and do not compare the whole list.
bool Lists(const JValue &holders, pid_t pid)
{
    for (const JValue &h : holders.A) {
        if (h["pid"].N == pid)
            return true;
    }
    return false;
}

// An edit is noticed at once but used late. While one process holds the region, new processes join
// it and get the old values, and status reports the difference. After the last holder has ended,
// the next process loads the edited profile.
TEST(Status, AnEditedProfileIsNotInEffectUntilTheLastHolderEnds)
{
    Install inst(STATUS_HELD_PROFILE);
    Child holder(inst.Lib, DeviceTable);
    ASSERT_EQ(holder.Result(), "M01=WQ/3/49 M02=WQ/2/1 M03=V2C/1/19");

    JValue st = Status(inst.Dir, 0);
    EXPECT_TRUE(st["in_effect"].B);
    EXPECT_TRUE(st["differences"].A.empty());
    EXPECT_EQ(st["profile_machines"].N, 3);
    ASSERT_FALSE(st["holders"].IsNull());
    EXPECT_TRUE(Lists(st["holders"], holder.Pid())) << "pid " << holder.Pid();
    // The holder is a fork of this test program: its command line is ours.
    const std::string self = ReadText("/proc/self/cmdline");
    const std::string program = self.substr(0, self.find('\0'));
    for (const JValue &h : st["holders"].A) {
        if (h["pid"].N == holder.Pid()) {
            EXPECT_EQ(h["command"].S.rfind(program, 0), 0u) << h["command"].S;
        }
    }

    inst.WriteProfile(STATUS_EDITED_PROFILE);
    st = Status(inst.Dir, 2);
    EXPECT_FALSE(st["in_effect"].B);
    EXPECT_EQ(st["machines"].N, 3) << "the held region";
    EXPECT_EQ(st["profile_machines"].N, 4);
    EXPECT_EQ(st["profile_hosts"].N, 3);
    EXPECT_EQ(Texts(st["differences"]), StatusEditedDifferences());
    EXPECT_TRUE(Lists(st["holders"], holder.Pid()));

    // The records behind the texts.
    const JValue &d = st["differences"];
    // The records are read by position, so their number and order are part of what is checked. The
    // fields that do not apply are null: an added machine has no field and no held value, and a
    // system setting has no name.
    ASSERT_EQ(d.A.size(), 6u);
    EXPECT_EQ(d[0]["part"].S, "machine");
    EXPECT_EQ(d[0]["name"].S, "M02");
    EXPECT_EQ(d[0]["field"].S, "CacheCount");
    EXPECT_EQ(d[0]["change"].S, "changed");
    EXPECT_EQ(d[0]["held"].S, "256");
    EXPECT_EQ(d[0]["now"].S, "100");
    EXPECT_EQ(d[2]["change"].S, "added");
    EXPECT_TRUE(d[2]["field"].IsNull());
    EXPECT_TRUE(d[2]["held"].IsNull());
    EXPECT_EQ(d[5]["part"].S, "system");
    EXPECT_TRUE(d[5]["name"].IsNull());

    // A new process still gets the held region, as status says.
    {
        // The profile on disk is already the edited one, yet this process must report the three
        // machines of the held region. It is released before the first holder, which keeps the
        // region alive on its own.
        Child second(inst.Lib, DeviceTable);
        EXPECT_EQ(second.Result(), "M01=WQ/3/49 M02=WQ/2/1 M03=V2C/1/19");
        const JValue both = Status(inst.Dir, 2);
        EXPECT_TRUE(Lists(both["holders"], holder.Pid()));
        EXPECT_TRUE(Lists(both["holders"], second.Pid()));
        EXPECT_EQ(second.Release(), 0);
    }

    const Ran text = Zavcfg({"status", inst.Dir});
    EXPECT_EQ(text.Status, 2);
    for (const std::string &line : StatusEditedDifferences())
        EXPECT_NE(text.Out.find("  " + line + "\n"), std::string::npos) << line << "\n" << text.Out;
    EXPECT_NE(text.Out.find("In effect          no"), std::string::npos) << text.Out;
    EXPECT_NE(text.Out.find("Held by            " + std::to_string(holder.Pid()) + " "),
              std::string::npos)
        << text.Out;
    EXPECT_NE(text.Out.find("take effect when the last process holding the region ends"),
              std::string::npos)
        << text.Out;

    // With the last holder gone the next process loads the edited profile.
    EXPECT_EQ(holder.Release(), 0);
    st = Status(inst.Dir, 1);
    // Null and not false: without a held region there is nothing the profile could be compared
    // with.
    EXPECT_TRUE(st["in_effect"].IsNull());
    EXPECT_TRUE(st["holders"].A.empty());
    Child next(inst.Lib, DeviceTable);
    EXPECT_EQ(next.Result(), "M01=WQ/3/49 M02=WQ/2/1 M03=V2C/1/2 M04=WQ/2/4");
    st = Status(inst.Dir, 0);
    EXPECT_TRUE(st["in_effect"].B);
    EXPECT_EQ(next.Release(), 0);
}

// Machines are matched by name, so M02 and M07 show as moved and only M01 as removed. Host slots
// are matched by number: slot 1 changes from TCP1 to TCP2, slot 2 from TCP2 to the link, and slot
// 3 has nothing left to pair with and is removed. Port 683 appears because the entries give no
// port.
TEST(Status, RemovedMachinesHostsAndChangedEntries)
{
    Install inst("[Machine01]\nController=WQ\nDevice=TCP1\n[Machine02]\nController=WQ\n"
                 "Device=TCP2\n[Machine07]\nController=QTRA\nDevice=MREA3\n[HOSTS]\n"
                 "TCP1=10.0.0.1\nTCP2=10.0.0.2\nMREA3=0,255,2,192.168.1.10,0\n");
    Child holder(inst.Lib, DeviceTable);
    // Taking the result before the profile is rewritten makes sure that the region was loaded from
    // the first text.
    ASSERT_FALSE(holder.Result().empty());
    // Machine01 goes: Machine02 and Machine07 move to the DevIds before, and the hosts
    // table, filled in order, moves up by one slot; the link's bytes change.
    inst.WriteProfile("[Machine02]\nController=WQ\nDevice=TCP2\n[Machine07]\nController=QTRA\n"
                      "Device=MREA3\n[HOSTS]\nTCP2=10.0.0.2\nMREA3=0,255,3,192.168.1.10,0\n");
    const JValue st = Status(inst.Dir, 2);
    const std::vector<std::string> want = {
        "machine M02 DevId: 1 -> 0",
        "machine M02 Device: TCP host slot 2 -> TCP host slot 1",
        "machine M07 DevId: 2 -> 1",
        "machine M07 Device: link slot 3 -> link slot 2",
        "machine M01 removed: WQ, TCP host slot 1",
        "host slot 1 (TCP2) entry: TCP1 10.0.0.1, port 683 -> TCP2 10.0.0.2, port 683",
        "host slot 2 (MREA) entry: TCP2 10.0.0.2, port 683 -> MREA 192.168.1.10, bytes 0/255/3/0",
        "host slot 3 (MREA) removed: 192.168.1.10, bytes 0/255/2/0",
    };
    EXPECT_EQ(Texts(st["differences"]), want) << Zavcfg({"status", inst.Dir}).Out;
    EXPECT_EQ(holder.Release(), 0);
}

// A path that is wrong in itself gives status 3, not the status 1 of a directory whose region
// nobody holds. A library file or another profile is refused with advice to give the directory;
// zavcfg.ini is the one file accepted in its place.
TEST(Status, TheDirectoryMustBeOne)
{
    Install inst("[Machine01]\nController=WQ\nDevice=COM1\n");
    ExpectOneLineError({"status", inst.Dir + "/missing"},
                       inst.Dir + "/missing: No such file or directory");
    ExpectOneLineError({"status", "--json", inst.Dir + "/missing"}, "No such file or directory");
    ExpectOneLineError({"status", inst.Lib}, "is a file, not a directory: give the directory");
    {
        std::ofstream(inst.Dir + "/site.ini") << "[Machine01]\n";
    }
    ExpectOneLineError({"status", inst.Dir + "/site.ini"}, "site.ini is a file, not a directory");
    ExpectOneLineError({"status", "/dev/null"}, "/dev/null: Not a directory");

    // The library's own profile stands for its directory.
    const JValue st = Status(inst.Dir + "/zavcfg.ini", 1);
    EXPECT_EQ(st["library_dir"].S, inst.Dir + "/");
    EXPECT_EQ(st["region"].S, inst.Dir + "/MapFileCfg");
}

} // namespace
