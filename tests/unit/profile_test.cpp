// Unit tests of the portable profile reader: the parse, the lookups and the two
// readers that stand in for the Windows profile functions.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/profile.h"
#include "platform/profile_cache.h"
#include "platform/profile_string.h"
#include "platform/profile_text.h"
#include "platform/zw.h"

using namespace std::string_literals;

namespace
{

Profile Parse(const std::string &text)
{
    Profile p;
    ProfileParse(p, text);
    return p;
}

std::string Field(const Profile &p, uint32_t off, uint32_t len)
{
    return ProfileField(p, off, len);
}

// --- ProfileGetString: lookups, blanks, quotes, comments, line ends ---

struct StringCase {
    const char *What;
    std::string Text;
    const char *Section;
    const char *Key;
    const char *Def;
    std::string Expect;
};

const StringCase kStringCases[] = {
    // names compare without ASCII case
    {"section and key case", "[Machine01]\nController=FS16\n", "MACHINE01", "controller", "d",
     "FS16"},
    {"file names in upper case", "[SYSTEM]\nREMOTEMODE=1\n", "System", "RemoteMode", "d", "1"},
    {"no folding beyond ASCII letters", "[s]\nk\xC4=v\n", "s", "k\xE4", "d", "d"},
    {"same prefix is no match", "[s]\nkey=1\n", "s", "ke", "d", "d"},
    {"longer name is no match", "[s]\nkey=1\n", "s", "keys", "d", "d"},
    {"section prefix is no match", "[Machine0]\nk=1\n[Machine01]\nk=2\n", "Machine01", "k", "d",
     "2"},
    // first key wins, first section is the only one read
    {"first of two keys", "[s]\nk=1\nK=2\n", "s", "k", "d", "1"},
    {"first key even when empty", "[s]\nk=\nk=2\n", "s", "k", "d", ""},
    {"first key without '=' hides a later one", "[s]\nk\nk=2\n", "s", "k", "d", "d"},
    {"duplicate section: first one", "[s]\na=1\n[S]\na=2\n", "s", "a", "d", "1"},
    {"duplicate section: later one never read", "[s]\na=1\n[S]\nb=3\n", "s", "b", "d", "d"},
    {"key of the next section not found", "[s]\na=1\n[t]\nb=2\n", "s", "b", "d", "d"},
    {"key in the right section", "[s]\nk=1\n[t]\nk=2\n", "t", "k", "d", "2"},
    // blanks
    {"blanks everywhere", "  [  s  ]  \n \t k \t = \t v  v \t \r\n", "s", "k", "d", "v  v"},
    {"blanks around the asked names", "[s]\nk=v\n", " s\t", "\tk ", "d", "v"},
    {"blanks inside names kept", "[NC Alarm Message]\nFS 16 = a b \n", "nc alarm message", "fs 16",
     "d", "a b"},
    {"Ctrl-Z is blank", "[s]\nk=v\x1A\n\x1A", "s", "k", "d", "v"},
    {"empty value is not the default", "[s]\nk=\n", "s", "k", "d", ""},
    {"blank value is empty", "[s]\nk= \t \n", "s", "k", "d", ""},
    {"missing key", "[s]\nk=1\n", "s", "x", "d", "d"},
    {"missing section", "[s]\nk=1\n", "x", "k", "d", "d"},
    {"empty file", "", "s", "k", "d", "d"},
    // '=' and keys without '='
    {"'=' inside the value", "[s]\nk=a=b\n", "s", "k", "d", "a=b"},
    {"key without '='", "[s]\nflag\n", "s", "flag", "d", "d"},
    {"empty key name finds a key without a name", "[s]\n=v\n", "s", "", "d", "v"},
    {"blank key name is empty", "[s]\n = v\n", "s", " ", "d", "v"},
    {"first key without a name", "[s]\n=a\n\t=b\n", "s", "", "d", "a"},
    // quotes: one matching pair of at least two characters is removed
    {"double quotes", "[s]\nk=\"a b\"\n", "s", "k", "d", "a b"},
    {"single quotes", "[s]\nk='a b'\n", "s", "k", "d", "a b"},
    {"blanks inside quotes kept", "[s]\nk= \" x \" \n", "s", "k", "d", " x "},
    {"empty double quotes", "[s]\nk=\"\"\n", "s", "k", "d", ""},
    {"empty single quotes", "[s]\nk=''\n", "s", "k", "d", ""},
    {"single quote character", "[s]\nk=\"\n", "s", "k", "d", "\""},
    {"single apostrophe", "[s]\nk='\n", "s", "k", "d", "'"},
    {"three quotes lose one pair", "[s]\nk=\"\"\"\n", "s", "k", "d", "\""},
    {"mixed quotes kept", "[s]\nk=\"a'\n", "s", "k", "d", "\"a'"},
    {"opening quote only", "[s]\nk=\"abc\n", "s", "k", "d", "\"abc"},
    {"closing quote only", "[s]\nk=abc\"\n", "s", "k", "d", "abc\""},
    {"only one pair removed", "[s]\nk=\"\"a\"\"\n", "s", "k", "d", "\"a\""},
    {"inner quotes kept", "[s]\nk=\"a\"b\"\n", "s", "k", "d", "a\"b"},
    {"quotes in names are names", "[s]\n\"k\"=v\n", "s", "k", "d", "d"},
    // comments
    {"comment line", "[s]\n;k=1\nk=2\n", "s", "k", "d", "2"},
    {"indented comment", "[s]\n \t;k=1\n", "s", "k", "d", "d"},
    {"';' after a value is text", "[s]\nk=1 ;note\n", "s", "k", "d", "1 ;note"},
    {"commented header does not end the section", "[s]\n;[t]\nk=1\n", "s", "k", "d", "1"},
    {"commented header is no section", "[s]\n;[t]\nk=1\n", "t", "k", "d", "d"},
    {"'#' is no comment", "[s]\n#k=1\n", "s", "#k", "d", "1"},
    // the Windows functions read a comment line as a key whose name begins with ';'
    {"comment line as a key", "[s]\n;k=1\nk=2\n", "s", ";k", "d", "1"},
    {"indented comment as a key", "[s]\n \t; j = 2 \n", "s", " ; j", "d", "2"},
    {"comment key in its section only", "[s]\n;k=1\n[t]\n;j=2\n", "s", ";j", "d", "d"},
    {"comment key of the first section only", "[s]\nx=0\n[S]\n;k=1\n", "s", ";k", "d", "d"},
    {"comment key without '='", "[s]\n;k\n", "s", ";k", "d", "d"},
    {"comment key of the last section", "[s]\n[t]\n;k='q'", "t", ";k", "d", "q"},
    // line ends
    {"CRLF", "[s]\r\nk=v\r\nj=w\r\n", "s", "j", "d", "w"},
    {"CRLF header", "[s]\r\n\r\nk=v\r\n", "s", "k", "d", "v"},
    {"LF", "[s]\nk=v\nj=w\n", "s", "j", "d", "w"},
    {"no final line end", "[s]\nk=v", "s", "k", "d", "v"},
    {"CR alone ends a line", "[s]\nk=a\rj=b\n", "s", "k", "d", "a"},
    {"line after a CR", "[s]\nk=a\rj=b\n", "s", "j", "d", "b"},
    {"header ended by CR", "[s]\rk=1\r[t]\rk=2", "t", "k", "d", "2"},
    {"CR CR LF", "[s]\r\r\nk=v\r\r\n", "s", "k", "d", "v"},
    {"blank lines", "\n\n[s]\n\n\r\n  \nk=v\n\n", "s", "k", "d", "v"},
    // byte-order mark
    {"UTF-8 BOM skipped", "\xEF\xBB\xBF[s]\nk=v\n", "s", "k", "d", "v"},
    {"BOM before a key line", "\xEF\xBB\xBFk=early\n[s]\nk=v\n", "s", "k", "d", "v"},
    {"BOM only at the start", "[s]\n\xEF\xBB\xBFk=v\n", "s", "k", "d", "d"},
    {"partial BOM is text", "\xEF\xBB[s]\nk=v\n", "s", "k", "d", "d"},
    // section headers
    {"name runs to the last ']'", "[a]b]\nk=v\n", "a]b", "k", "d", "v"},
    {"text after ']' ignored", "[s] trailing ; text\nk=v\n", "s", "k", "d", "v"},
    // the empty name is the lines before the first header: "[]" is never read
    {"empty section name", "[]\nk=v\n", "", "k", "d", "d"},
    {"blank section name", "[ \t ]\nk=v\n", "", "k", "d", "d"},
    {"'[' without ']' is a key line", "[s]\n[broken\nk=v\n", "s", "k", "d", "v"},
    {"'[' key line has its value", "[s]\n[t=5\n", "s", "[t", "d", "5"},
    {"'[' key line is no section", "[s]\n[t=5\nk=1\n", "t", "k", "d", "d"},
    {"']' before '[' is a key line", "[s]\n]t[=1\n", "s", "]t[", "d", "1"},
    // lines before the first section
    {"key before any section", "k=early\n[s]\nother=1\n", "s", "k", "d", "d"},
    {"key before any section, empty section name", "k=early\n[s]\n", "", "k", "d", "early"},
    {"key before any section, blank section name", "k=early\n[]\nk=late\n", " ", "K", "d", "early"},
    {"comment before any section", ";head=1\n[s]\n", "", ";head", "d", "1"},
    {"key after a BOM before any section", "\xEF\xBB\xBFk=early\n[s]\n", "", "k", "d", "early"},
    {"file without headers", " k = 'all' ", "", "k", "d", "all"},
    {"'[' line before any section", "[nope\nk=1\n[s]\nk=2\n", "s", "k", "d", "2"},
    {"'[' line before any section is a key", "[nope\nk=1\n[s]\nk=2\n", "", "[nope", "d", "d"},
    {"key after a '[' line before any section", "[nope\nk=1\n[s]\nk=2\n", "", "k", "d", "1"},
    // defaults
    {"null default is empty", "[s]\n", "s", "k", nullptr, ""},
    {"trailing spaces of the default dropped", "", "s", "k", "NONE  ", "NONE"},
    {"leading spaces of the default kept", "", "s", "k", "  x", "  x"},
    {"tab ends a default", "", "s", "k", "x\t", "x\t"},
    {"all-space default", "", "s", "k", "   ", ""},
    {"value is not stripped like the default", "[s]\nk=\"v  \"\n", "s", "k", "d", "v  "},
    {"null section gives the default", "[s]\nk=v\n", nullptr, "k", "d", "d"},
    {"null key gives the default", "[s]\nk=v\n", "s", nullptr, "d", "d"},
};

TEST(ProfileGetString, Cases)
{
    for (const StringCase &c : kStringCases) {
        SCOPED_TRACE(c.What);
        const Profile p = Parse(c.Text);
        char buf[64];
        std::memset(buf, '#', sizeof buf);
        const int32_t n = ProfileGetString(p, c.Section, c.Key, c.Def, buf, sizeof buf);
        EXPECT_EQ(std::string(buf), c.Expect);
        EXPECT_EQ(n, static_cast<int32_t>(c.Expect.size()));
    }
}

TEST(ProfileFindKey, IndexOfTheFirstMatch)
{
    const Profile p = Parse("k=0\n[a]\nx=1\n[b]\ny=2\nY=3\n[B]\ny=4\n");
    ASSERT_EQ(p.Keys.size(), 4u); // the key before any section is not kept
    EXPECT_EQ(ProfileFindSection(p, "a"), 0);
    EXPECT_EQ(ProfileFindSection(p, "b"), 1);
    EXPECT_EQ(ProfileFindSection(p, "c"), -1);
    EXPECT_EQ(ProfileFindSection(p, nullptr), -1);
    EXPECT_EQ(ProfileFindKey(p, "B", "Y"), 1);
    EXPECT_EQ(ProfileFindKey(p, "a", "x"), 0);
    EXPECT_EQ(ProfileFindKey(p, "a", "y"), -1);
    EXPECT_EQ(ProfileFindKey(p, "c", "y"), -1);
    EXPECT_EQ(ProfileFindKey(p, nullptr, "x"), -1);
    EXPECT_EQ(ProfileFindKey(p, "a", nullptr), -1);
}

TEST(ProfileGetString, EmptyProfile)
{
    const Profile empty;
    char buf[8] = "xxxxxxx";
    EXPECT_EQ(ProfileGetString(empty, "s", "k", "def", buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "def");
    EXPECT_EQ(ProfileGetInt(empty, "s", "k", 7), 7);
    EXPECT_EQ(ProfileFindSection(empty, ""), -1);
}

// --- ProfileGetString: cutting to the buffer size ---

struct TruncCase {
    const char *What;
    const char *Key; // in kTruncText
    const char *Def;
    int32_t Size;
    const char *Expect;
};

const char kTruncText[] = "[s]\nplain=abcdef\nquoted=\"abcdef\"\n";

const TruncCase kTruncCases[] = {
    {"size 1", "plain", "", 1, ""},
    {"size 2", "plain", "", 2, "a"},
    {"size one short of the length", "plain", "", 5, "abcd"},
    {"size exactly the length", "plain", "", 6, "abcde"},
    {"size length + 1", "plain", "", 7, "abcdef"},
    {"size larger", "plain", "", 12, "abcdef"},
    {"quoted, size 1", "quoted", "", 1, ""},
    {"quoted, size of the inner text", "quoted", "", 6, "abcde"},
    // cut with the closing quote, which is then dropped: one character less
    {"quoted, inner text + 1", "quoted", "", 7, "abcde"},
    {"quoted, size of the raw value", "quoted", "", 8, "abcdef"},
    {"default, size 1", "missing", "xyz", 1, ""},
    {"default, size exactly the length", "missing", "xyz", 3, "xy"},
    {"default, length + 1", "missing", "xyz", 4, "xyz"},
    {"default with spaces, cut after the strip", "missing", "xyz   ", 5, "xyz"},
};

TEST(ProfileGetString, CutToSize)
{
    const Profile p = Parse(kTruncText);
    for (const TruncCase &c : kTruncCases) {
        SCOPED_TRACE(c.What);
        char buf[16];
        std::memset(buf, '#', sizeof buf);
        const int32_t n = ProfileGetString(p, "s", c.Key, c.Def, buf, c.Size);
        EXPECT_STREQ(buf, c.Expect);
        EXPECT_EQ(n, static_cast<int32_t>(std::strlen(c.Expect)));
        for (size_t i = static_cast<size_t>(c.Size); i < sizeof buf; ++i)
            EXPECT_EQ(buf[i], '#') << "written past size at " << i;
    }
}

TEST(ProfileGetString, NoBufferStoresNothing)
{
    const Profile p = Parse(kTruncText);
    char buf[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(ProfileGetString(p, "s", "plain", "", buf, 0), 0);
    EXPECT_EQ(ProfileGetString(p, "s", "plain", "", buf, -1), 0);
    EXPECT_EQ(ProfileGetString(p, "s", "plain", "", buf, INT32_MIN), 0);
    EXPECT_EQ(ProfileGetString(p, "s", "plain", "", nullptr, 100), 0);
    for (char c : buf)
        EXPECT_EQ(c, '#');
}

TEST(ProfileGetString, BufferAsItsOwnDefault)
{
    const Profile p = Parse(kTruncText);
    char buf[16] = "keep me";
    EXPECT_EQ(ProfileGetString(p, "s", "missing", buf, buf, sizeof buf), 7);
    EXPECT_STREQ(buf, "keep me");
    EXPECT_EQ(ProfileGetString(p, "s", "missing", buf, buf, 5), 4);
    EXPECT_STREQ(buf, "keep");
}

// --- ProfileGetInt ---

struct IntCase {
    const char *What;
    std::string Line; // the line under [s], or "" for no key
    int32_t Expect;
};

constexpr int32_t kDef = -77;

const IntCase kIntCases[] = {
    {"plain", "k=123", 123},
    {"zero", "k=0", 0},
    {"leading zeros", "k=007", 7},
    {"minus", "k=-45", -45},
    {"plus", "k=+7", 7},
    {"blanks around", "k= \t 12 \t", 12},
    {"blanks inside quotes", "k=\" \t-12\"", -12},
    {"quoted", "k=\"42\"", 42},
    {"single-quoted", "k='42'", 42},
    {"trailing text", "k=12abc", 12},
    {"digits after a blank ignored", "k=1 2", 1},
    {"hexadecimal", "k=0x10", 16},
    {"hexadecimal digits in upper case", "k=0xABCDEF", 0xABCDEF},
    {"hexadecimal, negative", "k=-0x10", -16},
    {"hexadecimal, largest", "k=0xffffffff", -1},
    {"hexadecimal wraps", "k=0x100000001", 1},
    {"hexadecimal up to the first other character", "k=0x1g", 1},
    {"no digits after 0x", "k=0x", 0},
    {"0X is no prefix", "k=0X10", 0},
    {"octal", "k=0o17", 15},
    {"binary", "k=0b101", 5},
    {"binary up to the first other digit", "k=0b12", 1},
    {"a leading zero is decimal", "k=017", 17},
    {"control characters skipped", "k=\"\x01\x02 -7\"", -7},
    {"DEL is not skipped", "k=\1775", 0},
    {"no digits", "k=abc", 0},
    {"sign only", "k=-", 0},
    {"two signs", "k=--5", 0},
    {"blank after the sign", "k=- 5", 0},
    {"sign after blanks inside quotes", "k=\"  +9\"", 9},
    {"unmatched quote", "k=\"42", 0},
    {"only the first 29 characters", "k=" + std::string(28, '0') + "12", 1},
    {"29 digits wrap", "k=" + std::string(29, '1'), 1729917383},
    {"quotes cut like the string reader", "k=\"" + std::string(28, ' ') + "7\"", 0},
    {"empty value", "k=", kDef},
    {"blank value", "k=  ", kDef},
    {"empty quotes", "k=\"\"", kDef},
    {"quoted blank", "k=\" \"", 0},
    {"no '='", "k", kDef},
    {"missing key", "", kDef},
    {"other key", "j=5", kDef},
    {"largest", "k=2147483647", INT32_MAX},
    {"smallest", "k=-2147483648", INT32_MIN},
    {"2^31 wraps", "k=2147483648", INT32_MIN},
    {"2^32 - 1 wraps", "k=4294967295", -1},
    {"2^32 wraps", "k=4294967296", 0},
    {"2^32 + 1 wraps", "k=4294967297", 1},
    {"-(2^32 + 1) wraps", "k=-4294967297", -1},
    {"-12345678901 wraps", "k=-12345678901", 539222987},
    {"10^20 wraps", "k=100000000000000000000", 1661992960},
    {"CRLF", "k=5\r", 5},
};

TEST(ProfileGetInt, Cases)
{
    for (const IntCase &c : kIntCases) {
        SCOPED_TRACE(c.What);
        const Profile p = Parse("[s]\n" + c.Line + "\n[t]\nk=1\n[S]\nk=999\n");
        EXPECT_EQ(ProfileGetInt(p, "S", "K", kDef), c.Expect);
    }
}

TEST(ProfileGetInt, Lookup)
{
    const Profile p = Parse("k=1\n[s]\nk=2\n[t]\nk=3\n[S]\nk=4\nj=5\n");
    EXPECT_EQ(ProfileGetInt(p, "t", "K", kDef), 3);
    EXPECT_EQ(ProfileGetInt(p, "S", "k", kDef), 2);
    EXPECT_EQ(ProfileGetInt(p, "s", "j", kDef), kDef); // only in the later duplicate
    EXPECT_EQ(ProfileGetInt(p, nullptr, "k", kDef), kDef);
    EXPECT_EQ(ProfileGetInt(p, "s", nullptr, kDef), kDef);
}

// --- the parsed form ---

TEST(ProfileParse, OffsetsAndLines)
{
    const std::string text = "\xEF\xBB\xBF; head\nearly=1\n[ One ]\r\n  a = 1 \r\n\r\nflag\n"
                             "[two]\n[bad\nb==x\n";
    const Profile p = Parse(text);
    EXPECT_EQ(ProfileString(p.Text), text); // kept as read, BOM included

    ASSERT_EQ(p.Sections.size(), 2u);
    EXPECT_EQ(Field(p, p.Sections[0].NameOff, p.Sections[0].NameLen), "One");
    EXPECT_EQ(p.Sections[0].Line, 3u);
    EXPECT_EQ(p.Sections[0].FirstKey, 0u);
    EXPECT_EQ(p.Sections[0].KeyCount, 2u);
    EXPECT_EQ(Field(p, p.Sections[1].NameOff, p.Sections[1].NameLen), "two");
    EXPECT_EQ(p.Sections[1].Line, 7u);
    EXPECT_EQ(p.Sections[1].FirstKey, 2u);
    EXPECT_EQ(p.Sections[1].KeyCount, 2u);

    ASSERT_EQ(p.Keys.size(), 4u);
    const ProfileKey &a = p.Keys[0];
    EXPECT_EQ(Field(p, a.NameOff, a.NameLen), "a");
    EXPECT_EQ(Field(p, a.ValueOff, a.ValueLen), "1");
    EXPECT_EQ(a.HasValue, 1u);
    EXPECT_EQ(a.Line, 4u);
    const ProfileKey &flag = p.Keys[1];
    EXPECT_EQ(Field(p, flag.NameOff, flag.NameLen), "flag");
    EXPECT_EQ(flag.HasValue, 0u);
    EXPECT_EQ(flag.ValueOff, 0u);
    EXPECT_EQ(flag.ValueLen, 0u);
    EXPECT_EQ(flag.Line, 6u);
    const ProfileKey &bad = p.Keys[2];
    EXPECT_EQ(Field(p, bad.NameOff, bad.NameLen), "[bad");
    EXPECT_EQ(bad.HasValue, 0u);
    EXPECT_EQ(bad.Line, 8u);
    const ProfileKey &b = p.Keys[3];
    EXPECT_EQ(Field(p, b.NameOff, b.NameLen), "b");
    EXPECT_EQ(Field(p, b.ValueOff, b.ValueLen), "=x");
    EXPECT_EQ(b.Line, 9u);
}

TEST(ProfileGetString, ASectionFoundBeforeIsNotTakenFromAnotherParse)
{
    // A reader remembers the section it found last.  A new parse in the same place
    // must not be read through that memory: section 1 is [b] in the first text and a
    // later [B], which is never read, in the second.
    Profile p;
    ProfileParse(p, "[a]\nk=1\n[b]\nk=2\n");
    EXPECT_EQ(ProfileGetInt(p, "b", "k", 0), 2);
    ProfileParse(p, "[b]\nk=3\n[B]\nk=4\n");
    EXPECT_EQ(ProfileGetInt(p, "b", "k", 0), 3);
    EXPECT_EQ(ProfileGetInt(p, "B", "k", 0), 3);
    // And one profile read after another, each from its own sections.
    const Profile q = Parse("[x]\nk=5\n[b]\nk=6\n");
    EXPECT_EQ(ProfileGetInt(q, "b", "k", 0), 6);
    EXPECT_EQ(ProfileGetInt(p, "b", "k", 0), 3);
    EXPECT_EQ(ProfileGetInt(q, "x", "k", 0), 5);
    EXPECT_EQ(ProfileGetInt(p, "x", "k", 9), 9);
}

// The reads of several keys of one section (ZwProfileGetKeys) give what the single
// reads give, for every kind of section name and key: the lines before the first
// header, a section named twice, a missing section, blanks around the names, comment
// keys, quotes, a buffer too small, a null key and an integer value.
TEST(ProfileGetKeys, GiveWhatTheSingleReadsGive)
{
    const Profile p = Parse("lead=0\n;c=1\n[s]\nk=\"quoted\"\nn= 42 \n;c=2\n=empty\n"
                            "[t]\nk=t\n[S]\nk=later\n");
    const char *const sections[] = {"s", " S ", "", "  ", "t", "none", nullptr};
    struct Read {
        const char *Key;
        bool Text;
        int32_t Size;
    };
    const Read reads[] = {{"k", true, 16},    {"k", true, 7},      {" n ", true, 16},
                          {"n", false, 0},    {";c", true, 16},    {"", true, 16},
                          {"lead", false, 0}, {nullptr, true, 16}, {"missing", false, 0}};
    constexpr int32_t N = sizeof reads / sizeof reads[0];
    for (const char *section : sections) {
        SCOPED_TRACE(section != nullptr ? section : "(null)");
        char bufs[N][16];
        ZwProfileKeyRead batch[N];
        for (int32_t i = 0; i < N; ++i) {
            std::memset(bufs[i], '#', sizeof bufs[i]);
            // A key without blanks at its ends is given measured every other time.
            const char *key = reads[i].Key;
            const size_t len = key != nullptr ? std::strlen(key) : 0;
            const bool measured = i % 2 == 1 && len > 0 && key[0] != ' ' && key[len - 1] != ' ';
            batch[i] = {key,
                        measured ? static_cast<int32_t>(len) : -1,
                        "def",
                        reads[i].Text ? bufs[i] : nullptr,
                        reads[i].Size,
                        -7,
                        0};
        }
        ProfileGetKeys(p, section, batch, N);
        for (int32_t i = 0; i < N; ++i) {
            SCOPED_TRACE(i);
            if (reads[i].Text) {
                char one[16];
                std::memset(one, '#', sizeof one);
                EXPECT_EQ(batch[i].Result,
                          ProfileGetString(p, section, reads[i].Key, "def", one, reads[i].Size));
                EXPECT_EQ(std::string(bufs[i], sizeof bufs[i]), std::string(one, sizeof one));
            } else {
                EXPECT_EQ(batch[i].Result, ProfileGetInt(p, section, reads[i].Key, -7));
            }
        }
    }
    // And what they give is what the rules say, for the section read twice.
    char k[16], n[16];
    ZwProfileKeyRead two[] = {{"k", 1, "", k, 16, 0, 0}, {"n", -1, "", n, 16, 0, 0}};
    ProfileGetKeys(p, "S", two, 2);
    EXPECT_STREQ(k, "quoted");
    EXPECT_STREQ(n, "42");
}

TEST(ProfileParse, ReplacesEarlierContents)
{
    Profile p;
    ProfileParse(p, "[old]\nk=1\nj=2\n");
    ProfileParse(p, "[new]\nk=3\n");
    ASSERT_EQ(p.Sections.size(), 1u);
    ASSERT_EQ(p.Keys.size(), 1u);
    EXPECT_EQ(ProfileFindSection(p, "old"), -1);
    EXPECT_EQ(ProfileGetInt(p, "new", "k", 0), 3);
    ProfileParse(p, "");
    EXPECT_TRUE(p.Text.empty());
    EXPECT_TRUE(p.Sections.empty());
    EXPECT_TRUE(p.Keys.empty());
}

// --- texts with a byte-order mark, read as on a Windows-1252 system ---

struct EncodingCase {
    const char *What;
    std::string Text;
    const char *Key; // in section [s]
    std::string Expect;
};

const EncodingCase kEncodingCases[] = {
    {"UTF-16 little-endian", "\xFF\xFE[\0s\0]\0\r\0\n\0k\0=\0v\0\r\0\n\0"s, "k", "v"},
    {"UTF-16 big-endian", "\xFE\xFF\0[\0s\0]\0\n\0k\0=\0v"s, "k", "v"},
    {"UTF-16, a last odd byte", "\xFF\xFE[\0s\0]\0\n\0k\0=\0z"s, "k", "z"},
    {"UTF-16 beyond ASCII",
     "\xFF\xFE[\0s\0]\0\n\0k\0=\0\xE9\0\xAC\x20\x52\x01\x42\x30\x3D\xD8\x00\xDE"s, "k",
     "\xE9\x80\x8C???"},
    {"UTF-16 without a mark is bytes", "[\0s\0]\0\n\0k\0=\0v\0"s, "k", "d"},
    {"UTF-8 beyond ASCII",
     "\xEF\xBB\xBF[s]\nk=caf\xC3\xA9 \xE2\x82\xAC \xE3\x81\x82 \xF0\x9F\x98\x80", "k",
     "caf\xE9 \x80 ? ??"},
    {"not UTF-8 after the mark",
     "\xEF\xBB\xBF[s]\nk=\xC3(\x80\xE2\x82(\xED\xA0\x80|\xF4\x90\x80\x80|\xC2", "k",
     "?(?"
     "?(??|???|?"},
    {"bytes without a mark stay as they are", "[s]\nk=caf\xC3\xA9", "k", "caf\xC3\xA9"},
};

TEST(ProfileEncoding, Cases)
{
    for (const EncodingCase &c : kEncodingCases) {
        SCOPED_TRACE(c.What);
        const Profile p = Parse(c.Text);
        char buf[64];
        const int32_t n = ProfileGetString(p, "s", c.Key, "d", buf, sizeof buf);
        EXPECT_EQ(std::string(buf), c.Expect);
        EXPECT_EQ(n, static_cast<int32_t>(c.Expect.size()));
    }
}

TEST(ProfileEncoding, AnAsciiTextKeepsItsBytesAndMark)
{
    const std::string text = "\xEF\xBB\xBF[s]\nk=v\n";
    EXPECT_EQ(ProfileString(Parse(text).Text), text);
    // Converted, the tables point into the converted text, lines as they were.
    const Profile p = Parse("\xFF\xFE[\0s\0]\0\n\0\n\0k\0=\0v\0"s);
    EXPECT_EQ(ProfileString(p.Text), "[s]\n\nk=v");
    ASSERT_EQ(p.Keys.size(), 1u);
    EXPECT_EQ(p.Keys[0].Line, 3u);
    EXPECT_EQ(Field(p, p.Keys[0].ValueOff, p.Keys[0].ValueLen), "v");
}

// --- NUL bytes: they end the name or value they stand in, nothing more ---

struct NulCase {
    const char *What;
    std::string Text;
    const char *Section;
    const char *Key;
    std::string Expect;
};

const NulCase kNulCases[] = {
    {"value cut at NUL", "[s]\nk=ab\0cd\nj=1\n"s, "s", "k", "ab"},
    {"next line still read", "[s]\nk=ab\0cd\nj=1\n"s, "s", "j", "1"},
    {"value starting with NUL is empty", "[s]\nk=\0x\n"s, "s", "k", ""},
    {"quote test on the cut value", "[s]\nk=\"ab\0\"\n"s, "s", "k", "\"ab"},
    {"name cut at NUL", "[s]\nk\0junk=v\n"s, "s", "k", "v"},
    {"section name cut at NUL", "[s\0x]\nk=v\n"s, "s", "k", "v"},
    {"NUL line is no header", "[s]\n\0[t]\nk=v\n"s, "s", "k", "v"},
    {"NUL line is no header (t)", "[s]\n\0[t]\nk=v\n"s, "t", "k", "d"},
    {"NUL before the first section", "\0\0\0\n[s]\nk=v\n"s, "s", "k", "v"},
    {"NUL at the very end", "[s]\nk=v\0"s, "s", "k", "v"},
    {"NUL between blanks", "[s]\nk= \0 \n"s, "s", "k", ""},
};

TEST(ProfileNul, Cases)
{
    for (const NulCase &c : kNulCases) {
        SCOPED_TRACE(c.What);
        const Profile p = Parse(c.Text);
        char buf[32];
        const int32_t n = ProfileGetString(p, c.Section, c.Key, "d", buf, sizeof buf);
        EXPECT_EQ(std::string(buf), c.Expect);
        EXPECT_EQ(n, static_cast<int32_t>(c.Expect.size()));
    }
}

TEST(ProfileNul, IntValueCutAtNul)
{
    const Profile p = Parse("[s]\na=12\0003\nb=\0\n"s);
    EXPECT_EQ(ProfileGetInt(p, "s", "a", kDef), 12);
    EXPECT_EQ(ProfileGetInt(p, "s", "b", kDef), kDef);
}

// The parser finds a line's end, its '=' and its NUL bytes however far into the line
// they stand: every length of name and value around several sixteen-byte steps, each
// line end, with and without a NUL in the value, and a NUL at every place of a name.
TEST(ProfileNul, TheSpecialBytesOfALineAreFoundWhereverTheyStand)
{
    const char *const ends[] = {"\n", "\r\n", "\r", ""};
    for (size_t n = 1; n <= 34; ++n) {
        const std::string name =
            std::string(1, static_cast<char>('a' + n % 26)) + std::string(n - 1, 'k');
        for (size_t m = 0; m <= 34; ++m) {
            const std::string value(m, 'v');
            for (size_t e = 0; e < sizeof ends / sizeof ends[0]; ++e) {
                const char *const end = ends[e];
                for (const bool nul : {false, true}) {
                    const bool last = end[0] == '\0';
                    const std::string text = "[s]\n" + name + "=" + value + (nul ? "\0x=y"s : ""s) +
                                             end + (last ? ""s : "z=1\n"s);
                    SCOPED_TRACE(testing::Message() << n << "/" << m << "/" << nul << "/" << e);
                    const Profile p = Parse(text);
                    char buf[64];
                    ProfileGetString(p, "s", name.c_str(), "d", buf, sizeof buf);
                    EXPECT_EQ(std::string(buf), value);
                    if (!last) {
                        EXPECT_EQ(ProfileGetInt(p, "s", "z", kDef), 1);
                    }
                }
            }
        }
        // A NUL anywhere in the name cuts it there.
        for (size_t at = 1; at < n; ++at) {
            const std::string text =
                "[s]\n" + name.substr(0, at) + "\0"s + name.substr(at) + "=v\n";
            SCOPED_TRACE(testing::Message() << n << " cut at " << at);
            const Profile p = Parse(text);
            char buf[8];
            ProfileGetString(p, "s", name.substr(0, at).c_str(), "d", buf, sizeof buf);
            EXPECT_STREQ(buf, "v");
        }
    }
}

// Random texts from the characters that matter to the parser: every field must lie
// inside the text, be trimmed and free of NUL, and the section ranges must tile the
// keys.  Run under the sanitizers, this also checks that no read leaves the text.
TEST(ProfileParse, RandomTextsGiveSoundTables)
{
    static const char kAlphabet[] = {'[',  ']',  '=', ';', '"',    '\'',   ' ',    '\t',  '\r',
                                     '\n', '\0', 'a', 'B', '\x1A', '\xEF', '\xBB', '\xBF'};
    std::mt19937 rng(12345);
    std::uniform_int_distribution<size_t> pick(0, sizeof kAlphabet - 1);
    std::uniform_int_distribution<size_t> length(0, 64);
    auto isBlank = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\x1A';
    };
    auto checkField = [&](const Profile &p, uint32_t off, uint32_t len) {
        ASSERT_LE(static_cast<size_t>(off) + len, p.Text.size());
        const std::string f = ProfileField(p, off, len);
        EXPECT_EQ(f.find('\0'), std::string::npos);
        if (!f.empty()) {
            EXPECT_FALSE(isBlank(f.front()));
        }
    };
    for (int round = 0; round < 5000; ++round) {
        std::string text;
        const size_t n = length(rng);
        for (size_t i = 0; i < n; ++i)
            text += kAlphabet[pick(rng)];
        const Profile p = Parse(text);
        uint32_t next = 0;
        uint32_t lastLine = 0;
        for (const ProfileSection &s : p.Sections) {
            checkField(p, s.NameOff, s.NameLen);
            EXPECT_EQ(s.FirstKey, next);
            EXPECT_GT(s.Line, lastLine);
            lastLine = s.Line;
            next += s.KeyCount;
        }
        ASSERT_EQ(next, p.Keys.size()) << "text #" << round;
        for (const ProfileKey &k : p.Keys) {
            checkField(p, k.NameOff, k.NameLen);
            checkField(p, k.ValueOff, k.ValueLen);
            EXPECT_TRUE(k.HasValue == 1 || (k.ValueOff == 0 && k.ValueLen == 0));
        }
        char buf[8];
        ProfileGetString(p, "a", "B", "d", buf, sizeof buf);
        EXPECT_LT(std::strlen(buf), sizeof buf);
        ProfileGetInt(p, "", "a", 0);
    }
}

// --- long lines and big files ---

TEST(ProfileLong, LongValue)
{
    const std::string value(1u << 20, 'v');
    const Profile p = Parse("[s]\nk=" + value + "\r\nj=after\n");
    std::string buf(value.size() + 8, '#');
    EXPECT_EQ(ProfileGetString(p, "s", "k", "", buf.data(), static_cast<int32_t>(buf.size())),
              static_cast<int32_t>(value.size()));
    EXPECT_EQ(std::strlen(buf.c_str()), value.size());
    // cut to exactly the length: one character short
    EXPECT_EQ(ProfileGetString(p, "s", "k", "", buf.data(), static_cast<int32_t>(value.size())),
              static_cast<int32_t>(value.size() - 1));
    EXPECT_EQ(buf[value.size() - 1], '\0');
    char small[40];
    EXPECT_EQ(ProfileGetString(p, "s", "k", "", small, sizeof small), 39);
    EXPECT_EQ(std::string(small), value.substr(0, 39));
    EXPECT_EQ(ProfileGetInt(p, "s", "j", kDef), 0);
    EXPECT_EQ(ProfileGetString(p, "s", "j", "", small, sizeof small), 5);
}

TEST(ProfileLong, LongNamesAndComments)
{
    const std::string name(100000, 'n');
    const std::string comment = ";" + std::string(300000, 'c');
    const Profile p = Parse(comment + "\n[" + name + "]\n" + comment + "\n" + name + "=7\n");
    EXPECT_EQ(ProfileGetInt(p, name.c_str(), name.c_str(), kDef), 7);
    EXPECT_EQ(ProfileGetInt(p, name.c_str(), name.substr(1).c_str(), kDef), kDef);
    EXPECT_EQ(p.Keys.size(), 1u);
}

TEST(ProfileLong, LongDigitValue)
{
    // 10^60 + 5: as by the Windows function, only the first 29 characters are read,
    // 10^28 (with wrap)
    const Profile p = Parse("[s]\nk=1" + std::string(59, '0') + "5\n");
    uint32_t expect = 1;
    for (int i = 0; i < 28; ++i)
        expect *= 10u;
    EXPECT_EQ(ProfileGetInt(p, "s", "k", kDef), static_cast<int32_t>(expect));
}

TEST(ProfileLong, ManySectionsAndKeys)
{
    std::string text;
    for (int s = 0; s < 2000; ++s) {
        text += "[Machine" + std::to_string(s) + "]\n";
        for (int k = 0; k < 20; ++k)
            text += "Key" + std::to_string(k) + "=" + std::to_string(s * 100 + k) + "\n";
    }
    text += "[Machine5]\nKey1=dup\n";
    const Profile p = Parse(text);
    EXPECT_EQ(p.Sections.size(), 2001u);
    EXPECT_EQ(p.Keys.size(), 40001u);
    EXPECT_EQ(ProfileGetInt(p, "machine1999", "key19", kDef), 199919);
    EXPECT_EQ(ProfileGetInt(p, "MACHINE5", "KEY1", kDef), 501);
    EXPECT_EQ(ProfileGetInt(p, "Machine2000", "Key1", kDef), kDef);
}

} // namespace

// --- the shared cache (profile_cache.h) over a file the test makes up ---

namespace cache
{

std::mutex g_FileMutex; // the file is changed by one thread while others read it

struct FakeFile {
    bool Exists = true;
    std::string Text = "[s]\nk=one\n";
    ProfileStamp Stamp = {1, 2, 10, 1000, 1000, 7};
    int64_t Now = 5000;
    int Reads = 0;
    bool NoMemory = false; // a read finds no memory for the text
} g_File;

// What the last look was told of the file the current form was read from.
std::string g_Known;

bool Look(const char *, ProfileLook &look)
{
    const std::lock_guard<std::mutex> lock(g_FileMutex);
    g_Known = look.KnownPath == nullptr
                  ? "none"
                  : std::string(look.KnownPath->data(), look.KnownPath->size()) + " " +
                        std::to_string(look.KnownStamp->Size);
    if (!g_File.Exists)
        return false;
    std::strcpy(look.Path, "/fake/zavcfg.ini");
    look.Stamp = g_File.Stamp;
    return true;
}
bool ReadText(ProfileLook &look, ProfileBuffer &text)
{
    const std::lock_guard<std::mutex> lock(g_FileMutex);
    ++g_File.Reads;
    text.Assign(g_File.Text.data(), g_File.Text.size());
    if (g_File.NoMemory)
        text.Fail();
    look.Stamp = g_File.Stamp;
    return true;
}
void Close(ProfileLook &) {}
int64_t Now()
{
    const std::lock_guard<std::mutex> lock(g_FileMutex);
    return g_File.Now;
}
int64_t Granularity(const ProfileStamp &)
{
    return 100;
}
constexpr ProfileSource SOURCE = {Look, ReadText, Close, Now, Granularity};

std::string Read()
{
    const ProfileUse doc("zavcfg.ini", SOURCE);
    char buf[16];
    ProfileGetString(*doc, "s", "k", "none", buf, sizeof buf);
    return buf;
}

class ProfileCache : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ProfileCacheFree();
        g_File = FakeFile{};
    }
    void TearDown() override { ProfileCacheFree(); }
};

