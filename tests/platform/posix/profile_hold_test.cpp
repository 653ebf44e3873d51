// The POSIX profile cache under holds: the reads of one hold see the file as its first
// read found it; every read outside a hold, and the first read of every later hold,
// sees the file as it is at that moment.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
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

TEST_F(PosixProfileHold, OtherThreadsReadTheFileAsItIsWhileAHoldKeepsItsState)
{
    ProfileHoldGuard hold;
    EXPECT_EQ(Read(), "one");
    Write("[S]\nK=later\n");
    std::string seen;
    std::thread reader([&] { seen = Read(); });
    reader.join(); // would never return if its read waited for this thread's hold
    EXPECT_EQ(seen, "later");
    EXPECT_EQ(Read(), "one");
}

// A file rewritten in place with its size and modification time kept (as "cp -p" and
// tar do) has a new status change time, and only that tells the cache to read it.
TEST_F(PosixProfileHold, ARewriteKeepingInodeSizeAndModificationTimeIsRead)
{
    const struct timespec old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, File.c_str(), old, 0), 0);
    // Until the change time is older than the timestamp granularity, the cache reads
    // the file at every look anyway ("racily clean"): wait for that to pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Read(), "one");
    struct stat before = {};
    ASSERT_EQ(stat(File.c_str(), &before), 0);
    Write("[S]\nK=two\n");
    ASSERT_EQ(utimensat(AT_FDCWD, File.c_str(), old, 0), 0);
    struct stat after = {};
    ASSERT_EQ(stat(File.c_str(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(Read(), "two");
}

// Rewritten with the same size and its times set back to the ones the cache saw, a
// file just read is read afresh: its times are within the granularity of that read.
TEST_F(PosixProfileHold, AFileRewrittenWithinTheGranularityIsReadAfresh)
{
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const std::string value = round % 2 == 0 ? "aaa" : "bbb";
        const std::string next = round % 2 == 0 ? "bbb" : "aaa";
        Write(("[S]\nK=" + value + "\n").c_str());
        EXPECT_EQ(Read(), value);
        struct stat before = {};
        ASSERT_EQ(stat(File.c_str(), &before), 0);
        Write(("[S]\nK=" + next + "\n").c_str());
        const struct timespec back[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(utimensat(AT_FDCWD, File.c_str(), back, 0), 0);
        EXPECT_EQ(Read(), next);
    }
}

} // namespace

namespace
{

// Reads the profile until cancelled; the reads themselves are no place to stop.
void *ReadUntilCancelled(void *arg)
{
    const auto *file = static_cast<const std::string *>(arg);
    for (;;) {
        char buf[32];
        ZwProfileGetString("S", "K", "none", buf, sizeof buf, file->c_str());
        pthread_testcancel();
    }
    return nullptr;
}

} // namespace

// A thread cancelled while it reads ends at its next cancellation point outside the
// read: the process goes on, and no reader's slot or file is left behind (more
// cancelled readers than there are slots, then a read that must still answer).  The
// file is new, so every look reads it again (open and read, cancellation points).
TEST_F(PosixProfileHold, AReaderThreadCanBeCancelled)
{
    for (int i = 0; i < 100; ++i) {
        pthread_t t;
        ASSERT_EQ(pthread_create(&t, nullptr, ReadUntilCancelled, &File), 0);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        ASSERT_EQ(pthread_cancel(t), 0);
        void *result = nullptr;
        ASSERT_EQ(pthread_join(t, &result), 0);
        EXPECT_EQ(result, PTHREAD_CANCELED);
    }
    EXPECT_EQ(Read(), "one");
}
