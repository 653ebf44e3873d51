// Sixteen threads call every exported function at once for a bounded time on one
// snapshot, registrations and setters among them.  Every result must be one the
// function may give; afterwards the snapshot keeps its invariants and the shared
// region is as it was loaded.
//
// The core runs here on the real POSIX platform: the profile lies beside this test
// program, so the attach names a region of this build directory and loads it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "invariants.h"
#include "store/attach.h"
#include "store/cfgstate.h"
#include "zavcfg.h"

namespace
{

// Each worker index from 0 to kThreads - 1 also seeds that worker's generator, so another count
// changes which calls are drawn.
constexpr int kThreads = 16;

// Gives the directory of the running program with its closing slash, so /build/tests/thread_test
// gives /build/tests/ and a file name can be appended directly. A failed readlink falls back to
// the current directory.
std::string ExeDir()
{
    char buf[4096];
    // readlink writes no terminator and cuts silently at the given size, so one byte is held back
    // for the zero stored below.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return "./";
    buf[n] = '\0';
    const std::string p(buf);
    // If there were no slash, rfind would give npos, and npos + 1 wraps to 0, which leaves an
    // empty string and so a relative name.
    return p.substr(0, p.rfind('/') + 1);
}

// Reads the run time in milliseconds from the environment at each call. An unset, non-numeric,
// zero or negative value gives 2000, so the result is above zero. The second test uses half of it.
int RunMs()
{
    const char *v = std::getenv("ZAVCFG_STRESS_MS");
    return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : 2000;
}

// Xorshift generator, one per worker, so drawing needs no lock. The state S must not be 0: the
// shifts and exclusive-ors would then give 0 for ever and each draw would be the same.
struct Rng {
    uint64_t S;
    uint32_t Next()
    {
        S ^= S << 13;
        S ^= S >> 7;
        S ^= S << 17;
        return static_cast<uint32_t>(S >> 32);
    }
    // Gives a value from 0 to n - 1; n must not be 0, because it is the divisor.
    uint32_t Below(uint32_t n) { return Next() % n; }
    template <typename T, size_t N>
    const T &Pick(const T (&a)[N])
    {
        return a[Below(N)];
    }
};

// Builds an address with the machine number in the top byte and the low 24 bits of low beneath it;
// Addr(1, 0xAB000005) gives 0x01000005. Machines from 128 up give a negative number, so code that
// takes the machine out again casts to uint32_t before it shifts.
int32_t Addr(uint32_t machine, uint32_t low = 0)
{
    return static_cast<int32_t>((machine << 24) | (low & 0xFFFFFFu));
}

// Machines of the profile, machines registered at run time, and machine number 0.
const uint32_t kMachines[] = {0,   1,   2,   3,   4,   5,   6,   10,  100, 101, 102, 103, 104,
                              105, 106, 107, 108, 109, 110, 111, 112, 200, 201, 254, 255};
// Ids 0 to 6 belong to the seven loaded machines. Those from 7 up exist only once registrations
// have reached them, and -1 and INT32_MAX are never valid.
const int32_t kDevIds[] = {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20, 254, 255, INT32_MAX};
// 0x10001 has 1 in its low byte and in its low 16 bits, so a number narrowed on the way would be
// taken for machine 1.
const int32_t kMachineNumbers[] = {0, 1, 2, 3, 4, 5, 6, 7, 10, 255, 256, 0x10001, -1};
// Upper and lower case, a part after a colon, an empty name and names too short or too long. Case
// 2 of the worker works out from the text which of them must find a loaded machine.
const char *const kNames[] = {"M01", "m02", "M03:x", "M04", "M05", "M06",    "M0A", "M0a:",
                              "M64", "M65", "MFF",   "XYZ", "",    "M01234", "M",   ":M01"};
const char *const kLinkTexts[] = {"MREA41", "MREA041", "MRUB42", "MRUA5",   "MRDT1", "MREA300",
                                  "TCP1",   "MR",      "",       "MREF255", "MRXX1"};
// BAD is missing from the set of controllers a reader may return, so a setter that stored it would
// be found out by the controller reads.
const char *const kControllers[] = {"WQ", "V2C", "QTRA", "QTRB", "V3WQ", "V4WQ", "BAD", ""};
// The values of this table and the next ones that a setter may accept also stand in the allowed
// set of the matching getter in the worker. A value added here has to be added there as well.
const int32_t kCounts[] = {-5, 0, 1, 50, 256, 1000};
const int32_t kUnits[] = {-1, 0, 5, 20, 30, 2000};
const int32_t kExclusive[] = {-1, 0, 100, 5000, 5001};
// The accepted range is 5 to 250, so 4 and 251 lie just outside it.
const int32_t kConfirm[] = {4, 5, 100, 250, 251};
const int32_t kConnecting[] = {-1, 0, 5, 77, 10000, 10001};
const int32_t kLogTypes[] = {-2, -1, 0, 1, 2};

struct HostData {
    uint8_t Ip[4];
    int32_t Port;
};
// The cross product of these addresses and ports forms the set of hosts that may be read back, so
// the setters and registrations of TCP machines must draw from this table.
const HostData kTcpHosts[] = {{{10, 1, 0, 1}, 9000}, {{10, 1, 0, 2}, 9000}, {{10, 1, 0, 3}, 9001},
                              {{10, 1, 0, 4}, 9002}, {{10, 2, 0, 1}, 700},  {{10, 2, 0, 2}, 701}};
// Hosts of the profile: the default host and TCP1, TCP2.
const HostData kLoadedHosts[] = {
    {{192, 168, 100, 1}, 683}, {{10, 0, 0, 1}, 8001}, {{10, 0, 0, 2}, 683}};

struct LinkData {
    const char *Name;
    const char *Ip;
    uint8_t B1, B2, B3;
};
// MRDT1 and the incomplete address 1.2.3 must be refused in a record of kind ZAV_ADDKIND_LINK; for
// ZAV_ADDKIND_LINK_DT the worker accepts either result.
const LinkData kLinks[] = {{"MREB3", "192.168.5.1", 1, 2, 3},
                           {"MRUA5", "", 2, 2, 2},
                           {"MREC7", "192.168.5.2", 9, 8, 7},
                           {"MRDT1", "192.168.5.3", 1, 1, 1},
                           {"MREA1", "1.2.3", 1, 1, 1}};
// The null pointer and the twelve-character name are deliberate inputs of zavSetKavrelDataByAddr,
// which must answer 0 or 1 for them too.
const char *const kKavrelNames[] = {"MREA", "MRUC", "MREA12345678", nullptr};
const char *const kKavrelIps[] = {"192.168.6.1", "192.168.6.2", "bad"};

// Profile of this test; LogDir names one of two temporary directories.
std::string Profile(const std::string &logDir)
{
    // The seven Machine sections give the device count the first test asserts. The second test
    // finds pieces of this text by exact match and replaces the first occurrence, so a changed
    // line here may need the same change there. TCP2 names no port, and kLoadedHosts expects 683
    // for it.
    return "[HOSTS]\nTCP1=10.0.0.1,8001\nTCP2=10.0.0.2\n"
           "MREA41=0,255,2,192.168.1.10,0\nMRUB42=1,200,3,192.168.1.20,2\n"
           "[Machine01]\nController=WQ\nDevice=TCP1\nCacheEnable=1\nCacheCount=100\n"
           "CacheCancelUnit=10\nExclusiveTimeOut=700\nCommConfirmTimeOut=30\n"
           "PD_Preference=DISK\nPD_Time_out=45\nPD_SubCheck=1\n"
           "[Machine02]\nController=V2C\nDevice=COM2\n"
           "[Machine03]\nController=QTRA\nDevice=ISA3\n"
           "[Machine04]\nController=WQ\nDevice=MREA41\n"
           "[Machine05]\nController=V3WQ\nDevice=TCP2\n"
           "[Machine06]\nController=QTRB\nDevice=MRUB42\n"
           "[Machine0a]\nController=WQ\nDevice=TCP\n"
           "[CHGAPIVL]\nWQ=wq_api.chg\nV2C=v2c_api.chg\nQTRA=qtra_api.chg\n"
           "[NC Alarm Message]\nWQ=wq_alarm.msg\nV4WQ=v4_alarm.msg\n"
           "[PLC Message]\nV3WQ=v3_plc.msg\n"
           "[BACK GROUND]\nWQ=wq_back.bmp\n"
           "QTRB=a_background_file_name_longer_than_its_block.bmp\n"
           "[System]\nYearFormat=1900\nEnablePeekWM=1\nEnableRemoteMode=1\n"
           "ConnectingTimeOut=7\nPD_Enable=1\nLogType=0\nLogDir=" +
           logDir + "\n";
}

// What a deterministic call gives: the profile, the loaded region and pure functions
// decide it, so it is the same in every thread at every moment.
enum Pure {
    P_CONFIG_DATA,
    P_CONFIG_TCPIP,
    P_NAME_KAVREL,
    P_TYPE_KAVREL,
    P_DEVICE_KAVREL,
    P_INDEX_KAVREL,
    P_HOSTS_KAVREL,
    P_DEFAULT_KAVREL,
    P_IS_ADD,
    P_ADDRESS_BY_NAME,
    P_YEAR,
    P_PEEK,
    P_FILE_EXIST,
    // Stays last: it is the number of operations, used as loop bound, draw limit and divisor.
    P_COUNT
};

// Runs one deterministic call and writes its result and outputs into one text, so that a single
// string comparison covers them all. op chooses the function and arg its input, wrapped to the
// length of the input table. An unknown op gives an empty text.
std::string EvalPure(int op, uint32_t arg)
{
    char buf[512] = {};
    switch (op) {
    case P_CONFIG_DATA: {
        const int32_t m = kMachineNumbers[arg % (sizeof kMachineNumbers / sizeof(int32_t))];
        char c[40], d[40];
        // The fill makes a missing terminator visible as trailing x characters, while the %.40s
        // below keeps the print inside the array. The texts count only when the call returns 1.
        std::memset(c, 'x', sizeof c);
        std::memset(d, 'x', sizeof d);
        const int32_t r = zavGetConfigData(m, c, d);
        std::snprintf(buf, sizeof buf, "%d %.40s %.40s", r, r == 1 ? c : "", r == 1 ? d : "");
        break;
    }
    case P_CONFIG_TCPIP: {
        const int32_t m = kMachineNumbers[arg % (sizeof kMachineNumbers / sizeof(int32_t))];
        // Outputs start from fixed values because they are printed even on refusal; an untouched
        // output then gives the same text each time instead of an indeterminate one.
        uint8_t ip[4] = {9, 9, 9, 9};
        int32_t port = -9;
        const int32_t r = zavGetConfigTCPIPData(m, ip, &port);
        std::snprintf(buf, sizeof buf, "%d %u.%u.%u.%u:%d", r, ip[0], ip[1], ip[2], ip[3], port);
        break;
    }
    case P_NAME_KAVREL:
    case P_TYPE_KAVREL:
    case P_DEVICE_KAVREL:
    case P_INDEX_KAVREL: {
        const char *t = kLinkTexts[arg % (sizeof kLinkTexts / sizeof kLinkTexts[0])];
        const int32_t r = op == P_NAME_KAVREL     ? zavCheckDeviceNameKavrel(t)
                          : op == P_TYPE_KAVREL   ? zavCheckConnectTypeKavrel(t)
                          : op == P_DEVICE_KAVREL ? zavCheckDeviceKavrel(t)
                                                  : zavGetHostsIndexKavrel(t);
        std::snprintf(buf, sizeof buf, "%d", r);
        break;
    }
    case P_HOSTS_KAVREL: {
        const char *t = kLinkTexts[arg % (sizeof kLinkTexts / sizeof kLinkTexts[0])];
        int32_t index = -9;
        uint8_t b1 = 9, b2 = 9, b3 = 9, b4 = 9;
        char address[17] = {};
        const int32_t r = zavGetHostsKavrel(t, &index, &b1, &b2, &b3, address, &b4);
        std::snprintf(buf, sizeof buf, "%d %d %u %u %u %.16s %u", r, index, b1, b2, b3, address,
                      b4);
        break;
    }
    case P_DEFAULT_KAVREL: {
        char name[6] = {}, address[15] = {};
        uint8_t b1 = 9, b2 = 9, b3 = 9, b4 = 9;
        // An even arg passes the last pointer and an odd one passes null, in which case b4 stays 9
        // in the text.
        zavGetDefaultDataKavrel(name, &b1, &b2, &b3, address, arg % 2 == 0 ? &b4 : nullptr);
        std::snprintf(buf, sizeof buf, "%.5s %u %u %u %.14s %u", name, b1, b2, b3, address, b4);
        break;
    }
    // This answer is compared with one taken before the threads start, so it must not change when
    // other threads register machines. With 25 machines, arg 25 to 31 start again at the first,
    // with other low address bits.
    case P_IS_ADD:
        std::snprintf(buf, sizeof buf, "%d",
                      zavIsAddDeviceByAddr(Addr(kMachines[arg % (sizeof kMachines / 4)], arg)));
        break;
    case P_ADDRESS_BY_NAME:
        std::snprintf(buf, sizeof buf, "%d",
                      zavGetAddressByName(kNames[arg % (sizeof kNames / sizeof kNames[0])]));
        break;
    case P_YEAR:
        std::snprintf(buf, sizeof buf, "%d", zavIsYearFormat1900());
        break;
    case P_PEEK:
        std::snprintf(buf, sizeof buf, "%d", zavIsEnabelPeekWM());
        break;
    case P_FILE_EXIST:
        std::snprintf(buf, sizeof buf, "%d", CfgFileExist());
        break;
    default:
        break;
    }
    return buf;
}
// Must be at least the length of the longest input table, now the 25 entries of kMachines, or the
// entries beyond it would never be tried.
constexpr uint32_t kPureArgs = 32;

// Gives each test a fresh profile, two log directories and an attached core. SetUp writes the
// profile before it attaches, since the attach reads it; TearDown detaches before it removes the
// files.
class ThreadStress : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so the templates must be writable arrays,
        // not pointers to literals.
        char a[] = "/tmp/zavcfg-threads-XXXXXX";
        char b[] = "/tmp/zavcfg-threads-XXXXXX";
        ASSERT_NE(mkdtemp(a), nullptr);
        ASSERT_NE(mkdtemp(b), nullptr);
        dirA_ = a;
        dirB_ = b;
        profile_ = ExeDir() + "zavcfg.ini";
        FILE *f = std::fopen(profile_.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const std::string text = Profile(dirA_);
        ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
        // Closing flushes the buffered text, so the file is complete before the attach below reads
        // it.
        std::fclose(f);
        // A second argument of 1 attaches and 0, in TearDown, detaches.
        ASSERT_EQ(CfgEntry(nullptr, 1), 1);
        ASSERT_TRUE(CfgReady());
        const auto *shared = reinterpret_cast<const unsigned char *>(g_Cfg.SharedMap.load());
        // A private copy of the region right after loading. The first test compares the region
        // with it at the end, and also reads it as a CfgMap that no worker can change.
        shared_.assign(shared, shared + CFGMAP_SIZE);
    }
    void TearDown() override
    {
        CfgEntry(nullptr, 0);
        std::remove(profile_.c_str());
        const std::string cmd = "rm -rf '" + dirA_ + "' '" + dirB_ + "'";
        if (std::system(cmd.c_str()) != 0)
            std::fprintf(stderr, "could not remove the log directories\n");
    }

