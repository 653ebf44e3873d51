// The benchmark profiles: see profile_gen.h.
#include "profile_gen.h"

#include <cstdarg>
#include <cstdio>

namespace
{

const char *const CONTROLLERS[] = {"QTRA", "QTRB", "V2C", "WQ", "V3WQ", "V4WQ"};
// Serves as both modulus and loop bound over CONTROLLERS, so it must change together with the
// array.
constexpr int CONTROLLER_COUNT = 6;
const char *const LINK_TYPES[] = {"EA", "EB", "EC", "ED", "EE", "EF", "UA", "UB", "UC", "UD"};
constexpr int LINK_TYPE_COUNT = 10;

// Change-file sections and the file-name stem each gives a controller type.
struct ChgSection {
    const char *Name;
    const char *Stem;
};
// The first letter of each name also decides which controller gets NOCHANGE in MakeProfile, so
// renaming a section can change its entries.
const ChgSection CHG_SECTIONS[] = {{"CHGAPIVL", "apivl.dat"},
                                   {"NC Alarm Message", "alarm.msg"},
                                   {"PLC Message", "plc.msg"},
                                   {"BACK GROUND", "back.bmp"}};

// Declared apart from the definition because GCC rejects the attribute on a definition in this
// position; 2 and 3 are the positions of the format and its first argument.
void Line(std::string &out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

void Line(std::string &out, const char *fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // vsnprintf returns the untruncated length, so an overlong line is clamped to the 511
    // characters actually in buf. On an error nothing but the line end is appended.
    if (n > 0)
        out.append(buf,
                   static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
    out += "\r\n";
}

// Kind of machine m: eight kinds in turn, TCP and links twice as often as the others.
int KindOf(int m)
{
    return m % 8;
}

bool IsLink(int m)
{
    return KindOf(m) == 6 || KindOf(m) == 7;
}

const char *LinkTypeOf(int m)
{
    // Machine 6 gets UA and machine 14 gets EE; the link machines up to 39 cover all ten types.
    return LINK_TYPES[m % LINK_TYPE_COUNT];
}

} // namespace

int ProfileMachines(ProfileSize size)
{
    switch (size) {
    case ProfileSize::Small:
        return 8;
    case ProfileSize::Medium:
        return 64;
    case ProfileSize::Maximal:
        return 255;
    }
    // Reached only by a value outside the enumerators; MakeProfile would raise this 0 to one
    // machine.
    return 0;
}

const char *ProfileSizeName(ProfileSize size)
{
    switch (size) {
    case ProfileSize::Small:
        return "small";
    case ProfileSize::Medium:
        return "medium";
    case ProfileSize::Maximal:
        return "maximal";
    }
    return "";
}

const char *ProfileController(int m)
{
    return CONTROLLERS[m % CONTROLLER_COUNT];
}

// The TCP and MR names carry the machine number and must match the keys MakeProfile writes under
// [HOSTS].
std::string ProfileDevice(int m)
{
    char buf[40];
    switch (KindOf(m)) {
    case 0:
        std::snprintf(buf, sizeof buf, "ISA%d", 1 + m % 8);
        break;
    case 1:
        std::snprintf(buf, sizeof buf, "PCI%X", m % 16);
        break;
    case 2:
        std::snprintf(buf, sizeof buf, "PCCD");
        break;
    case 3:
        // Stays within COM1 to COM99: machine 3 gives COM4, machine 99 wraps to COM1.
        std::snprintf(buf, sizeof buf, "COM%d", 1 + m % 99);
        break;
    case 4:
    case 5:
        std::snprintf(buf, sizeof buf, "TCP%d", m);
        break;
    default:
        std::snprintf(buf, sizeof buf, "MR%s%d", LinkTypeOf(m), m);
        break;
    }
    return buf;
}

std::string MakeProfile(int machines, const std::string &logDir)
{
    if (machines < 1)
        machines = 1;
    if (machines > 255)
        machines = 255;
    std::string out;
    // Only a size estimate to limit reallocations; the string still grows if the text is longer.
    out.reserve(static_cast<size_t>(machines) * 330 + 4096);
    Line(out, "; zavcfg benchmark profile: %d machines", machines);
    out += "\r\n";

    for (int m = 1; m <= machines; ++m) {
        // Two hex digits, so machine 10 is Machine0a and 255 is Machineff.
        Line(out, "[Machine%02x]", m);
        Line(out, "Controller=%s", ProfileController(m));
        Line(out, "Device=%s", ProfileDevice(m).c_str());
        Line(out, "CacheEnable=%d", m % 2);
        // Count and cancel unit test the same remainder, keeping the pairs 128/16 and 256/20
        // together.
        Line(out, "CacheCount=%d", m % 3 == 0 ? 128 : 256);
        Line(out, "CacheCancelUnit=%d", m % 3 == 0 ? 16 : 20);
        Line(out, "ExclusiveTimeOut=%d", 600 + 10 * (m % 50));
        Line(out, "CommConfirmTimeOut=%d", 5 + m % 100);
        if (m % 4 == 1) { // PC-direct data on every fourth machine
            // Machines 1 and 9 get MEMORY, 5 and 13 get PROGRAM,MEMORY.
            Line(out, "PD_Preference=%s", m % 8 == 1 ? "MEMORY" : "PROGRAM,MEMORY");
            Line(out, "PD_Time_out=%d", 30 + m);
            Line(out, "PD_SubCheck=%d", m % 2);
        }
        out += "\r\n";
    }

    Line(out, "[HOSTS]");
    for (int n = 1; n <= machines; ++n)
        Line(out, "TCP%d=10.%d.%d.%d,%d", n, 1 + n / 100, n / 10, n, 8193 + n % 4);
    for (int m = 1; m <= machines; ++m) {
        if (IsLink(m))
            Line(out, "MR%s%d=%d,%d,%d,192.168.%d.%d,%d", LinkTypeOf(m), m, m % 4, 255 - m % 7,
                 2 + m % 3, 1 + m / 100, m, m % 3);
    }
    out += "\r\n";

    for (const ChgSection &sec : CHG_SECTIONS) {
        Line(out, "[%s]", sec.Name);
        for (int c = 0; c < CONTROLLER_COUNT; ++c) {
            // Picks one controller per section: 'C' is 67, so index 2 (V2C) gets NOCHANGE under
            // CHGAPIVL; the other sections hit indexes 1, 4 and 3.
            if ((c + sec.Name[0]) % 5 == 4)
                Line(out, "%s=NOCHANGE", CONTROLLERS[c]);
            else
                Line(out, "%s=%s_%s", CONTROLLERS[c], CONTROLLERS[c], sec.Stem);
        }
        out += "\r\n";
    }

    Line(out, "[System]");
    Line(out, "YearFormat=1900");
    Line(out, "EnablePeekWM=1");
    Line(out, "EnableRemoteMode=0");
    Line(out, "ConnectingTimeOut=8");
    Line(out, "PD_Enable=1");
    Line(out, "LogType=0");
    // Passed as an argument, so percent signs in the path stay literal; Line cuts a path beyond
    // 504 characters.
    Line(out, "LogDir=%s", logDir.c_str());
    out += "\r\n";
    Line(out, "[Locale]");
    Line(out, "Language=ENGLISH");
    return out;
}