TEST_F(ProfileCache, AnOldFileIsReadOnceAndAnyChangeOfItsStampReadsItAgain)
{
    struct Change {
        const char *What;
        void (*Apply)(ProfileStamp &);
    };
    const Change changes[] = {
        {"volume", [](ProfileStamp &s) { ++s.Volume; }},
        {"file id", [](ProfileStamp &s) { ++s.FileId; }},
        {"size", [](ProfileStamp &s) { ++s.Size; }},
        {"write time", [](ProfileStamp &s) { ++s.WriteTime; }},
        {"change time", [](ProfileStamp &s) { ++s.ChangeTime; }},
        {"opened", [](ProfileStamp &s) { ++s.Opened; }},
    };
    EXPECT_EQ(Read(), "one");
    EXPECT_EQ(Read(), "one");
    EXPECT_EQ(g_File.Reads, 1);
    for (const Change &c : changes) {
        SCOPED_TRACE(c.What);
        g_File.Text = std::string("[s]\nk=") + c.What + "\n";
        c.Apply(g_File.Stamp);
        const int reads = g_File.Reads;
        EXPECT_EQ(Read(), c.What);
        EXPECT_EQ(Read(), c.What);
        EXPECT_EQ(g_File.Reads, reads + 1);
    }
    g_File.Exists = false;
    EXPECT_EQ(Read(), "none");
    g_File.Exists = true;
    EXPECT_EQ(Read(), "opened");
}

