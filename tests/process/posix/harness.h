// Process tests on POSIX: installations of the real library in temporary directories,
// and child processes that load it, report what they see and hold it until told.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "zavcfg.h"

// A directory holding a copy of the library and, when given, its "zavcfg.ini".
struct Install {
    std::string Dir;
    std::string Lib;

    explicit Install(const std::string &profile, bool withProfile = true)
    {
        char tmpl[] = "/tmp/zavcfg-test-XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            throw std::runtime_error("mkdtemp");
        Dir = tmpl;
        Lib = Dir + "/libzavcfg.so";
        std::ifstream in(ZAVCFG_LIBRARY_PATH, std::ios::binary);
        std::ofstream out(Lib, std::ios::binary);
        out << in.rdbuf();
        if (withProfile)
            WriteProfile(profile);
    }
    ~Install()
    {
        const std::string cmd = "rm -rf '" + Dir + "'";
        if (std::system(cmd.c_str()) != 0)
            std::fprintf(stderr, "could not remove %s\n", Dir.c_str());
    }
    Install(const Install &) = delete;
    Install &operator=(const Install &) = delete;

    void WriteProfile(const std::string &text) const
    {
        std::ofstream(Dir + "/zavcfg.ini", std::ios::binary | std::ios::trunc) << text;
    }
    std::string ReadFile(const std::string &name) const
    {
        std::ifstream in(Dir + "/" + name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

template <typename F>
F Api(void *lib, const char *name)
{
    void *p = dlsym(lib, name);
    if (p == nullptr) {
        std::fprintf(stderr, "missing %s\n", name);
        _exit(90);
    }
    F f;
    static_assert(sizeof f == sizeof p);
    std::memcpy(&f, &p, sizeof f);
    return f;
}

// What an application sees of the device table: "M03=WQ/1/3 M10=V2C/2/1", machines in
// DevId order with controller, DeviceCode and DeviceNo.
inline std::string DeviceTable(void *lib)
{
    auto getDevTbl = Api<int32_t (*)(char *)>(lib, "zavGetDevTbl");
    auto getCode = Api<int32_t (*)(int32_t, int32_t *, int32_t *)>(lib, "zavGetDeviceCode");
    auto controllerByName = Api<int32_t (*)(const char *, char *)>(lib, "zavGetControllerByName");
    char list[5 * 255 + 1] = {};
    const int32_t n = getDevTbl(list);
    std::string out;
    for (int32_t i = 0; i < n; ++i) {
        const char *name = list + 5 * i;
        char controller[40] = {};
        controllerByName(name, controller);
        int32_t code = -1, no = -1;
        getCode(i, &code, &no);
        if (!out.empty())
            out += ' ';
        out += std::string(name) + "=" + controller + "/" + std::to_string(code) + "/" +
               std::to_string(no);
    }
    return out;
}

// A child process that loads a library, runs `work` on it, reports the text it returns
// and holds the library until Release() (or until killed).
class Child
{
  public:
    Child(const std::string &lib, const std::function<std::string(void *)> &work,
          const std::string &cwd = "")
    {
        int up[2], down[2];
        if (pipe(up) != 0 || pipe(down) != 0)
            throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ < 0)
            throw std::runtime_error("fork");
        if (pid_ == 0) {
            close(up[0]);
            close(down[1]);
            if (!cwd.empty() && chdir(cwd.c_str()) != 0)
                _exit(91);
            void *h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
            std::string text = h == nullptr ? std::string("dlopen failed: ") + dlerror() : work(h);
            text += '\n';
            if (write(up[1], text.data(), text.size()) != static_cast<ssize_t>(text.size()))
                _exit(92);
            char c;
            while (read(down[0], &c, 1) < 0) {
            }
            if (h != nullptr)
                dlclose(h);
            _exit(0);
        }
        close(up[1]);
        close(down[0]);
        from_ = up[0];
        to_ = down[1];
    }
    ~Child()
    {
        if (pid_ > 0)
            Kill();
        close(from_);
        close(to_);
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    // The child's report (waits for it).
    const std::string &Result()
    {
        while (!done_) {
            char buf[4096];
            const ssize_t n = read(from_, buf, sizeof buf);
            if (n <= 0)
                break;
            result_.append(buf, static_cast<size_t>(n));
            done_ = !result_.empty() && result_.back() == '\n';
        }
        done_ = true;
        if (!result_.empty() && result_.back() == '\n')
            result_.pop_back();
        return result_;
    }

    // Lets the child unload the library and exit; its exit status.
    int Release()
    {
        Result();
        const char c = 1;
        if (write(to_, &c, 1) != 1)
            return -1;
        return Wait();
    }

    void Kill()
    {
        kill(pid_, SIGKILL);
        Wait();
    }

    pid_t Pid() const { return pid_; }

  private:
    int Wait()
    {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0) {
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    pid_t pid_ = -1;
    int from_ = -1;
    int to_ = -1;
    std::string result_;
    bool done_ = false;
};
