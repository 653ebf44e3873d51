// Facts of a configuration, told twice: by the library's exported functions in a
// process that has the library loaded, and by the JSON document of "zavcfg show
// --json".  Both give the same keys, so that the two can be compared fact by fact.
// Portable: used by the POSIX tests and by the Windows test program.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "json_read.h"
#include "zavcfg.h"

using Facts = std::map<std::string, std::string>;

// A function of the library as a pointer of its own type; `resolve(name)` gives any
// function pointer type (void (*)()) or null.
template <typename F, typename Resolve>
F Fn(Resolve &resolve, const char *name)
{
    // The resolver hands back one generic function type whatever the name, so F alone decides how
    // the call is made. F must therefore match the exported function exactly, calling convention
    // included, because neither compiler nor linker can check it.
    void (*p)() = resolve(name);
    // A missing export ends the whole run with its name in the message, rather than leaving a null
    // pointer to be called later.
    if (p == nullptr)
        throw std::runtime_error(std::string("missing ") + name);
    return reinterpret_cast<F>(p);
}

// Length of a text in a fixed field that may fill its whole width without a closing zero. The
// search stops at `width`, so an 8-byte field holding "abc" and zeros gives 3, and one with eight
// letters gives 8.
inline size_t TextLen(const char *s, size_t width)
{
    const void *nul = std::memchr(s, '\0', width);
    return nul != nullptr ? static_cast<size_t>(static_cast<const char *>(nul) - s) : width;
}

// Writes each fact as key=value followed by a tab, in the map's key order. A tab inside a value
// would split it on the way back through Decode; an equals sign in a value is harmless, since no
// key holds one.
inline std::string Encode(const Facts &f)
{
    std::string out;
    for (const auto &[k, v] : f)
        out += k + "=" + v + "\t";
    return out;
}

// Inverse of Encode: "count=2\tm0.name=M01\t" gives two facts. The tab after the last fact adds no
// empty item, because getline finds nothing left to read.
inline Facts Decode(const std::string &text)
{
    Facts f;
    std::stringstream s(text);
    std::string item;
    while (std::getline(s, item, '\t')) {
        // The split is at the first equals sign, so later ones stay in the value. An item without
        // any is dropped.
        const size_t eq = item.find('=');
        if (eq != std::string::npos)
            f[item.substr(0, eq)] = item.substr(eq + 1);
    }
    return f;
}

inline std::string Ip(const uint8_t b[4])
{
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
}

inline std::string Slash(int a, int b)
{
    return std::to_string(a) + "/" + std::to_string(b);
}

