// The POSIX profile cache under holds: the reads of one hold see the file as its first
// read found it; every read outside a hold, and the first read of every later hold,
// sees the file as it is at that moment.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/profile.h"
#include "platform/zw.h"

namespace
{

class PosixProfileHold : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        char dir[] = "/tmp/zavcfg-hold-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        Dir = dir;
        File = Dir + "/p.ini";
        Write("[S]\nK=one\n");
    }
    void TearDown() override
    {
        ZwSetProfileFile(nullptr);
        unlink(File.c_str());
        rmdir(Dir.c_str());
    }
    void Write(const char *text) { std::ofstream(File, std::ios::trunc) << text; }
    std::string Read()
    {
        char buf[32];
        ZwProfileGetString("S", "K", "none", buf, sizeof buf, File.c_str());
        return buf;
    }

    std::string Dir, File;
};

TEST_F(PosixProfileHold, AHoldReadsOneStateOfTheFile)
{
    EXPECT_EQ(Read(), "one");
    {
        ProfileHoldGuard hold;
        EXPECT_EQ(Read(), "one");
        Write("[S]\nK=three\n");
        EXPECT_EQ(Read(), "one"); // checked at the first read of the hold only
        unlink(File.c_str());
        EXPECT_EQ(Read(), "one");
    }
    EXPECT_EQ(Read(), "none"); // the next read outside the hold looks again
    Write("[S]\nK=three\n");
    EXPECT_EQ(Read(), "three");
    {
        ProfileHoldGuard hold;
        EXPECT_EQ(Read(), "three");
    }
    Write("[S]\nK=four\n"); // another size: a rewrite within one clock tick shows
    {
        ProfileHoldGuard hold; // a new hold looks again at its first read
        EXPECT_EQ(Read(), "four");
    }
}

TEST_F(PosixProfileHold, ADifferentFileInAHoldIsLookedAt)
{
    const std::string other = Dir + "/q.ini";
    std::ofstream(other) << "[S]\nK=other\n";
    ProfileHoldGuard hold;
    EXPECT_EQ(Read(), "one");
    char buf[32];
    ZwProfileGetString("S", "K", "none", buf, sizeof buf, other.c_str());
    EXPECT_STREQ(buf, "other");
    EXPECT_EQ(Read(), "one");
    // A tool's file set in the middle of a hold is read at the next read.
    ZwSetProfileFile(other.c_str());
    EXPECT_EQ(Read(), "other");
    unlink(other.c_str());
}

TEST_F(PosixProfileHold, ReadsOfOtherThreadsWaitForTheHold)
{
    std::string seen;
    std::atomic<bool> done{false};
    std::thread reader;
    {
        ProfileHoldGuard hold;
        EXPECT_EQ(Read(), "one");
        reader = std::thread([&] {
            seen = Read();
            done = true;
        });
        Write("[S]\nK=later\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(done.load());
    }
    reader.join();
    EXPECT_EQ(seen, "later");
}

} // namespace