// A file whose times are within the granularity of the read that cached it may have
// been written again with the same stamp: it is read at every look until a read comes
// late enough to trust its stamp.
TEST_F(ProfileCache, AFileWrittenWithinTheGranularityOfItsReadIsReadAfresh)
{
    g_File.Stamp.WriteTime = g_File.Stamp.ChangeTime = g_File.Now - 100; // just written
    EXPECT_EQ(Read(), "one");
    g_File.Text = "[s]\nk=two\n"; // same size, same stamp
    g_File.Now += 1;
    EXPECT_EQ(Read(), "two");
    g_File.Now += 1000; // this read is late enough to trust the stamp from now on
    EXPECT_EQ(Read(), "two");
    const int reads = g_File.Reads;
    EXPECT_EQ(Read(), "two");
    EXPECT_EQ(g_File.Reads, reads);
    // A change time alone within the granularity counts as well.
    g_File.Stamp.ChangeTime = g_File.Now;
    g_File.Text = "[s]\nk=three\n";
    EXPECT_EQ(Read(), "three");
    g_File.Text = "[s]\nk=four\n";
    EXPECT_EQ(Read(), "four");
}

// A look is told the file and stamp of the current form only while that form is
// settled: a platform may then take an unchanged file for one that opens, but not a
// file that may have been written again since its read, nor one the form found absent.
TEST_F(ProfileCache, ALookIsToldTheFileOfTheFormOnlyWhileTheFormIsSettled)
{
    EXPECT_EQ(Read(), "one");
    EXPECT_EQ(g_Known, "none"); // no form yet
    EXPECT_EQ(Read(), "one");
    EXPECT_EQ(g_Known, "/fake/zavcfg.ini 10");
    g_File.Stamp.WriteTime = g_File.Now - 50; // written within the granularity
    ++g_File.Stamp.Size;
    EXPECT_EQ(Read(), "one");
    EXPECT_EQ(Read(), "one");
    EXPECT_EQ(g_Known, "none");
    g_File.Now += 1000; // the next read settles it
    EXPECT_EQ(Read(), "one");
    EXPECT_EQ(Read(), "one");
    EXPECT_EQ(g_Known, "/fake/zavcfg.ini 11");
    g_File.Exists = false;
    EXPECT_EQ(Read(), "none");
    EXPECT_EQ(Read(), "none");
    EXPECT_EQ(g_Known, "none");
}

