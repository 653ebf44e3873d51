// Helpers of the stress tests: installations of the real library in temporary
// directories, its whole interface looked up in a loaded copy, a dump of everything an
// application can see through it, the API log, the region files, and child processes
// that can be started together, read with a time limit and killed.
#pragma once

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/posix.h"
#include "zavcfg.h"
#include "../api_names.h"

namespace stress
{

// The whole interface of one loaded copy of the library.
struct Api {
#define ZAV_API_MEMBER(name) decltype(&::name) name = nullptr;
    ZAV_API_FUNCTIONS(ZAV_API_MEMBER)
#undef ZAV_API_MEMBER

    // False when the library lacks one of the functions.
    bool Load(void *lib)
    {
        bool all = true;
#define ZAV_API_LOAD(fn)                                                                           \
    {                                                                                              \
        void *p = dlsym(lib, #fn);                                                                 \
        all = all && p != nullptr;                                                                 \
        std::memcpy(&fn, &p, sizeof p);                                                            \
    }
        ZAV_API_FUNCTIONS(ZAV_API_LOAD)
#undef ZAV_API_LOAD
        return all;
    }
};

inline int64_t NowMs()
{
    struct timespec ts = {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

inline double NowSeconds()
{
    struct timespec ts = {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

inline std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Writes the file under another name first and renames it into place, so a reader
// sees the old file or the new one, never a half-written one.
inline void WriteFile(const std::string &path, const std::string &text)
{
    const std::string tmp = path + ".new";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out)
            throw std::runtime_error("cannot write " + tmp);
    }
    if (rename(tmp.c_str(), path.c_str()) != 0)
        throw std::runtime_error("cannot rename " + tmp);
}

inline std::set<std::string> ListDir(const std::string &dir)
{
    std::set<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..")
                names.insert(n);
        }
        closedir(d);
    }
    return names;
}

inline void RemoveTree(const std::string &path)
{
    const std::string cmd = "rm -rf '" + path + "'";
    if (std::system(cmd.c_str()) != 0)
        std::fprintf(stderr, "could not remove %s\n", path.c_str());
}

class TempDir
{
  public:
    TempDir()
    {
        char tmpl[] = "/tmp/zavcfg-stress-XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            throw std::runtime_error("mkdtemp");
        path_ = tmpl;
    }
    ~TempDir() { RemoveTree(path_); }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &Path() const { return path_; }

  private:
    std::string path_;
};

// A directory holding a copy of the library (and, once written, its profile).
class Install
{
  public:
    Install()
    {
        Lib = dir_.Path() + "/libzavcfg.so";
        std::ifstream in(ZAVCFG_LIBRARY_PATH, std::ios::binary);
        std::ofstream out(Lib, std::ios::binary);
        out << in.rdbuf();
        if (!out)
            throw std::runtime_error("cannot copy the library");
    }
    const std::string &Dir() const { return dir_.Path(); }
    std::string Profile() const { return Dir() + "/zavcfg.ini"; }
    std::string Log() const { return Dir() + "/zavapi.log"; }
    void WriteProfile(const std::string &text) const { WriteFile(Profile(), text); }
    // The name of the region of this installation (its directory holds a profile).
    std::string RegionName() const { return Dir() + "/MapFileCfg"; }

    std::string Lib;

  private:
    TempDir dir_;
};

// The file that holds the region of `name`: in this user's region directory, every
// byte outside [A-Za-z0-9_-] written as %XX (names here stay below one piece).
inline std::string RegionFile(const std::string &name)
{
    char dir[4096];
    if (!ZwPosixRegionDir(dir, sizeof dir))
        throw std::runtime_error("no region directory");
    std::string file;
    for (const unsigned char c : name) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (plain) {
            file += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            file += hex;
        }
    }
    if (file.size() > 200)
        throw std::runtime_error("region name too long for these tests");
    return std::string(dir) + "/" + file;
}

// Removes a region file when its scope ends, for a test whose last holders are
// killed and so cannot remove it themselves.  Declared before the test's processes, it
// runs after they are gone, when nobody holds the region any more.
class RemovedAtEnd
{
  public:
    explicit RemovedAtEnd(std::string path) : path_(std::move(path)) {}
    ~RemovedAtEnd() { unlink(path_.c_str()); }
    RemovedAtEnd(const RemovedAtEnd &) = delete;
    RemovedAtEnd &operator=(const RemovedAtEnd &) = delete;