    // dirA_ is the LogDir of the profile and dirB_ a second directory that the log setter must
    // accept. profile_ is the full path, which the second test replaces while readers run.
    std::string dirA_, dirB_, profile_;
    std::vector<unsigned char> shared_;
};

// Takes the expected results first, lets the workers draw calls until the time is up, joins them,
// and only then reports failures and examines the snapshot. A result that depends on timing is
// checked against the range or set of values it may take, any other against its exact value.
TEST_F(ThreadStress, SixteenThreadsCallEveryFunctionOnOneSnapshot)
{
    // Refers into shared_, so that vector must not be resized while this is in use.
    const CfgMap &loaded = *reinterpret_cast<const CfgMap *>(shared_.data());
    const int32_t loadedCount = loaded.Header.DevCount;
    ASSERT_EQ(loadedCount, 7);
    ASSERT_TRUE(invariants::Check(loaded, true).empty()) << invariants::Check(loaded, true);

    // Results of the deterministic calls, taken before the threads start.
    std::map<std::pair<int, uint32_t>, std::string> expected;
    // Fills 13 times 32, that is 416, results. The workers look them up with operator[], which
    // would insert a missing key while other threads read the map, so each pair they can draw must
    // be stored here.
    for (int op = 0; op < P_COUNT; ++op) {
        for (uint32_t arg = 0; arg < kPureArgs; ++arg)
            expected[{op, arg}] = EvalPure(op, arg);
    }
    // Makes sure the profile was really found and read; otherwise the workers would compare one
    // set of failed results with another.
    ASSERT_EQ(expected[std::make_pair(int(P_FILE_EXIST), 0u)], "1");
    ASSERT_EQ(expected[std::make_pair(int(P_YEAR), 0u)], "1");

    // Loaded machines keep their DevId; the search by name finds them there.
    std::map<std::string, int32_t> loadedIds;
    for (int32_t i = 0; i < loadedCount; ++i)
        loadedIds[loaded.DevTbl[i].DevName] = i;

    std::set<std::string> controllers = {"WQ", "V2C", "QTRA", "QTRB", "V3WQ", "V4WQ", ""};
    std::set<std::string> chgFiles = {"",
                                      "wq_api.chg",
                                      "v2c_api.chg",
                                      "qtra_api.chg",
                                      "wq_alarm.msg",
                                      "v4_alarm.msg",
                                      "v3_plc.msg",
                                      "wq_back.bmp",
                                      "a_background_file_name_longer_than_its_block.bmp"};
    // The third directory that the workers try to set does not exist and is left out, so reading
    // it back counts as a failure.
    std::set<std::string> logDirs = {dirA_, dirB_};
    std::set<std::vector<int32_t>> hosts;
    // A registration's address text may be cut to its field, and so pair another
    // address of the list with the port.
    for (const HostData &h : kTcpHosts) {
        // Six addresses with five different ports give 30 entries.
        for (const HostData &p : kTcpHosts)
            hosts.insert({h.Ip[0], h.Ip[1], h.Ip[2], h.Ip[3], p.Port});
    }
    for (const HostData &h : kLoadedHosts)
        hosts.insert({h.Ip[0], h.Ip[1], h.Ip[2], h.Ip[3], h.Port});

    std::mutex failMutex;
    std::vector<std::string> failures;
    std::atomic<int> failureCount{0};
    auto fail = [&](const std::string &what) {
        // fetch_add returns the old value, so the calls that see 0 to 19 store their text. Later
        // failures are only counted, which keeps a broken run from piling up messages.
        if (failureCount.fetch_add(1) < 20) {
            std::lock_guard<std::mutex> g(failMutex);
            failures.push_back(what);
        }
    };

    // Cases 0 to 38 have code of their own; 39 to 49 fall to the default branch. A new case must
    // stay below this number to be drawn.
    constexpr int kOps = 50;
    std::atomic<uint64_t> calls[kOps] = {};
    std::atomic<bool> stop{false};

    // One thread's loop: draw an operation, count it, make the call and check the result. It
    // captures the locals of the test by reference, so the threads must be joined before the test
    // returns.
    auto worker = [&](int index) {
        // The factor is odd, so its products with 1 to 16 are distinct and not 0 modulo 2 to the
        // 64th. The + 1 keeps thread 0 from getting the state 0. Each thread draws the same
        // sequence in each run; only the interleaving differs.
        Rng rng{0x9E3779B97F4A7C15ull * static_cast<uint64_t>(index + 1)};
        // Relaxed order is enough, because the flag only ends the loop and hands over no data; the
        // join does that.
        while (!stop.load(std::memory_order_relaxed)) {
            const int op = static_cast<int>(rng.Below(kOps));
            calls[op].fetch_add(1, std::memory_order_relaxed);
            const std::string where = "op " + std::to_string(op) + ": ";
            // A failed check only records the failure and the case runs on, so later lines must
            // cope with a bad result.
            auto check = [&](bool ok, const std::string &what) {
                if (!ok)
                    fail(where + what);
            };
            const int32_t id = rng.Pick(kDevIds);
            // The low 24 bits are random, so functions that take an address meet many addresses
            // for one machine.
            const int32_t addr = Addr(rng.Pick(kMachines), rng.Next());
            switch (op) {
            case 0: { // the deterministic calls
                const int pure = static_cast<int>(rng.Below(P_COUNT));
                const uint32_t arg = rng.Below(kPureArgs);
                const std::string got = EvalPure(pure, arg);
                check(got == expected[{pure, arg}], "pure call " + std::to_string(pure) + "/" +
                                                        std::to_string(arg) + " gave " + got +
                                                        ", not " + expected[{pure, arg}]);
                break;
            }
            case 1: {
                char list[5 * 255 + 1];
                const int32_t n = zavGetDevTbl(list);
                // Other threads may register machines at any moment, so the count is only bounded:
                // never below the loaded machines, never above the table size.
                check(n >= loadedCount && n <= DEVTBL_MAX, "zavGetDevTbl count");
                std::set<std::string> names;
                for (int32_t i = 0; i < n && i <= DEVTBL_MAX; ++i) {
                    const char *name = list + 5 * i;
                    unsigned m = 0;
                    // Entries lie five bytes apart and hold M with two hexadecimal digits, such as
                    // M0A. A name read while half written would fail the length or the scan.
                    check(std::strlen(name) == 3 && std::sscanf(name, "M%2X", &m) == 1 && m > 0,
                          "zavGetDevTbl name");
                    names.insert(name);
                }
                // The set drops duplicates, so a smaller size means that two threads got the same
                // machine into the table twice.
                check(names.size() == static_cast<size_t>(n), "zavGetDevTbl names twice");
                break;
            }
            case 2: {
                const char *name = rng.Pick(kNames);
                const int32_t r = zavSearchDevIdByName(name);
                std::string key;
                // Applies the rule the search is held to: ignore case, stop at a colon, use at
                // most five characters. M0a: becomes M0A and must give the id of the loaded
                // machine; M01234 becomes M0123, which is not loaded, so only the range of its
                // result is checked.
                for (size_t i = 0; name[i] != '\0' && name[i] != ':' && i < 5; ++i)
                    key += static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
                const auto it = loadedIds.find(key);
                if (it != loadedIds.end())
                    check(r == it->second, "zavSearchDevIdByName of a loaded machine");
                else
                    check(r >= -1 && r < DEVTBL_MAX, "zavSearchDevIdByName result");
                break;
            }
            case 3: {
                const int32_t r = zavSearchDevIdByAddr(addr);
                // Without the cast the shift would work on a signed number, and machine 200 would
                // come out negative.
                const uint32_t m = static_cast<uint32_t>(addr) >> 24;
                if (m == 0)
                    check(r == -1, "zavSearchDevIdByAddr of machine 0");
                else
                    check(r >= -1 && r < DEVTBL_MAX, "zavSearchDevIdByAddr result");
                break;
            }
            case 4: {
                int32_t code = -9, no = -9;
                const int32_t r = zavGetDeviceCode(id, &code, &no);
                check(r == 0 || r == 1, "zavGetDeviceCode result");
                // Code 4 must come with number 0, the other codes with any number from 0 up.
                if (r == 1)
                    check(code >= 1 && code <= 4 && no >= 0 && (code != 4 || no == 0),
                          "zavGetDeviceCode values");
                if (id < 0 || id >= DEVTBL_MAX)
                    check(r == 0 && code == -9, "zavGetDeviceCode of an invalid DevId");
                break;
            }
            case 5:
            case 6:
            case 20: {
                char c[40];
                std::memset(c, 'x', sizeof c);
                const int32_t r = op == 5   ? zavGetControllerByAddr(addr, c)
                                  : op == 6 ? zavGetControllerByName(rng.Pick(kNames), c)
                                            : zavGetDefaultController(id, c);
                check(r == 0 || r == 1, "controller result");
                // memchr comes first because count reads c as a string; without a terminator in
                // the 40 bytes it would run past the array.
                if (r == 1)
                    check(std::memchr(c, '\0', sizeof c) != nullptr && controllers.count(c) == 1,
                          "controller text");
                break;
            }
            case 7: {
                const int32_t r = zavSetDefaultController(id, rng.Pick(kControllers));
                check(r == 0 || r == 1, "zavSetDefaultController result");
                break;
            }
            case 8: {
                const int32_t r = zavGetDefaultCacheEnable(id);
                check(r == 0 || r == 1, "zavGetDefaultCacheEnable");
                break;
            }
            case 9: {
                const int32_t v = rng.Pick(kCounts);
                const int32_t r = zavSetDefaultCacheCount(id, v);
                check(r == 0 || r == 1, "zavSetDefaultCacheCount result");
                if (v < 0 || id < 0 || id >= DEVTBL_MAX)
                    check(r == 0, "zavSetDefaultCacheCount took a refused value");
                else if (id < loadedCount)
                    check(r == 1, "zavSetDefaultCacheCount refused a loaded machine");
                break;
            }
            case 10: {
                // 100 is the CacheCount of the profile, and 0, 1, 50, 256 and 1000 come from the
                // setter in case 9. The set is built once, which C++ guarantees even when several
                // threads arrive together, and only read afterwards.
                static const std::set<int32_t> allowed = {0, 1, 50, 100, 256, 1000};
                check(allowed.count(zavGetDefaultCacheCount(id)) == 1, "zavGetDefaultCacheCount");
                break;
            }
            case 11: {
                const int32_t v = rng.Pick(kUnits);
                const int32_t r = zavSetDefaultCacheCancelUnit(id, v);
                check(r == 0 || r == 1, "zavSetDefaultCacheCancelUnit result");
                if (v < 0)
                    check(r == 0, "zavSetDefaultCacheCancelUnit took a negative unit");
                break;
            }
            case 12: {
                // 10 comes from the profile, the other values from kUnits.
                static const std::set<int32_t> allowed = {0, 5, 10, 20, 30, 2000};
                check(allowed.count(zavGetDefaultCacheCancelUnit(id)) == 1,
                      "zavGetDefaultCacheCancelUnit");
                break;
            }
            case 13: {
                const int32_t v = rng.Pick(kExclusive);
                const int32_t r = zavSetExclusiveTimeOut(id, v);
                check(r == 0 || r == 1, "zavSetExclusiveTimeOut result");
                if (v < 0 || v > 5000)
                    check(r == 0, "zavSetExclusiveTimeOut took an out-of-range value");
                break;
            }
            case 14: {
                // 700 comes from the profile, and 0, 100 and 5000 are the values of kExclusive
                // that the setter may accept.
                static const std::set<int32_t> allowed = {ZAV_NO_TIMEOUT, 0, 100, 600, 700, 5000};
                check(allowed.count(zavGetExclusiveTimeOut(id)) == 1, "zavGetExclusiveTimeOut");
                break;
            }
            case 15: {
                const int32_t v = rng.Pick(kConfirm);
                const int32_t r = zavSetCommConfirmTimeOut(id, v);
                check(r == 0 || r == 1, "zavSetCommConfirmTimeOut result");
                if (v < 5 || v > 250)
                    check(r == 0, "zavSetCommConfirmTimeOut took an out-of-range value");
                break;
            }
            case 16: {
                // 30 comes from the profile, and 5, 100 and 250 are the values of kConfirm inside
                // the range.
                static const std::set<int32_t> allowed = {ZAV_NO_TIMEOUT, 0, 5, 30, 100, 250};
                check(allowed.count(zavGetCommConfirmTimeOut(id)) == 1, "zavGetCommConfirmTimeOut");
                break;
            }
            case 17: {
                // Draws 0 to 5, so that the two kinds just beyond the valid 0 to 3 are asked for
                // as well.
                const uint16_t kind = static_cast<uint16_t>(rng.Below(6));
                char f[260];
                std::memset(f, 'x', sizeof f);
                const int32_t r = zavGetChgFileName(id, kind, f);
                check(r == 0 || r == 1, "zavGetChgFileName result");
                if (kind >= 4)
                    check(r == 0, "zavGetChgFileName of kind 4 or more");
                if (r == 1)
                    check(std::memchr(f, '\0', sizeof f) != nullptr && chgFiles.count(f) == 1,
                          "zavGetChgFileName text");
                break;
            }
            case 18: {
                char f[40];
                std::memset(f, 'x', sizeof f);
                const int32_t r = zavGetBackgroundFileName(id, f);
                check(r == 0 || r == 1, "zavGetBackgroundFileName result");
                // The long background name of QTRB in the profile may not come back with result 1,
                // neither whole nor cut.
                if (r == 1)
                    check(std::memchr(f, '\0', sizeof f) != nullptr &&
                              std::string(f) == "wq_back.bmp",
                          "zavGetBackgroundFileName text");
                break;
            }
            case 19: {
                PcDirectData pd;
                // The pattern shows which bytes the call writes: Reserved must still hold 0x5A
                // afterwards.
                std::memset(&pd, 0x5A, sizeof pd);
                const int32_t r = zavGetCardNumByPCData(id, &pd);
                check(r == 0 || r == 1, "zavGetCardNumByPCData result");
                const std::string pref(pd.Preference, strnlen(pd.Preference, 512));
                // Checked whatever r is, so a refused call must fill in usable values too. DISK,
                // 45 and 1 are the values of the profile.
                check((pref == "MEMORY" || pref == "DISK") &&
                          (pd.TimeOut == 30 || pd.TimeOut == 45) &&
                          (pd.SubCheck == 0 || pd.SubCheck == 1) && pd.Reserved[0] == 0x5A,
                      "zavGetCardNumByPCData values");
                break;
            }
            case 21:
            case 22: { // registrations of TCP machines, valid and refused
                AddDeviceInfo info;
                std::memset(&info, 0, sizeof info);
                info.Kind = ZAV_ADDKIND_TCP;
                const HostData &h = rng.Pick(kTcpHosts);
                std::snprintf(info.u.Tcp.IpText, sizeof info.u.Tcp.IpText, "%u.%u.%u.%u", h.Ip[0],
                              h.Ip[1], h.Ip[2], h.Ip[3]);
                info.u.Tcp.Port = h.Port;
                // Case 21 sends only well-formed hosts; case 22 spoils about half of its records.
                const bool bad = op == 22 && rng.Below(2) == 0;
                if (bad) {
                    static const char *const badIps[] = {"", "256.1.1.1", "10.1.0.1.7.8.9.10"};
                    std::snprintf(info.u.Tcp.IpText, sizeof info.u.Tcp.IpText, "%s",
                                  rng.Pick(badIps));
                    if (rng.Below(2) == 0)
                        info.u.Tcp.Port = 65536;
                }
                const int32_t r = zavAddDeviceTbl(addr, &info);
                check(r == 0 || r == 1, "zavAddDeviceTbl result");
                if ((static_cast<uint32_t>(addr) >> 24) == 0 ||
                    (bad && (info.u.Tcp.IpText[0] == '\0' || info.u.Tcp.Port == 65536 ||
                             info.u.Tcp.IpText[0] == '2')))
                    check(r == 0, "zavAddDeviceTbl took a refused record");
                break;
            }
            case 23: { // registrations of links
                AddDeviceInfo info;
                std::memset(&info, 0, sizeof info);
                const bool dt = rng.Below(4) == 0;
                info.Kind = dt ? ZAV_ADDKIND_LINK_DT : ZAV_ADDKIND_LINK;
                const LinkData &l = rng.Pick(kLinks);
                std::snprintf(info.u.Link.LinkName, sizeof info.u.Link.LinkName, "%s", l.Name);
                std::snprintf(info.u.Link.IpText, sizeof info.u.Link.IpText, "%s", l.Ip);
                info.u.Link.LinkByte1 = l.B1;
                info.u.Link.LinkByte2 = l.B2;
                info.u.Link.LinkByte3 = l.B3;
                const int32_t r = zavAddDeviceTbl(addr, &info);
                check(r == 0 || r == 1, "zavAddDeviceTbl link result");
                if (!dt && (std::strcmp(l.Name, "MRDT1") == 0 || std::strcmp(l.Ip, "1.2.3") == 0))
                    check(r == 0, "zavAddDeviceTbl took a refused link");
                break;
            }
            case 24: {
                // The start values 7 and -9 show whether a refused call left the outputs alone.
                uint8_t ip[4] = {7, 7, 7, 7};
                int32_t port = -9;
                const int32_t r = zavGetTCPIPByAddr(addr, ip, &port);
                check(r == 0 || r == 1, "zavGetTCPIPByAddr result");
                if (r == 1)
                    check(hosts.count({ip[0], ip[1], ip[2], ip[3], port}) == 1,
                          "zavGetTCPIPByAddr gave a host nobody stored: " + std::to_string(ip[0]) +
                              "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "." +
                              std::to_string(ip[3]) + ":" + std::to_string(port));
                else
                    check(ip[0] == 7 && port == -9, "zavGetTCPIPByAddr wrote on refusal");
                break;
            }
            case 25: {
                const HostData &h = rng.Pick(kTcpHosts);
                const int32_t r = zavSetTCPIPByAddr(addr, h.Ip, h.Port);
                check(r == 0 || r == 1, "zavSetTCPIPByAddr result");
                if ((static_cast<uint32_t>(addr) >> 24) == 0)
                    check(r == 0, "zavSetTCPIPByAddr of machine 0");
                break;
            }
            case 26: {
                const int32_t r = zavIsChangeDeviceByAddr(addr);
                check(r == 0 || r == 1, "zavIsChangeDeviceByAddr result");
                break;
            }
            case 27: {
                // Each array is one byte longer than its field of 8 or 16 bytes; that last byte
                // must keep its x. The name need not be terminated, the address must be.
                char name[9], ip[17];
                std::memset(name, 'x', sizeof name);
                std::memset(ip, 'x', sizeof ip);
                uint8_t b1 = 9, b2 = 9, b3 = 9, b4 = 9;
                const int32_t r = zavGetKavrelDataByAddr(addr, name, &b1, &b2, &b3, ip, &b4);
                check(r == 0 || r == 1, "zavGetKavrelDataByAddr result");
                if (r == 1)
                    check(std::memchr(ip, '\0', 16) != nullptr && name[8] == 'x' && ip[16] == 'x',
                          "zavGetKavrelDataByAddr texts");
                break;
            }
            case 28: {
                const int32_t r = zavSetKavrelDataByAddr(
                    addr, rng.Pick(kKavrelNames), static_cast<uint8_t>(1 + rng.Below(3)), 2, 3,
                    rng.Pick(kKavrelIps), static_cast<uint8_t>(rng.Below(3)));
                check(r == 0 || r == 1, "zavSetKavrelDataByAddr result");
                break;
            }
            case 29:
                // Draws 0, 1 and 2. The value 2 is accepted as well, but case 30 demands that the
                // mode reads back as 0 or 1.
                check(zavSetRemoteMode(static_cast<int32_t>(rng.Below(3))) == 1,
                      "zavSetRemoteMode result");
                break;
            case 30: {
                const int32_t r = zavIsEnableRemoteMode();
                check(r == 0 || r == 1, "zavIsEnableRemoteMode");
                break;
            }
            case 31: {
                const int32_t t = rng.Pick(kConnecting);
                check(zavSetConnectingTimeOut(t) == ((t < 0 || t > 10000) ? 0 : 1),
                      "zavSetConnectingTimeOut result");
                break;
            }
            case 32: {
                // The getter gives ten times the stored value: 7 from the profile gives 70, and 5,
                // 77 and 10000 give 50, 770 and 100000. The setter also accepts 0, yet 0 is not in
                // the set, so it must not read back as 0.
                static const std::set<int32_t> allowed = {50, 70, 770, 100000};
                check(allowed.count(zavGetConnectingTimeOut()) == 1, "zavGetConnectingTimeOut");
                break;
            }
            case 33:
                check(zavSetPCDirectMode(static_cast<int32_t>(rng.Below(3))) == 1,
                      "zavSetPCDirectMode result");
                break;
            case 34: {
                const int32_t r = zavGetPCDirectMode();
                check(r == 0 || r == 1, "zavGetPCDirectMode");
                break;
            }
            case 35: {
                const int32_t t = rng.Pick(kLogTypes);
                check(zavSetApiLogTypeInfo(t) == ((t < -1 || t > 1) ? 0 : 1),
                      "zavSetApiLogTypeInfo result");
                break;
            }
            case 36: {
                const int32_t r = zavGetApiLogTypeInfo();
                check(r >= -1 && r <= 1, "zavGetApiLogTypeInfo");
                break;
            }
            case 37: {
                const uint32_t which = rng.Below(3);
                const char *dir = which == 0   ? dirA_.c_str()
                                  : which == 1 ? dirB_.c_str()
                                               : "/nonexistent/zavcfg-threads";
                // The directory that does not exist must be refused, so that case 38 can only meet
                // the other two.
                check(zavSetApiLogDirInfo(dir) == (which < 2 ? 1 : 0), "zavSetApiLogDirInfo");
                break;
            }
            case 38: {
                char dir[262];
                std::memset(dir, 'x', sizeof dir);
                // At most 261 bytes may be written, terminator included; the last byte is a guard.
                // The two directories have the same length and differ only in their last six
                // characters, so a text copied while being changed would match neither.
                check(zavGetApiLogDirInfo(dir) == 1 && dir[261] == 'x' &&
                          std::memchr(dir, '\0', 261) != nullptr && logDirs.count(dir) == 1,
                      "zavGetApiLogDirInfo gave " + std::string(dir, strnlen(dir, sizeof dir)));
                break;
            }
            default: { // the remaining draws repeat the deterministic calls
                // 39 to 49 modulo 13 give 0 to 10, so the last two deterministic calls are drawn
                // by case 0 alone.
                const int pure = op % P_COUNT;
                const uint32_t arg = rng.Below(kPureArgs);
                check(EvalPure(pure, arg) == expected[{pure, arg}],
                      "pure call " + std::to_string(pure));
                break;
            }
            }
        }
    };

    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back(worker, i);
    std::this_thread::sleep_for(std::chrono::milliseconds(RunMs()));
    // Set before the joins, which would otherwise wait for ever.
    stop = true;
    for (std::thread &t : threads)
        t.join();

    uint64_t total = 0;
    for (int op = 0; op < kOps; ++op) {
        // Shows that the run covered each operation. A very short time from the environment can
        // leave one undrawn and fail here.
        EXPECT_GT(calls[op].load(), 0u) << "operation " << op << " never ran";
        total += calls[op].load();
    }
    std::printf("[ threads  ] %d threads, %d ms, %llu calls\n", kThreads, RunMs(),
                static_cast<unsigned long long>(total));
    RecordProperty("calls", std::to_string(total));

    // The counter covers all failures, while the loop below prints at most the first 20 texts.
    EXPECT_EQ(failureCount.load(), 0);
    for (const std::string &f : failures)
        ADD_FAILURE() << f;

    // All workers have ended, so the snapshot can be read directly from here on.
    ASSERT_TRUE(CfgReady());
    const std::string why = invariants::Check(*g_Cfg.LocalMap, false);
    EXPECT_TRUE(why.empty()) << why;
    // Setters and registrations may change only the process's own snapshot; one changed byte in
    // the shared region fails this.
    EXPECT_EQ(std::memcmp(g_Cfg.SharedMap.load(), shared_.data(), CFGMAP_SIZE), 0)
        << "the shared region was written";
    // Registrations happened, and every machine is found under its own name.
    const int32_t count = *g_Cfg.WorkSet.DevCount;
    EXPECT_GT(count, loadedCount);
    // If two entries had the same name, the search would give one index for both, and one of them
    // would fail here.
    for (int32_t i = 0; i < count; ++i)
        EXPECT_EQ(zavSearchDevIdByName(g_Cfg.LocalMap->DevTbl[i].DevName), i);
    for (int32_t i = 0; i < loadedCount; ++i)
        EXPECT_EQ(std::memcmp(g_Cfg.LocalMap->DevTbl[i].DevName, loaded.DevTbl[i].DevName, 8), 0)
            << "a loaded machine moved";
}

