// Unit tests of the profile reader's containers (profile_buf.h): growth, moves, and
// the sticky failure that stands for an out-of-memory growth.  A growth past the
// bound fails as one without memory does, without asking the allocator for it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "platform/profile.h"
#include "platform/profile_buf.h"
#include "platform/profile_string.h"

namespace
{

TEST(ProfileBuffer, GrowsByAppendAndPushAndKeepsEveryByte)
{
    ProfileBuffer b;
    EXPECT_TRUE(b.empty());
    std::string want;
    for (int i = 0; i < 3000; ++i) {
        const char c = static_cast<char>(i * 7); // NUL bytes among them
        ASSERT_TRUE(b.push_back(c));
        want += c;
        if (i % 100 == 0) {
            ASSERT_TRUE(b.Append("x\0y", 3));
            want.append("x\0y", 3);
        }
    }
    EXPECT_FALSE(b.Failed());
    EXPECT_EQ(ProfileString(b), want);
    EXPECT_GE(b.capacity(), b.size());
    // Resize cuts, and from empty takes exactly what it is asked for.
    ASSERT_TRUE(b.Resize(5));
    EXPECT_EQ(ProfileString(b), want.substr(0, 5));
    ProfileBuffer exact;
    ASSERT_TRUE(exact.Resize(48722));
    EXPECT_EQ(exact.capacity(), 48722u);
    exact.ShrinkToFit();
    ASSERT_TRUE(exact.Resize(0));
    exact.ShrinkToFit();
    EXPECT_EQ(exact.capacity(), 0u);
}

TEST(ProfileBuffer, ComparesBytesWithBuffersAndCStrings)
{
    ProfileBuffer a = ProfileBufferOf("abc");
    ProfileBuffer b = ProfileBufferOf(std::string("abc\0", 4));
    EXPECT_FALSE(a == b);
    ASSERT_TRUE(b.Resize(3));
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a == "abc");
    EXPECT_TRUE(a != "ab");
    EXPECT_TRUE(a != "abcd");
    const ProfileBuffer none;
    EXPECT_TRUE(none == "");
    EXPECT_TRUE(none == ProfileBuffer());
    EXPECT_FALSE(none == a);
}

TEST(ProfileBuffer, MovesLeaveTheSourceEmpty)
{
    ProfileBuffer a = ProfileBufferOf("text");
    a.Fail();
    ProfileBuffer b(std::move(a));
    EXPECT_EQ(ProfileString(b), "text");
    EXPECT_TRUE(b.Failed()); // the failure moves with the contents
    // What a move leaves: an empty buffer that has not failed.
    // NOLINTBEGIN(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
    EXPECT_TRUE(a.empty());
    EXPECT_FALSE(a.Failed());
    // NOLINTEND(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
    ProfileBuffer c = ProfileBufferOf("other");
    c = std::move(b);
    EXPECT_EQ(ProfileString(c), "text");
    c = ProfileBuffer();
    EXPECT_TRUE(c.empty());
    EXPECT_FALSE(c.Failed());
}

