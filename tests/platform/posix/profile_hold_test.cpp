// The POSIX profile cache under holds: the reads of one hold see the file as its first
// read found it; every read outside a hold, and the first read of every later hold,
// sees the file as it is at that moment.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/profile.h"
#include "platform/zw.h"

#include "open_files.h"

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

// A tool's file that cannot be taken is refused, and the reads go back to the file they
// name, not to the tool's file set before.
TEST_F(PosixProfileHold, AToolFileThatCannotBeTakenIsRefused)
{
    const std::string other = Dir + "/q.ini";
    std::ofstream(other) << "[S]\nK=other\n";
    ASSERT_EQ(ZwSetProfileFile(other.c_str()), 1);
    EXPECT_EQ(Read(), "other");
    const std::string tooLong(PATH_MAX + 10, 'x');
    EXPECT_EQ(ZwSetProfileFile(tooLong.c_str()), 0);
    EXPECT_EQ(Read(), "one");
    ASSERT_EQ(ZwSetProfileFile(other.c_str()), 1);
    EXPECT_EQ(ZwSetProfileFile(nullptr), 1);
    EXPECT_EQ(Read(), "one");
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

// Starts 100 threads running `body` one after the other and cancels each a moment
// later: each must end as cancelled.
void CancelThreads(void *(*body)(void *), void *arg)
{
    for (int i = 0; i < 100; ++i) {
        pthread_t t;
        ASSERT_EQ(pthread_create(&t, nullptr, body, arg), 0);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        ASSERT_EQ(pthread_cancel(t), 0);
        void *result = nullptr;
        ASSERT_EQ(pthread_join(t, &result), 0);
        EXPECT_EQ(result, PTHREAD_CANCELED);
    }
}

} // namespace

// A thread cancelled while it reads ends at its next cancellation point outside the
// read: the process goes on, and no reader's slot or file is left behind (more
// cancelled readers than there are slots, then a read that must still answer).  The
// file is new, so every look reads it again (open and read, cancellation points).
TEST_F(PosixProfileHold, AReaderThreadCanBeCancelled)
{
    CancelThreads(ReadUntilCancelled, &File);
    EXPECT_EQ(Read(), "one");
}

namespace
{

void WriteFile(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::trunc) << text;
}

} // namespace

// The tool's file is set and set back while other threads read: every read finds one
// of the two files whole, never a path made of both (the two paths differ in length
// and in every byte of their names, so a torn copy names no file), and the two values
// of one hold come from one file.
TEST_F(PosixProfileHold, TheToolsFileSetWhileOtherThreadsRead)
{
    const std::string first = Dir + "/first.ini";
    const std::string second = Dir + "/the-second-profile-of-this-test.ini";
    WriteFile(first, "[S]\nK=first\nL=first\n");
    WriteFile(second, "[S]\nK=second\nL=second\n");
    ZwSetProfileFile(first.c_str());
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::atomic<long> reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) {
                char k[32], l[32];
                ProfileHoldGuard hold;
                ZwProfileGetString("S", "K", "none", k, sizeof k, "zavcfg.ini");
                ZwProfileGetString("S", "L", "none", l, sizeof l, "zavcfg.ini");
                const std::string a = k, b = l;
                if ((a != "first" && a != "second") || a != b)
                    wrong.fetch_add(1);
                reads.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    for (int i = 0; i < 20000; ++i)
        ZwSetProfileFile((i & 1) != 0 ? first.c_str() : second.c_str());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (reads.load() < 1000 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop = true;
    for (std::thread &t : readers)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GE(reads.load(), 1000);
    // Cleared: the bare name goes where the library finds it again, not to a tool's file.
    ZwSetProfileFile(nullptr);
    char buf[32];
    ZwProfileGetString("S", "K", "none", buf, sizeof buf, "zavcfg.ini");
    EXPECT_STRNE(buf, "first");
    EXPECT_STRNE(buf, "second");
    unlink(first.c_str());
    unlink(second.c_str());
}

namespace
{

// Reads the profile in holds until cancelled: a look, then reads the hold answers.
void *HoldUntilCancelled(void *arg)
{
    const auto *file = static_cast<const std::string *>(arg);
    for (;;) {
        ZwProfileHold();
        char buf[32];
        ZwProfileGetString("S", "K", "none", buf, sizeof buf, file->c_str());
        ZwProfileGetString("S", "L", "none", buf, sizeof buf, file->c_str());
        ZwProfileRelease();
        pthread_testcancel();
    }
    return nullptr;
}

} // namespace

// Threads cancelled while they read in holds leave no slot and no open file behind:
// more of them than there are slots, then a read that must still answer, and as many
// open files as before.
TEST_F(PosixProfileHold, ThreadsCancelledInHoldsLeaveNothingBehind)
{
    const int before = OpenFiles();
    CancelThreads(HoldUntilCancelled, &File);
    EXPECT_EQ(Read(), "one");
    EXPECT_EQ(OpenFiles(), before);
}