// The readers that read the profile at every call while the file is replaced again and
// again between two states: every call finds all its values in one state.  The readers
// that hold CfgLock look at the file before they take it; the values of one call must
// still come from one state, never some from each.
TEST_F(ThreadStress, ReadersAtCallTimeSeeOneStateOfAFileBeingReplaced)
{
    // x and y are the two states of the file. Each reader's text is recorded once per state while
    // nothing else runs; then six threads read while the main thread swaps the files, and any text
    // outside the recorded ones counts as mixed.
    const std::string x = Profile(dirA_);
    std::string y = x;
    // The PD_ entries feed pcData, the four file names feed chgFiles, and the device feeds
    // configData, so each reader has something that differs between the states. Some replacements
    // change the length, which also shifts the text after them.
    for (const auto &[from, to] : std::vector<std::pair<std::string, std::string>>{
             {"PD_Preference=DISK", "PD_Preference=CARD"},
             {"PD_Time_out=45", "PD_Time_out=46"},
             {"PD_SubCheck=1", "PD_SubCheck=0"},
             {"WQ=wq_api.chg", "WQ=wq_api2.chg"},
             {"WQ=wq_alarm.msg", "WQ=wq_alarm2.msg"},
             {"[PLC Message]\n", "[PLC Message]\nWQ=wq_plc2.msg\n"},
             {"WQ=wq_back.bmp", "WQ=wq_back2.bmp"},
             {"Device=TCP1\n", "Device=COM1\n"}}) {
        const size_t at = y.find(from);
        // Stops the test if the profile no longer holds the text; otherwise the two states could
        // be alike without notice.
        ASSERT_NE(at, std::string::npos) << from;
        y.replace(at, from.size(), to);
    }
    // Lies in the directory of the profile, because rename replaces a file in one step only within
    // one file system.
    const std::string tmp = profile_ + ".tmp";
    // Writes the text to the side file and renames it over the profile, so a reader opens either
    // the old file or the complete new one, never a partly written one.
    auto place = [&](const std::string &text) {
        FILE *f = std::fopen(tmp.c_str(), "wb");
        if (f == nullptr)
            return false;
        const bool whole = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        // fclose comes first so that the file is closed even after a short write. It also reports
        // errors of the final flush, and the rename happens only if everything succeeded.
        return std::fclose(f) == 0 && whole && std::rename(tmp.c_str(), profile_.c_str()) == 0;
    };
    // What each call gives in each state, as text.
    auto pcData = [] {
        PcDirectData d{};
        const int32_t r = zavGetCardNumByPCData(0, &d);
        // Joining the values makes a mix visible: 45 from one state beside the sub-check 0 of the
        // other gives a text that was recorded for neither.
        return std::to_string(r) + "/" + d.Preference + "/" + std::to_string(d.TimeOut) + "/" +
               std::to_string(d.SubCheck);
    };
    auto chgFiles = [](int32_t devId) {
        // The names are fetched by four separate calls but must all belong to one state. They
        // therefore have to be settled by this setter call, and no other thread may set the same
        // machine in between.
        std::string out = std::to_string(zavSetDefaultController(devId, "WQ"));
        for (uint16_t kind = 0; kind < 4; ++kind) {
            // Cleared for each kind, so a refused call adds an empty part and not the name left
            // from the kind before.
            char file[CHGFILE_LEN] = {};
            zavGetChgFileName(devId, kind, file);
            out += std::string("/") + file;
        }
        return out;
    };
    auto configData = [] {
        char controller[64] = {}, device[64] = {};
        const int32_t r = zavGetConfigData(1, controller, device);
        return std::to_string(r) + "/" + controller + "/" + device;
    };
    std::set<std::string> pcSeen, chgSeen, configSeen;
    // The cast gives both pointers the same type, which the braced list needs to be deduced.
    for (const std::string *text : {&x, static_cast<const std::string *>(&y)}) {
        ASSERT_TRUE(place(*text));
        pcSeen.insert(pcData());
        chgSeen.insert(chgFiles(0));
        configSeen.insert(configData());
    }
    // Two different texts prove that the reader notices the replaced file and that its states can
    // be told apart; with one text the run below could not find a mix.
    ASSERT_EQ(pcSeen.size(), 2u);
    ASSERT_EQ(chgSeen.size(), 2u);
    ASSERT_EQ(configSeen.size(), 2u);

    std::atomic<bool> stop{false};
    std::atomic<int> mixed{0};
    std::atomic<long> calls{0};
    std::mutex seenMutex;
    std::string firstMixed;
    auto check = [&](const std::set<std::string> &states, const std::string &got) {
        calls.fetch_add(1, std::memory_order_relaxed);
        if (states.count(got) != 0)
            return;
        // Only the first mismatch sees 0, so one example is kept and the others are counted.
        if (mixed.fetch_add(1) == 0) {
            std::lock_guard<std::mutex> g(seenMutex);
            firstMixed = got;
        }
    };
    std::vector<std::thread> threads;
    // Two threads for each reader: 0 and 3, 1 and 4, 2 and 5.
    for (int t = 0; t < 6; ++t) {
        // t is captured by value, because the loop changes it while the threads already run.
        threads.emplace_back([&, t] {
            while (!stop.load(std::memory_order_relaxed)) {
                if (t % 3 == 0)
                    check(pcSeen, pcData());
                else if (t % 3 == 1)
                    check(chgSeen, chgFiles(t)); // a machine of its own
                else
                    check(configSeen, configData());
            }
        });
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(RunMs() / 2);
    bool placed = true;
    // An even n places y and an odd n places x, without a pause, so that many replacements fall
    // into running reads. The first failure to place a file ends the loop.
    for (int n = 0; placed && std::chrono::steady_clock::now() < until; ++n)
        placed = place((n & 1) != 0 ? x : y);
    // Reached also when placing failed, so the threads are joined before the result is reported.
    stop = true;
    for (std::thread &t : threads)
        t.join();
    EXPECT_TRUE(placed);
    EXPECT_EQ(mixed.load(), 0) << "e.g. " << firstMixed;
    // Without a fair number of calls, finding no mix would mean little.
    EXPECT_GT(calls.load(), 1000);
}

} // namespace