TEST_F(ProfileCache, AHoldLooksOnceAndKeepsItsStateWhileOtherThreadsSeeTheNewOne)
{
    ProfileHoldGuard hold;
    EXPECT_EQ(Read(), "one");
    g_File.Text = "[s]\nk=two\n";
    ++g_File.Stamp.Size;
    EXPECT_EQ(Read(), "one");
    std::string other;
    std::thread t([&] { other = Read(); });
    t.join();
    EXPECT_EQ(other, "two");
    EXPECT_EQ(Read(), "one");
    ProfileForgetHold(); // the file a read goes to changed: the hold looks again
    EXPECT_EQ(Read(), "two");
}

// Readers in many threads while the file changes all the time: every hold sees one
// state of the file in all its reads, and a form that is replaced is never read after
// it was freed (the sanitizer builds run this too).
TEST_F(ProfileCache, ReadersInManyThreadsWhileTheFileChangesSeeOneStatePerHold)
{
    std::atomic<bool> stop{false};
    std::atomic<int> mixed{0}, holds{0};
    auto reader = [&] {
        while (!stop.load()) {
            ProfileHoldGuard hold;
            char a[16], b[16];
            {
                const ProfileUse doc("zavcfg.ini", SOURCE);
                ProfileGetString(*doc, "s", "a", "", a, sizeof a);
            }
            std::this_thread::yield();
            {
                const ProfileUse doc("zavcfg.ini", SOURCE);
                ProfileGetString(*doc, "s", "b", "", b, sizeof b);
            }
            if (std::strcmp(a, b) != 0)
                ++mixed;
            ++holds;
        }
    };
    std::vector<std::thread> readers;
    for (int i = 0; i < 8; ++i)
        readers.emplace_back(reader);
    for (int version = 0; version < 500 || holds.load() < 4000; ++version) {
        {
            const std::lock_guard<std::mutex> lock(g_FileMutex);
            const std::string v = std::to_string(version);
            g_File.Text = "[s]\na=" + v + "\nb=" + v + "\n";
            g_File.Stamp.Size = g_File.Text.size();
            ++g_File.Stamp.WriteTime;
        }
        std::this_thread::yield();
    }
    stop = true;
    for (std::thread &t : readers)
        t.join();
    EXPECT_EQ(mixed.load(), 0);
}