  private:
    std::string path_;
};

// The pids of the "start" lines of an API log, in order.
inline std::vector<long> LogStarts(const std::string &path)
{
    std::vector<long> pids;
    std::istringstream in(ReadFile(path));
    std::string line;
    while (std::getline(in, line)) {
        long pid = 0;
        if (std::sscanf(line.c_str(), "start pid=%ld", &pid) == 1)
            pids.push_back(pid);
    }
    return pids;
}

// True when process `pid` holds a region's loader lock now: it is loading a region.
// The kernel lists the byte-range locks of each open file in /proc/<pid>/fdinfo.
inline bool LoadingNow(pid_t pid)
{
    const std::string dir = "/proc/" + std::to_string(pid) + "/fdinfo";
    const std::string loaderByte = std::to_string((1L << 30) + 2);
    const std::string mark = " " + loaderByte + " " + loaderByte;
    for (const std::string &fd : ListDir(dir)) {
        std::istringstream in(ReadFile(dir + "/" + fd));
        std::string line;
        while (std::getline(in, line)) {
            if (line.find("OFDLCK") != std::string::npos &&
                line.find("WRITE") != std::string::npos && line.size() >= mark.size() &&
                line.compare(line.size() - mark.size(), mark.size(), mark) == 0)
                return true;
        }
    }
    return false;
}

inline uint64_t Fnv(const std::string &s)
{
    uint64_t h = 1469598103934665603ull;
    for (const unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// Everything an application can see through the interface, as text: the device table
// with every per-machine value, every machine address and number, the link data and
// the system settings.  Two processes that hold the same snapshot give the same text.
inline std::string Dump(const Api &a)
{
    std::string out;
    char line[1024];
    auto add = [&out, &line](int n) {
        if (n > 0)
            out.append(line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n)
                                                                  : sizeof line - 1);
    };
    char list[5 * 255 + 8] = {};
    const int32_t n = a.zavGetDevTbl(list);
    add(std::snprintf(line, sizeof line, "count %d\n", n));
    for (int32_t i = 0; i < n && i < 255; ++i) {
        const char *name = list + 5 * i;
        char byName[40] = {}, controller[40] = {}, chg[4][260] = {}, back[40] = {};
        int32_t code = -1, no = -1;
        PcDirectData pd = {};
        const int32_t codeOk = a.zavGetDeviceCode(i, &code, &no);
        a.zavGetControllerByName(name, byName);
        a.zavGetDefaultController(i, controller);
        for (uint16_t k = 0; k < 4; ++k)
            a.zavGetChgFileName(i, k, chg[k]);
        const int32_t backOk = a.zavGetBackgroundFileName(i, back);
        const int32_t pdOk = a.zavGetCardNumByPCData(i, &pd);
        const std::string colon = std::string(name) + ":";
        add(std::snprintf(line, sizeof line,
                          "%d %s id=%d addr=%08x code=%d/%d/%d ctl=%s/%s cache=%d/%d/%d "
                          "to=%d/%d chg=%s|%s|%s|%s back=%d:%.40s pd=%d:%s/%d/%d\n",
                          i, name, a.zavSearchDevIdByName(name),
                          static_cast<unsigned>(a.zavGetAddressByName(colon.c_str())), codeOk, code,
                          no, byName, controller, a.zavGetDefaultCacheEnable(i),
                          a.zavGetDefaultCacheCount(i), a.zavGetDefaultCacheCancelUnit(i),
                          a.zavGetExclusiveTimeOut(i), a.zavGetCommConfirmTimeOut(i), chg[0],
                          chg[1], chg[2], chg[3], backOk, backOk == 1 ? back : "", pdOk,
                          pd.Preference, pd.TimeOut, pd.SubCheck));
    }
    for (int32_t m = 1; m <= 255; ++m) {
        const int32_t addr = static_cast<int32_t>(static_cast<uint32_t>(m) << 24);
        char controller[40] = {}, cfgCtl[40] = {}, cfgDev[40] = {};
        uint8_t ip[4] = {}, cip[4] = {};
        int32_t port = -1, cport = -1;
        char lname[9] = {}, lip[17] = {};
        uint8_t b1 = 0, b2 = 0, b3 = 0, b4 = 0;
        const int32_t id = a.zavSearchDevIdByAddr(addr);
        const int32_t ctlOk = a.zavGetControllerByAddr(addr, controller);
        const int32_t tcpOk = a.zavGetTCPIPByAddr(addr, ip, &port);
        const int32_t cfgTcp = a.zavGetConfigTCPIPData(m, cip, &cport);
        const int32_t linkOk = a.zavGetKavrelDataByAddr(addr, lname, &b1, &b2, &b3, lip, &b4);
        const int32_t cfgOk = a.zavGetConfigData(m, cfgCtl, cfgDev);
        if (id < 0 && ctlOk == 0 && tcpOk == 0 && cfgTcp == 0 && linkOk == 0 && cfgOk == 0 &&
            a.zavIsAddDeviceByAddr(addr) == 1 && a.zavIsChangeDeviceByAddr(addr) == 1)
            continue;
        add(std::snprintf(line, sizeof line,
                          "m%d id=%d ctl=%d:%s tcp=%d:%u.%u.%u.%u:%d cfg=%d:%u.%u.%u.%u:%d "
                          "link=%d:%.8s/%u/%u/%u/%.16s/%u data=%d:%s/%s add=%d chg=%d\n",
                          m, id, ctlOk, controller, tcpOk, ip[0], ip[1], ip[2], ip[3], port, cfgTcp,
                          cip[0], cip[1], cip[2], cip[3], cport, linkOk, lname, b1, b2, b3, lip, b4,
                          cfgOk, cfgCtl, cfgDev, a.zavIsAddDeviceByAddr(addr),
                          a.zavIsChangeDeviceByAddr(addr)));
    }
    char logDir[262] = {};
    a.zavGetApiLogDirInfo(logDir);
    add(std::snprintf(line, sizeof line, "sys %d %d %d %d %d %d %s file=%d\n",
                      a.zavIsYearFormat1900(), a.zavIsEnabelPeekWM(), a.zavIsEnableRemoteMode(),
                      a.zavGetConnectingTimeOut(), a.zavGetPCDirectMode(), a.zavGetApiLogTypeInfo(),
                      logDir, a.CfgFileExist()));
    return out;
}

// A profile with machines of every kind: `machines` machines from 1 upwards, hosts
// and links in section "HOSTS", change files, PC-direct data and the system settings.
inline std::string RichProfile(int machines, const std::string &system)
{
    std::string t = "[HOSTS]\n";
    for (int h = 1; h <= 40; ++h)
        t += "TCP" + std::to_string(h) + "=10.0." + std::to_string(h) + ".1," +
             std::to_string(8000 + h) + "\n";
    t += "MREA41=0,255,2,192.168.1.10,0\nMRUB42=1,200,3,192.168.1.20,2\n";
    for (int m = 1; m <= machines; ++m) {
        char section[24];
        std::snprintf(section, sizeof section, "[Machine%02x]\n", m);
        t += section;
        static const char *const controllers[] = {"WQ", "V2C", "QTRA", "QTRB", "V3WQ", "V4WQ"};
        t += std::string("Controller=") + controllers[m % 6] + "\n";
        switch (m % 6) {
        case 0:
            t += "Device=TCP" + std::to_string(m % 40 + 1) + "\nExclusiveTimeOut=1200\n";
            break;
        case 1:
            t += "Device=COM" + std::to_string(m % 99 + 1) + "\nCacheEnable=1\nCacheCount=64\n";
            break;
        case 2:
            t += "Device=ISA" + std::to_string(m % 8 + 1) + "\n";
            break;
        case 3:
            t += std::string("Device=") + (m % 12 == 3 ? "MREA41" : "MRUB42") + "\n";
            break;
        case 4:
            t += "Device=TCP" + std::to_string(m % 40 + 1) + "\nCommConfirmTimeOut=40\n";
            t += "PD_Preference=DISK\nPD_Time_out=45\nPD_SubCheck=1\n";
            break;
        default:
            t += "Device=PCI" + std::string(1, "0123456789ABCDEF"[m % 16]) + "\n";
            break;
        }
    }
    t += "[CHGAPIVL]\nWQ=wq_api.chg\nV2C=v2c_api.chg\n[NC Alarm Message]\nWQ=wq_alarm.msg\n"
         "[PLC Message]\nV3WQ=v3_plc.msg\n[BACK GROUND]\nWQ=wq_back.bmp\nQTRB=qtrb_back.bmp\n";
    t += "[System]\n" + system;
    return t;
}

// A child process running `body`, which gets the write end of a pipe to the parent
// and returns the child's exit status.  The child never returns into the test.
class Proc
{
  public:
    explicit Proc(const std::function<int(int)> &body)
    {
        int up[2];
        if (pipe(up) != 0)
            throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ < 0)
            throw std::runtime_error("fork");
        if (pid_ == 0) {
            close(up[0]);
            _exit(body(up[1]));
        }
        close(up[1]);
        from_ = up[0];
    }
    ~Proc()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            Wait();
        }
        if (from_ >= 0)
            close(from_);
    }
    Proc(const Proc &) = delete;
    Proc &operator=(const Proc &) = delete;

    pid_t Pid() const { return pid_; }
    bool Alive() const { return pid_ > 0; }

    // Reads until a whole line has come (true, without its newline), the child has
    // closed the pipe, or `timeoutMs` has passed.
    bool ReadLine(std::string &line, int timeoutMs)
    {
        const int64_t end = NowMs() + timeoutMs;
        for (;;) {
            const size_t nl = buf_.find('\n');
            if (nl != std::string::npos) {
                line = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                return true;
            }
            if (from_ < 0)
                return false;
            const int64_t left = end - NowMs();
            struct pollfd p = {from_, POLLIN, 0};
            const int r = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return false;
            char chunk[4096];
            const ssize_t got = read(from_, chunk, sizeof chunk);
            if (got <= 0) {
                close(from_);
                from_ = -1;
                continue;
            }
            buf_.append(chunk, static_cast<size_t>(got));
        }
    }

    // Sends SIGKILL; true when the child was still running and died of it.
    bool Kill()
    {
        if (pid_ <= 0)
            return false;
        kill(pid_, SIGKILL);
        const int status = Wait();
        return status == 128 + SIGKILL;
    }

    // Waits for the child; its exit status, or 128 + the signal that ended it.
    int Wait()
    {
        if (pid_ <= 0)
            return status_;
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
    }

  private:
    pid_t pid_ = -1;
    int from_ = -1;
    int status_ = -1;
    std::string buf_;
};