// A growth that cannot be had leaves the contents as they were and stores nothing;
// every later growth is refused too, and the buffer says Failed() until it is cleared
// or assigned afresh, whatever is added meanwhile in the room it has.
TEST(ProfileBuffer, AFailedGrowthIsStickyAndStoresNothing)
{
    struct Case {
        const char *What;
        bool (*Grow)(ProfileBuffer &);
    };
    const Case cases[] = {
        {"reserve", [](ProfileBuffer &b) { return b.reserve(PROFILE_BUF_MAX_BYTES + 1); }},
        {"resize", [](ProfileBuffer &b) { return b.Resize(PROFILE_BUF_MAX_BYTES + 1); }},
        {"append",
         [](ProfileBuffer &b) {
             // More than fits beside what it holds (never read: the size is refused).
             static volatile size_t more = PROFILE_BUF_MAX_BYTES - 3;
             return b.Append("s", more);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        ProfileBuffer b = ProfileBufferOf("kept");
        EXPECT_FALSE(c.Grow(b));
        EXPECT_TRUE(b.Failed());
        EXPECT_EQ(ProfileString(b), "kept");
        const size_t room = b.capacity() - b.size();
        for (size_t i = 0; i < room; ++i)
            b.push_back('y');
        EXPECT_FALSE(b.push_back('y'));
        EXPECT_FALSE(b.Append("z", 1));
        EXPECT_FALSE(b.Resize(b.capacity() + 1));
        EXPECT_EQ(b.size(), b.capacity());
        EXPECT_EQ(ProfileString(b).substr(0, 4), "kept");
        EXPECT_TRUE(b.Failed());
        b.clear();
        EXPECT_FALSE(b.Failed());
        EXPECT_TRUE(b.push_back('n'));
        EXPECT_EQ(ProfileString(b), "n");
        b.Fail();
        EXPECT_TRUE(b.Assign("again"));
        EXPECT_FALSE(b.Failed());
    }
}

struct Row {
    uint32_t A, B;
};

TEST(ProfileArray, GrowsAssignsAndShrinks)
{
    ProfileArray<Row> a;
    for (uint32_t i = 0; i < 1000; ++i)
        ASSERT_TRUE(a.push_back(Row{i, 2 * i}));
    ASSERT_EQ(a.size(), 1000u);
    uint32_t i = 0;
    for (const Row &r : a) {
        EXPECT_EQ(r.A, i);
        EXPECT_EQ(r.B, 2 * i);
        ++i;
    }
    EXPECT_EQ(a.front().A, 0u);
    EXPECT_EQ(a.back().A, 999u);
    a.ShrinkToFit();
    EXPECT_EQ(a.capacity(), 1000u);
    EXPECT_EQ(a[500].B, 1000u);

    ProfileArray<uint32_t> slots;
    ASSERT_TRUE(slots.reserve(4));
    ASSERT_TRUE(slots.push_back(9));
    ASSERT_TRUE(slots.assign(64, 7)); // replaces the contents
    ASSERT_EQ(slots.size(), 64u);
    for (const uint32_t s : slots)
        EXPECT_EQ(s, 7u);
    ASSERT_TRUE(slots.assign(0, 0));
    EXPECT_TRUE(slots.empty());

    ProfileArray<Row> moved(std::move(a));
    EXPECT_EQ(moved.size(), 1000u);
    // NOLINTNEXTLINE(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
    EXPECT_TRUE(a.empty()); // what a move leaves
}

TEST(ProfileArray, AFailedGrowthIsStickyAndStoresNothing)
{
    ProfileArray<Row> a;
    ASSERT_TRUE(a.reserve(3));
    ASSERT_TRUE(a.push_back(Row{1, 1}));
    EXPECT_FALSE(a.reserve(ProfileArray<Row>::MAX_SIZE + 1));
    EXPECT_TRUE(a.Failed());
    EXPECT_EQ(a.capacity(), 3u);
    a.push_back(Row{2, 2}); // the room it has
    a.push_back(Row{2, 2});
    EXPECT_FALSE(a.push_back(Row{4, 4})); // no more
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0].A, 1u);
    EXPECT_TRUE(a.Failed());
    EXPECT_FALSE(a.reserve(2)); // nothing is granted to a failed array
    a.clear();
    EXPECT_FALSE(a.Failed());
    EXPECT_TRUE(a.push_back(Row{3, 3}));

    ProfileArray<uint32_t> slots;
    EXPECT_FALSE(slots.assign(ProfileArray<uint32_t>::MAX_SIZE + 1, 0));
    EXPECT_TRUE(slots.Failed());
    EXPECT_TRUE(slots.empty());
}

// A text that could not be had whole (out of memory while it was read or decoded)
// gives no profile: the parse says so and leaves the profile empty, readable by all.
TEST(ProfileParse, AFailedTextGivesAnEmptyProfileAndFalse)
{
    Profile p;
    ProfileParse(p, "[s]\nk=1\n");
    ProfileBuffer text = ProfileBufferOf("[t]\nj=2\n");
    text.Fail();
    EXPECT_FALSE(ProfileParse(p, std::move(text)));
    EXPECT_TRUE(p.Text.empty());
    EXPECT_TRUE(p.Sections.empty());
    EXPECT_TRUE(p.Keys.empty());
    EXPECT_EQ(ProfileFindSection(p, "t"), -1);
    EXPECT_EQ(ProfileGetInt(p, "s", "k", -1), -1);
    char buf[8];
    EXPECT_EQ(ProfileGetString(p, "t", "j", "d", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "d");
    // A text with a byte-order mark, failed before its decoding, likewise.
    ProfileBuffer wide = ProfileBufferOf(std::string("\xFF\xFE[\0s\0]\0", 8));
    wide.Fail();
    EXPECT_FALSE(ProfileParse(p, std::move(wide)));
    EXPECT_TRUE(p.Sections.empty());
    EXPECT_TRUE(ProfileParse(p, ProfileBufferOf("[s]\nk=3\n")));
    EXPECT_EQ(ProfileGetInt(p, "s", "k", -1), 3);
}

} // namespace