// Out of memory a read finds no file, as before the parse had tables; nothing of it is
// kept, so the next read tries again, and a hold sees the same empty profile in all its
// reads.
TEST_F(ProfileCache, AReadWithoutMemoryFindsNoFileAndKeepsNothing)
{
    EXPECT_EQ(Read(), "one");
    g_File.NoMemory = true;
    g_File.Text = "[s]\nk=two\n";
    ++g_File.Stamp.WriteTime;
    EXPECT_EQ(Read(), "none");
    EXPECT_EQ(Read(), "none");
    EXPECT_EQ(g_File.Reads, 3);
    {
        ProfileHoldGuard hold;
        EXPECT_EQ(Read(), "none");
        g_File.NoMemory = false;
        EXPECT_EQ(Read(), "two"); // the hold found nothing it could keep: it looks again
    }
    EXPECT_EQ(Read(), "two");
    EXPECT_EQ(g_File.Reads, 5);
}

TEST_F(ProfileCache, AFreedCacheReadsAfresh)
{
    EXPECT_EQ(Read(), "one");
    ProfileCacheFree();
    g_File.Text = "[s]\nk=new\n";
    EXPECT_EQ(Read(), "new");
    EXPECT_EQ(g_File.Reads, 2);
}

} // namespace cache

// --- the word-wise comparison of names ---

