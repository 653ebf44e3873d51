// The second place of the profile: the installation's configuration directory, found
// from the directory the library (or the program) is installed in.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/posix/posix.h"

namespace
{

struct SystemDirCase {
    const char *ModuleDir;
    const char *Relative;
    const char *Expected; // nullptr: refused
};

TEST(PosixSystemDir, FollowsTheInstalledPrefix)
{
    const SystemDirCase cases[] = {
        {"/opt/zav/lib/", "../etc", "/opt/zav/etc"},
        {"/opt/zav/lib", "../etc", "/opt/zav/etc"},
        {"/home/u/z/lib/x86_64-linux-gnu/", "../../etc", "/home/u/z/etc"},
        {"/opt/zav/bin/", "../etc", "/opt/zav/etc"},
        {"/opt//zav/./lib/", "./../etc/.", "/opt/zav/etc"},
        {"/tmp/root/usr/lib/", "../etc", "/tmp/root/usr/etc"}, // a staged /usr is no /usr
        {"/usr/local/lib/", "../etc", "/usr/local/etc"},
        // The /usr prefix keeps its configuration in /etc.
        {"/usr/lib/", "../etc", "/etc"},
        {"/usr/lib/x86_64-linux-gnu/", "../../etc", "/etc"},
        {"/usr/bin/", "../etc", "/etc"},
        // ".." never climbs above the root.
        {"/lib/", "../etc", "/etc"},
        {"/", "../../etc", "/etc"},
        {"/opt/zav/lib/", "../../../..", "/"},
        // An absolute directory stands as it is.
        {"/opt/zav/lib/", "/etc/zav", "/etc/zav"},
        // No absolute module directory: no answer.
        {"lib/", "../etc", nullptr},
        {"", "../etc", nullptr},
    };
    for (const SystemDirCase &c : cases) {
        SCOPED_TRACE(std::string(c.ModuleDir) + " + " + c.Relative);
        char out[256] = "unchanged";
        const bool ok = ZwPosixSystemDir(c.ModuleDir, c.Relative, out, sizeof out);
        ASSERT_EQ(ok, c.Expected != nullptr);
        if (ok) {
            EXPECT_STREQ(out, c.Expected);
        }
    }
}

TEST(PosixSystemDir, RefusesWhatDoesNotFit)
{
    // "/opt/zav/etc" is 12 characters: it fits in 13 bytes, not in 12.
    char out[64];
    std::memset(out, 'x', sizeof out);
    EXPECT_TRUE(ZwPosixSystemDir("/opt/zav/lib/", "../etc", out, 13));
    EXPECT_STREQ(out, "/opt/zav/etc");
    std::memset(out, 'x', sizeof out);
    EXPECT_FALSE(ZwPosixSystemDir("/opt/zav/lib/", "../etc", out, 12));
    for (size_t i = 12; i < sizeof out; ++i)
        ASSERT_EQ(out[i], 'x') << "written beyond the buffer at " << i;
    // A directory longer than the buffer is refused, never cut.
    const std::string deep = "/" + std::string(300, 'd') + "/lib/";
    char small[16];
    EXPECT_FALSE(ZwPosixSystemDir(deep.c_str(), "../../../etc", small, sizeof small));
    EXPECT_FALSE(ZwPosixSystemDir("/opt/zav/lib/", "../etc", out, 0));
    // The root needs two bytes, "/" and its terminator.
    char tiny[3] = {'x', 'x', 'x'};
    EXPECT_FALSE(ZwPosixSystemDir("/", "..", tiny, 1));
    EXPECT_EQ(tiny[1], 'x');
    EXPECT_TRUE(ZwPosixSystemDir("/", "..", tiny, 2));
    EXPECT_STREQ(tiny, "/");
    EXPECT_EQ(tiny[2], 'x');
}

} // namespace