// What the library's exported functions tell a process that has it loaded.
// `resolve` gives the address of an exported function by name.
template <typename Resolve>
std::string LibraryFacts(Resolve resolve)
{
    using I = int32_t;
    // All exports are resolved before any is called, so an absent one throws before a single fact
    // is gathered. Each type written here has to agree with the library's own declaration.
    auto getDevTbl = Fn<I(ZAVCFG_CALL *)(char *)>(resolve, "zavGetDevTbl");
    auto searchByName = Fn<I(ZAVCFG_CALL *)(const char *)>(resolve, "zavSearchDevIdByName");
    auto searchByAddr = Fn<I(ZAVCFG_CALL *)(I)>(resolve, "zavSearchDevIdByAddr");
    auto addressByName = Fn<I(ZAVCFG_CALL *)(const char *)>(resolve, "zavGetAddressByName");
    auto defaultController = Fn<I(ZAVCFG_CALL *)(I, char *)>(resolve, "zavGetDefaultController");
    auto controllerByName =
        Fn<I(ZAVCFG_CALL *)(const char *, char *)>(resolve, "zavGetControllerByName");
    auto configData = Fn<I(ZAVCFG_CALL *)(I, char *, char *)>(resolve, "zavGetConfigData");
    auto deviceCode = Fn<I(ZAVCFG_CALL *)(I, I *, I *)>(resolve, "zavGetDeviceCode");
    auto tcpip = Fn<I(ZAVCFG_CALL *)(I, uint8_t *, I *)>(resolve, "zavGetTCPIPByAddr");
    auto kavrel =
        Fn<I(ZAVCFG_CALL *)(I, char *, uint8_t *, uint8_t *, uint8_t *, char *, uint8_t *)>(
            resolve, "zavGetKavrelDataByAddr");
    auto cacheEnable = Fn<I(ZAVCFG_CALL *)(I)>(resolve, "zavGetDefaultCacheEnable");
    auto cacheCount = Fn<I(ZAVCFG_CALL *)(I)>(resolve, "zavGetDefaultCacheCount");
    auto cacheUnit = Fn<I(ZAVCFG_CALL *)(I)>(resolve, "zavGetDefaultCacheCancelUnit");
    auto exclusive = Fn<I(ZAVCFG_CALL *)(I)>(resolve, "zavGetExclusiveTimeOut");
    auto confirm = Fn<I(ZAVCFG_CALL *)(I)>(resolve, "zavGetCommConfirmTimeOut");
    auto chgFile = Fn<I(ZAVCFG_CALL *)(I, uint16_t, char *)>(resolve, "zavGetChgFileName");
    auto background = Fn<I(ZAVCFG_CALL *)(I, char *)>(resolve, "zavGetBackgroundFileName");
    auto pcData = Fn<I(ZAVCFG_CALL *)(I, PcDirectData *)>(resolve, "zavGetCardNumByPCData");
    auto configTcpip = Fn<I(ZAVCFG_CALL *)(I, uint8_t *, I *)>(resolve, "zavGetConfigTCPIPData");
    auto isAdd = Fn<I(ZAVCFG_CALL *)(I)>(resolve, "zavIsAddDeviceByAddr");
    auto isChange = Fn<I(ZAVCFG_CALL *)(I)>(resolve, "zavIsChangeDeviceByAddr");
    auto year = Fn<I(ZAVCFG_CALL *)()>(resolve, "zavIsYearFormat1900");
    auto peek = Fn<I(ZAVCFG_CALL *)()>(resolve, "zavIsEnabelPeekWM");
    auto remote = Fn<I(ZAVCFG_CALL *)()>(resolve, "zavIsEnableRemoteMode");
    auto connecting = Fn<I(ZAVCFG_CALL *)()>(resolve, "zavGetConnectingTimeOut");
    auto pcDirect = Fn<I(ZAVCFG_CALL *)()>(resolve, "zavGetPCDirectMode");
    auto logType = Fn<I(ZAVCFG_CALL *)()>(resolve, "zavGetApiLogTypeInfo");
    auto logDir = Fn<I(ZAVCFG_CALL *)(char *)>(resolve, "zavGetApiLogDirInfo");

    Facts f;
    // Names lie 5 bytes apart, which leaves room for 255 of them and a closing zero. The buffer
    // starts zeroed, so a name is read as a C string up to the first zero: machine 2 begins at
    // byte 10.
    char list[5 * 255 + 1] = {};
    const I count = getDevTbl(list);
    f["count"] = std::to_string(count);
    for (I i = 0; i < count; ++i) {
        const std::string m = "m" + std::to_string(i) + ".";
        const std::string name = list + 5 * i;
        f[m + "name"] = name;
        f[m + "dev_id"] = std::to_string(searchByName(name.c_str()));
        // This lookup is asked with a colon after the name, while the searches for the device id
        // and the controller take the bare name.
        const I address = addressByName((name + ":").c_str());
        // Printed as unsigned so that an address with its top bit set agrees with the JSON number:
        // 0x80000000 becomes 2147483648, not a negative value.
        f[m + "address"] = std::to_string(static_cast<uint32_t>(address));
        f[m + "by_addr"] = std::to_string(searchByAddr(address));
        // The buffers are zeroed anew for each machine, so a call that writes nothing yields an
        // empty text instead of the previous machine's.
        char text[40] = {}, text2[40] = {};
        defaultController(i, text);
        f[m + "controller"] = text;
        controllerByName(name.c_str(), text2);
        f[m + "controller_by_name"] = text2;
        char c[40] = {}, d[40] = {};
        // The configuration is asked for by the top byte of the address. Going through uint32_t
        // keeps the shift from copying the sign bit: 0x81000000 gives 129, not -127.
        configData(static_cast<I>(static_cast<uint32_t>(address) >> 24), c, d);
        f[m + "device"] = d;
        I code = 0, no = 0;
        // The two outputs count only when the call returns 1; any other result becomes the plain
        // "0" that CommandFacts gives for a machine that is not usable.
        f[m + "code"] = deviceCode(i, &code, &no) == 1
                            ? "1/" + std::to_string(code) + "/" + std::to_string(no)
                            : "0";
        uint8_t ip[4] = {};
        I port = 0;
        f[m + "host"] =
            tcpip(address, ip, &port) == 1 ? Ip(ip) + ":" + std::to_string(port) : "none";
        char link[8] = {}, linkIp[16] = {};
        uint8_t b[4] = {};
        // The four bytes come from separate output parameters, the last one after the address
        // text. Ip joins them merely as a compact notation, matching the "bytes" array of the JSON
        // document.
        f[m + "link"] = kavrel(address, link, &b[0], &b[1], &b[2], linkIp, &b[3]) == 1
                            ? std::string(link, TextLen(link, 8)) + "|" + linkIp + "|" + Ip(b)
                            : "none";
        f[m + "cache"] = std::to_string(cacheEnable(i)) + "/" + Slash(cacheCount(i), cacheUnit(i));
        // ZAV_NO_TIMEOUT is a marker and not a duration, so it is told as "none", the word
        // CommandFacts uses for a JSON null.
        const I x = exclusive(i), y = confirm(i);
        f[m + "timeouts"] = (x == ZAV_NO_TIMEOUT ? "none" : std::to_string(x)) + "/" +
                            (y == ZAV_NO_TIMEOUT ? "none" : std::to_string(y));
        for (uint16_t k = 0; k < 4; ++k) {
            char file[260] = {};
            chgFile(i, k, file);
            f[m + "chg" + std::to_string(k)] = file;
        }
        // These 40 bytes set the limit that CommandFacts repeats when it derives the same fact.
        char block[40] = {};
        f[m + "background"] = background(i, block) == 1 ? std::string(block) : "none";
        PcDirectData pc = {};
        f[m + "pc"] = pcData(i, &pc) == 1
                          ? std::string(pc.Preference) + "|" + std::to_string(pc.TimeOut) + "|" +
                                std::to_string(pc.SubCheck)
                          : "0";
        // Preset values show whether the call wrote its outputs. A nonzero result with the port
        // still at -9 is told as "1|untouched", which keeps success without data apart from both
        // failure and a real address.
        uint8_t cip[4] = {9, 9, 9, 9};
        I cport = -9;
        const I got =
            configTcpip(static_cast<I>(static_cast<uint32_t>(address) >> 24), cip, &cport);
        f[m + "config_tcpip"] =
            got == 0 ? "0"
                     : (cport == -9 ? "1|untouched" : "1|" + Ip(cip) + ":" + std::to_string(cport));
        f[m + "added"] = std::to_string(isAdd(address));
        f[m + "changed"] = std::to_string(isChange(address));
    }
    f["sys.year"] = std::to_string(year());
    f["sys.peek"] = std::to_string(peek());
    f["sys.remote"] = std::to_string(remote());
    f["sys.connecting"] = std::to_string(connecting());
    f["sys.pc_direct"] = std::to_string(pcDirect());
    f["sys.log_type"] = std::to_string(logType());
    // Room for 260 characters and the closing zero.
    char dir[261] = {};
    logDir(dir);
    f["sys.log_dir"] = dir;
    return Encode(f);
}

