// ZwMapPeek on POSIX: a look at a named region that copies it while some process
// holds it, and neither creates it nor holds it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/zw.h"

namespace
{

// Size of every region created here; a look asking for one byte more has to be refused.
constexpr uint32_t kSize = 300180;

// The process id keeps parallel runs apart, and `what` keeps the tests of one run apart.
std::string UniqueName(const std::string &what)
{
    return "/zavcfg-peek-test/" + std::to_string(getpid()) + "/" + what + "/MapFileCfg";
}

// True when creating the region finds none to join and its first byte is zero, so no earlier
// content shows through. The region is released again before returning.
bool CreatesAfresh(const std::string &name)
{
    uint32_t flags = 0;
    void *view = ZwMapCreate(name.c_str(), kSize, 0, &flags);
    const bool fresh = view != nullptr && (flags & ZW_MAP_EXISTED) == 0 &&
                       static_cast<unsigned char *>(view)[0] == 0;
    ZwMapRelease(view);
    return fresh;
}

TEST(MapPeek, CopiesAHeldRegionAndHoldsNothing)
{
    const std::string name = UniqueName("held");
    // One byte larger than the region and filled with 0xEE, so a copy that runs too far changes
    // the last byte and is noticed.
    std::vector<unsigned char> buf(kSize + 1, 0xEE);
    EXPECT_EQ(ZwMapPeek(name.c_str(), buf.data(), 12), 0) << "no region yet";

    uint32_t flags = 0;
    auto *view = static_cast<unsigned char *>(ZwMapCreate(name.c_str(), kSize, 0, &flags));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(flags & ZW_MAP_EXISTED, 0u) << "the look created nothing";
    // Marks at both ends show that the copy covers the whole region.
    view[0] = 7;
    view[kSize - 1] = 9;
    EXPECT_EQ(ZwMapPeek(name.c_str(), buf.data(), kSize), 1);
    EXPECT_EQ(buf[0], 7);
    EXPECT_EQ(buf[kSize - 1], 9);
    EXPECT_EQ(buf[kSize], 0xEE) << "nothing past the size asked";
    EXPECT_EQ(ZwMapPeek(name.c_str(), buf.data(), kSize + 1), 0) << "larger than the region";

    ZwMapRelease(view);
    EXPECT_EQ(ZwMapPeek(name.c_str(), buf.data(), 12), 0) << "gone with its last holder";
    EXPECT_TRUE(CreatesAfresh(name));
}

TEST(MapPeek, FindsLongNamesWhereZwMapCreatePutsThem)
{
    // Escaped, this name is far longer than one piece of the region's path.
    const std::string name = UniqueName(std::string(120, '.') + "/" + std::string(60, 'x'));
    void *view = ZwMapCreate(name.c_str(), kSize, 0, nullptr);
    ASSERT_NE(view, nullptr);
    static_cast<unsigned char *>(view)[4] = 42;
    unsigned char header[12] = {};
    EXPECT_EQ(ZwMapPeek(name.c_str(), header, sizeof header), 1);
    EXPECT_EQ(header[4], 42);
    ZwMapRelease(view);
    EXPECT_EQ(ZwMapPeek(name.c_str(), header, sizeof header), 0);
}

TEST(MapPeek, AKilledHolderHoldsNothing)
{
    // Made before the fork, so parent and child use the same name although their process ids
    // differ.
    const std::string name = UniqueName("killed");
    // The child sends one byte once it holds the region. The parent's read waits for it, so the
    // first look cannot come too early.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        void *view = ZwMapCreate(name.c_str(), kSize, 0, nullptr);
        const char c = view != nullptr ? 1 : 0;
        // _exit ends the child without returning into the test framework, which would otherwise
        // run on in two processes.
        if (write(ready[1], &c, 1) != 1)
            _exit(2);
        pause();
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 1);
    unsigned char header[12] = {};
    EXPECT_EQ(ZwMapPeek(name.c_str(), header, sizeof header), 1);
    // SIGKILL cannot be caught, so the child has no chance to release the region itself.
    kill(pid, SIGKILL);
    int status = 0;
    // Waiting makes sure the child is really gone; a look right after the signal could still find
    // it holding the region.
    waitpid(pid, &status, 0);
    close(ready[0]);
    close(ready[1]);
    // Its file is left behind, but nobody holds the region.
    EXPECT_EQ(ZwMapPeek(name.c_str(), header, sizeof header), 0);
    EXPECT_TRUE(CreatesAfresh(name));
}

TEST(MapPeek, RefusesWhatItCannotLookAt)
{
    // One case each for a null name, an empty name, a null buffer and a size of zero.
    unsigned char header[12] = {};
    EXPECT_EQ(ZwMapPeek(nullptr, header, sizeof header), 0);
    EXPECT_EQ(ZwMapPeek("", header, sizeof header), 0);
    EXPECT_EQ(ZwMapPeek(UniqueName("x").c_str(), nullptr, sizeof header), 0);
    EXPECT_EQ(ZwMapPeek(UniqueName("x").c_str(), header, 0), 0);
}

} // namespace