// A gate many children wait at and all pass at the same moment: the parent closes it.
class Gate
{
  public:
    Gate()
    {
        if (pipe(fd_) != 0)
            throw std::runtime_error("pipe");
    }
    ~Gate() { CloseBoth(); }
    Gate(const Gate &) = delete;
    Gate &operator=(const Gate &) = delete;

    // In a child: blocks until the parent opens the gate.
    void Pass()
    {
        if (fd_[1] >= 0) {
            close(fd_[1]);
            fd_[1] = -1;
        }
        char c;
        while (read(fd_[0], &c, 1) < 0 && errno == EINTR) {
        }
    }
    // In the parent: lets every child through.
    void Open() { CloseBoth(); }

  private:
    void CloseBoth()
    {
        for (int &f : fd_) {
            if (f >= 0)
                close(f);
            f = -1;
        }
    }
    int fd_[2] = {-1, -1};
};

inline void WriteAll(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

// In a child: loads the library and looks up its interface; null on failure (the
// reason is reported through `fd`).
inline void *LoadLibrary(const std::string &lib, Api &api, int fd)
{
    void *h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
        WriteAll(fd, std::string("dlopen failed: ") + dlerror() + "\n");
        return nullptr;
    }
    if (!api.Load(h)) {
        WriteAll(fd, "missing functions\n");
        return nullptr;
    }
    return h;
}

} // namespace stress