inline std::string Addr(const JValue &host)
{
    return host["address"].S + ":" + std::to_string(host["port"].N);
}

// The same facts, as the command's JSON document states them.
inline Facts CommandFacts(const JValue &doc)
{
    Facts f;
    // Looking up an absent key throws, so a document without an expected field ends the comparison
    // with an error instead of showing up as a difference. The references point into `doc`.
    const JValue &machines = doc["machines"];
    const JValue &hosts = doc["hosts"];
    f["count"] = std::to_string(machines.A.size());
    for (size_t i = 0; i < machines.A.size(); ++i) {
        const JValue &j = machines[i];
        const std::string m = "m" + std::to_string(i) + ".";
        f[m + "name"] = j["name"].S;
        f[m + "dev_id"] = std::to_string(j["dev_id"].N);
        f[m + "address"] = std::to_string(j["address"].N);
        // Device number 0 stands for a machine that a search by address does not find, which the
        // library answers with -1.
        f[m + "by_addr"] = j["device_no"].N != 0 ? std::to_string(j["dev_id"].N) : "-1";
        f[m + "controller"] = j["controller"].S;
        // The document has one controller field, so both library lookups, by index and by name,
        // are held against the same text.
        f[m + "controller_by_name"] = j["controller"].S;
        f[m + "device"] = j["device"].S;
        const bool link = j["kind"].S == "link";
        // A link always has 0 as its device number in this fact, whatever the document says. With
        // device code 5 and device_no 3, a link gives "1/5/0" and any other usable machine
        // "1/5/3".
        f[m + "code"] = j["usable"].B ? "1/" + std::to_string(j["device_code"].N) + "/" +
                                            std::to_string(link ? 0 : j["device_no"].N)
                                      : "0";
        f[m + "host"] = j["host"].IsNull() ? "none" : Addr(j["host"]);
        if (j["link"].IsNull()) {
            f[m + "link"] = "none";
        } else {
            const JValue &l = j["link"];
            // Each number is narrowed to one byte, the width in which the library hands them out.
            const uint8_t b[4] = {
                static_cast<uint8_t>(l["bytes"][0].N), static_cast<uint8_t>(l["bytes"][1].N),
                static_cast<uint8_t>(l["bytes"][2].N), static_cast<uint8_t>(l["bytes"][3].N)};
            f[m + "link"] = l["name"].S + "|" + l["address"].S + "|" + Ip(b);
        }
        const JValue &c = j["cache"];
        f[m + "cache"] =
            std::to_string(c["enable"].N) + "/" +
            Slash(static_cast<int>(c["count"].N), static_cast<int>(c["cancel_unit"].N));
        const JValue &x = j["exclusive_timeout"], &y = j["comm_confirm_timeout"];
        f[m + "timeouts"] = (x.IsNull() ? "none" : std::to_string(x.N)) + "/" +
                            (y.IsNull() ? "none" : std::to_string(y.N));
        for (size_t k = 0; k < 4; ++k)
            f[m + "chg" + std::to_string(k)] = j["change_files"][k].S;
        // The background file is the fourth change file, but only if it fits the 40-byte block
        // with its zero: 39 characters are told in full, while 40 characters or an empty name give
        // "none".
        const std::string bg = j["change_files"][3].S;
        f[m + "background"] = !bg.empty() && bg.size() < 40 ? bg : "none";
        const JValue &pc = j["pc_direct"];
        f[m + "pc"] = pc.IsNull() ? "0"
                                  : pc["preference"].S + "|" + std::to_string(pc["timeout"].N) +
                                        "|" + std::to_string(pc["sub_check"].N);
        // zavGetConfigTCPIPData reads the Device text and looks the host up by name.
        std::string config = "0";
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        if (j["device"].S.rfind("TCP", 0) == 0) {
            // Stays so when no host bears the name: the library then reports success and leaves
            // its outputs alone.
            config = "1|untouched";
            for (const JValue &h : hosts.A) {
                if (h["name"].S == j["device"].S) {
                    // The number here is the host's "param", whereas the "host" fact above uses
                    // "port" through Addr. The first host of that name decides.
                    config = "1|" + h["address"].S + ":" + std::to_string(h["param"].N);
                    break;
                }
            }
        }
        f[m + "config_tcpip"] = config;
        // The document has no counterpart to these two, so the library is expected to answer 0 for
        // every machine.
        f[m + "added"] = "0";
        f[m + "changed"] = "0";
    }
    const JValue &s = doc["system"];
    f["sys.year"] = s["year_format_1900"].B ? "1" : "0";
    f["sys.peek"] = s["peek_wm"].B ? "1" : "0";
    f["sys.remote"] = s["remote_mode"].B ? "1" : "0";
    f["sys.connecting"] = std::to_string(s["connecting_timeout"].N);
    f["sys.pc_direct"] = s["pc_direct"].B ? "1" : "0";
    f["sys.log_type"] = std::to_string(s["log_type"].N);
    f["sys.log_dir"] = s["log_dir"].S;
    return f;
}

// Every fact on which the two differ, one text each.
inline std::vector<std::string> Differences(const Facts &library, const Facts &command)
{
    // The texts follow the order of the keys as strings, so the facts of m10 come before those of
    // m2.
    std::vector<std::string> out;
    for (const auto &[k, v] : library) {
        const auto it = command.find(k);
        if (it == command.end())
            out.push_back("the command says nothing of " + k + " (library: " + v + ")");
        else if (it->second != v)
            out.push_back(k + ": the command says \"" + it->second + "\", the library \"" + v +
                          "\"");
    }
    // Only keys the library lacks are left to report here; differing values were already told in
    // the first loop and are not repeated.
    for (const auto &[k, v] : command) {
        if (library.count(k) == 0)
            out.push_back("the library says nothing of " + k + " (command: " + v + ")");
    }
    return out;
}
