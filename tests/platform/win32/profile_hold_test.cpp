// The Win32 layer's profile cache (the portable reader, the default build): one look
// at the file per hold, every read of a hold from one state of the file, other threads
// reading on meanwhile, and a file rewritten within the timestamp granularity with its
// size and last write time kept read afresh.
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <thread>

#include "platform/profile.h"
#include "platform/zw.h"

namespace
{

class Win32ProfileHold : public ::testing::Test
{
  protected:
    void SetUp() override
    {
#ifdef ZAVCFG_WIN32_NATIVE_PROFILE
        GTEST_SKIP() << "the platform's own profile functions have no holds";
#endif
        char temp[MAX_PATH] = {};
        ASSERT_GT(GetTempPathA(sizeof temp, temp), 0u);
        File = std::string(temp) + "zavcfg-hold-" + std::to_string(GetCurrentProcessId()) + ".ini";
        Write("[S]\r\nK=one\r\n");
    }
    void TearDown() override
    {
        DeleteFileA(File.c_str());
    }

    // Rewrites the file in place (same file index), as an editor that saves over it.
    void Write(const std::string &text)
    {
        const HANDLE h = CreateFileA(File.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                     OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
        ASSERT_TRUE(SetEndOfFile(h));
        CloseHandle(h);
    }
    FILETIME LastWrite()
    {
        WIN32_FILE_ATTRIBUTE_DATA a = {};
        EXPECT_TRUE(GetFileAttributesExA(File.c_str(), GetFileExInfoStandard, &a));
        return a.ftLastWriteTime;
    }
    void SetLastWrite(const FILETIME &t)
    {
        const HANDLE h = CreateFileA(File.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &t));
        CloseHandle(h);
    }
    std::string Read()
    {
        char buf[32];
        ZwProfileGetString("S", "K", "none", buf, sizeof buf, File.c_str());
        return buf;
    }

    std::string File;
};

TEST_F(Win32ProfileHold, AHoldReadsOneStateOfTheFileAndOtherThreadsReadOn)
{
    EXPECT_EQ(Read(), "one");
    {
        ZwProfileHoldGuard hold;
        EXPECT_EQ(Read(), "one");
        Write("[S]\r\nK=three\r\n");
        EXPECT_EQ(Read(), "one"); // looked at once, at the first read of the hold
        std::string seen;
        std::thread reader([&] { seen = Read(); });
        reader.join(); // would never return if its read waited for this thread's hold
        EXPECT_EQ(seen, "three");
        EXPECT_EQ(Read(), "one");
    }
    EXPECT_EQ(Read(), "three"); // the next read outside the hold looks again
    ASSERT_TRUE(DeleteFileA(File.c_str()));
    EXPECT_EQ(Read(), "none");
}

// Rewritten with the same size and its last write time set back to the one the cache
// saw, a file just read is read afresh: that time is within the granularity of the
// read, so the stamp cannot tell.  (The volume, the file index and the size are the
// same; this is what the racily clean rule is for.)
TEST_F(Win32ProfileHold, AFileRewrittenWithinTheGranularityIsReadAfresh)
{
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        const std::string value = round % 2 == 0 ? "aaa" : "bbb";
        const std::string next = round % 2 == 0 ? "bbb" : "aaa";
        Write("[S]\r\nK=" + value + "\r\n");
        EXPECT_EQ(Read(), value);
        const FILETIME seen = LastWrite();
        Write("[S]\r\nK=" + next + "\r\n");
        SetLastWrite(seen);
        EXPECT_EQ(Read(), next);
    }
}

// An old file, once read, is trusted: a change of its size or its time shows.
TEST_F(Win32ProfileHold, AnOldFileChangedInSizeOrTimeIsReadAgain)
{
    SYSTEMTIME st = {2020, 1, 3, 1, 12, 0, 0, 0};
    FILETIME old = {};
    ASSERT_TRUE(SystemTimeToFileTime(&st, &old));
    SetLastWrite(old);
    EXPECT_EQ(Read(), "one");
    Write("[S]\r\nK=size\r\n"); // another size, the old time set back
    SetLastWrite(old);
    EXPECT_EQ(Read(), "size");
    Write("[S]\r\nK=time\r\n"); // the same size, another time
    ++old.dwLowDateTime;
    SetLastWrite(old);
    EXPECT_EQ(Read(), "time");
}

} // namespace