// Every pair of bytes, at every place of a word and in a short tail, compares as the
// byte-wise ASCII fold compares it.
TEST(ProfileNames, TheWordWiseFoldAgreesWithTheByteWiseOneOnEveryPairOfBytes)
{
    const auto fold = [](unsigned c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    for (size_t len : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 11u, 15u}) { // every tail length
        for (size_t at = 0; at < len; ++at) {
            std::string a(len, 'k'), b(len, 'K');
            for (unsigned x = 0; x < 256; ++x) {
                for (unsigned y = 0; y < 256; ++y) {
                    a[at] = static_cast<char>(x);
                    b[at] = static_cast<char>(y);
                    const bool expect = fold(x) == fold(y);
                    if (SameNameNoCase(a.data(), b.data(), len) != expect)
                        FAIL() << "bytes " << x << " and " << y << " at " << at << " of " << len;
                }
            }
        }
    }
}

// A short tail read as a word holds exactly its bytes, zero above them, wherever the
// name lies; names that differ only in ASCII case hash alike at every length.
TEST(ProfileNames, TailWordsAndHashesOfEveryLength)
{
    std::mt19937 rng(14);
    char buf[32];
    for (int round = 0; round < 200; ++round) {
        for (char &c : buf)
            c = static_cast<char>(rng());
        for (size_t at = 0; at < 8; ++at) {
            for (size_t n = 1; n < 8; ++n) {
                uint64_t expect = 0;
                for (size_t i = 0; i < n; ++i)
                    expect |= static_cast<uint64_t>(static_cast<unsigned char>(buf[at + i]))
                              << (8 * i);
                ASSERT_EQ(TailWord(buf + at, n), expect) << "length " << n << " at " << at;
            }
        }
    }
    const std::string lower = "machine0123456789abcdefgh";
    std::string upper = lower;
    for (char &c : upper)
        c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    for (size_t len = 1; len <= lower.size(); ++len) {
        EXPECT_EQ(NameHash(lower.data(), len, 3), NameHash(upper.data(), len, 3)) << len;
        EXPECT_TRUE(SameNameNoCase(lower.data(), upper.data(), len)) << len;
        std::string other = upper;
        other[len - 1] = static_cast<char>(other[len - 1] ^ 1); // another letter or digit
        EXPECT_FALSE(SameNameNoCase(lower.data(), other.data(), len)) << len;
    }
}
