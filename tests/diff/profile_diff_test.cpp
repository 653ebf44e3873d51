// The portable profile reader against the Windows profile functions.
//
// Every profile form of the corpus is written to a file of its own and read both by
// GetPrivateProfileStringA / GetPrivateProfileIntA and by ProfileParse +
// ProfileGetString / ProfileGetInt.  Each form is asked the queries it lists and, on
// top, every section/key pair the portable parse finds (as written, in other letter
// cases, and a key that is missing), each string query with several defaults and
// buffer sizes, each integer query with several defaults.  Every answer (result and
// text) must be the same; the differences are listed.
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/profile.h"
#include "platform/profile_string.h"

using namespace std::string_literals;

namespace
{

// One section/key pair to look up. CompareForm hands both strings to the two readers through
// c_str(), so a NUL byte inside either one would end the name there.
struct Query {
    std::string Section;
    std::string Key;
};

// One test profile. What labels its lines in the report, and Text holds the exact bytes of the
// file, NUL bytes included, since a std::string carries its own length. No expected answers are
// kept: what Windows returns is the reference.
struct Form {
    const char *What;
    std::string Text;
    std::vector<Query> Queries; // beyond the pairs the parse finds
};

// The section number is written as two lower-case hex digits, so m = 255 gives [Machineff] with
// Controller=C255, Device=TCP3 (255 % 7) and CacheCount=765. There is no Machine100, which lets
// the corpus ask for it as a section that must be missing.
std::string ManyMachines()
{
    std::string text = "; a profile of many sections\r\n";
    for (int m = 1; m <= 255; ++m) {
        char section[32];
        std::snprintf(section, sizeof section, "[Machine%02x]\r\n", m);
        text += section;
        text += "Controller=C" + std::to_string(m) + "\r\nDevice=TCP" + std::to_string(m % 7) +
                "\r\nCacheCount=" + std::to_string(m * 3) + "\r\n\r\n";
    }
    return text;
}

// Every byte from 0x80 to 0xFF in a value, in a key name and in a section name.
std::string HighBytes()
{
    // The loop counters are int because an unsigned char could never exceed 0xFF and the loop
    // would not end.
    std::string all;
    for (int c = 0x80; c <= 0xFF; ++c)
        all += static_cast<char>(c);
    std::string text = "[s]\r\nall=" + all + "\r\n";
    // Steps of 9 give 15 key names, from k plus 0x80 to k plus 0xFE. Each value is the byte's
    // decimal number, so an answer taken from the wrong key shows which key it came from.
    for (int c = 0x80; c <= 0xFF; c += 9)
        text += std::string("k") + static_cast<char>(c) + "=" + std::to_string(c) + "\r\n";
    // Steps of 31 give five section names, ending in the bytes 128, 159, 190, 221 and 252. That
    // keeps the form below the section count at which QueriesOf starts to sample.
    for (int c = 0x80; c <= 0xFF; c += 31)
        text += std::string("[t") + static_cast<char>(c) + "]\r\nv=" + std::to_string(c) + "\r\n";
    return text;
}

// A text as UTF-16 in either byte order, with or without its mark.
std::string Utf16(const std::string &ascii, bool little, bool mark)
{
    std::string out;
    if (mark)
        out += little ? "\xFF\xFE" : "\xFE\xFF";
    for (char c : ascii) {
        if (little) {
            // The zero byte is appended as a char. Appending it as a string literal would add
            // nothing, because a C string ends at its first NUL.
            out += c;
            out += '\0';
        } else {
            out += '\0';
            out += c;
        }
    }
    return out;
}

// Lines around the sizes of read buffers (4 KB, 32 KB, 64 KB): values and key names.
// (A name of 32,767 characters or more cannot be asked for: the Windows functions take
// it as a Unicode string, whose length is 16 bits of bytes, and answer the default.
// The portable reader finds it; the corpus keeps names below that length.)
std::string LongLines()
{
    // The sizes sit one below, at and one above 4096, 32768 and 65536, so a line that is split or
    // loses a byte at a buffer edge changes an answer.
    std::string text = "[s]\r\n";
    int i = 0;
    for (size_t n : {4095u, 4096u, 4097u, 32767u, 32768u, 32769u, 65535u, 65536u, 65537u}) {
        // Each size has its own letter, 'a' for 4095 up to 'i' for 65537, so that a value joined
        // with its neighbour can be told apart. Subtracting 32 below gives the upper-case letter
        // for the key name.
        const char c = static_cast<char>('a' + i);
        text += "v" + std::to_string(i) + "=" + std::string(n, c) + "\r\n";
        // Only 4095, 4096 and 4097 pass this test, giving key names made of A, B and C. The
        // longest permitted name, 32766 characters, is added after the loop, once as a key and
        // once as a section.
        if (n < 32767)
            text += std::string(n, static_cast<char>(c - 32)) + "=" + std::to_string(n) + "\r\n";
        ++i;
    }
    text += std::string(32766, 'N') + "=longest\r\n[" + std::string(32766, 'S') + "]\r\nk=2\r\n";
    // A short section at the very end shows whether a reader still finds its place after all the
    // long lines.
    return text + "[s2]\r\nafter=1\r\n";
}

// Builds the forms that the test writes out and queries. The queries listed with a form are those
// the parse would not produce by itself: names that must not match, other spellings, added or
// missing blanks. For example, "prefixes are no match" has the key "key" in Machine01 and asks for
// "ke" and "keys". A form with an empty list relies on the pairs that QueriesOf adds.
std::vector<Form> Corpus()
{
    // Longer than the 70000-byte buffer in CompareForm and shorter than the 200000-byte one, so
    // the value is asked for both cut and whole.
    const std::string longValue(100000, 'v');
    const std::string longName(5000, 'n');
    // Literals that contain NUL bytes carry the s suffix, which keeps their full length. Without
    // it the std::string would be built from a plain char pointer and stop at the first NUL, so a
    // UTF-16 form would shrink to a few bytes.
    return {
        {"plain CRLF", "[Machine01]\r\nController=FS16\r\nDevice=ISA3\r\n", {}},
        {"plain LF", "[Machine01]\nController=FS16\nDevice=ISA3\n", {}},
        {"no final line end", "[s]\r\nk=v", {}},
        {"names in upper case",
         "[MACHINE01]\r\nCONTROLLER=a\r\n",
         {{"machine01", "controller"}, {"Machine01", "Controller"}}},
        {"names in mixed case", "[mAcHiNe01]\r\ncOnTrOlLeR=b\r\n", {{"MACHINE01", "CONTROLLER"}}},
        {"prefixes are no match",
         "[Machine0]\nk=1\n[Machine01]\nkey=2\n",
         {{"Machine01", "ke"}, {"Machine01", "keys"}, {"Machine0", "k"}, {"Machine", "k"}}},
        {"duplicate sections",
         "[s]\r\na=1\r\n[S]\r\na=2\r\nb=3\r\n[t]\r\nc=4\r\n[s]\r\nd=5\r\n",
         {{"s", "b"}, {"s", "d"}, {"S", "c"}}},
        {"duplicate keys", "[s]\nk=1\nK=2\nk=3\n", {}},
        {"empty key before a duplicate", "[s]\nk=\nk=2\n", {}},
        {"key without '=' before a duplicate", "[s]\nk\nk=2\n", {}},
        {"blanks around everything",
         "  [  s  ]  \r\n \t k \t = \t v  v \t \r\n",
         {{"  s  ", "k"}, {"s", " \tk "}, {"  s  ", " \t k \t "}}},
        {"blanks inside names",
         "[NC Alarm Message]\r\nFS 16 = a b \r\nFS  16=c\r\n",
         {{"nc alarm message", "fs 16"}, {"NC  Alarm Message", "FS 16"}}},
        {"blank lines", "\r\n\r\n[s]\r\n\r\n \t \r\n\r\nk=v\r\n\r\n\r\nj=w\r\n", {}},
        {"tabs, VT and FF as blanks",
         "[s]\r\n\tk\t=\tv\t\r\n\vj\v=\vw\v\r\n\fi\f=\fx\f\r\n",
         {{"s", "j"}, {"s", "\vj"}, {"s", "i"}, {"s", "\fi"}}},
        {"Ctrl-Z", "[s]\r\nk=v\x1A\r\nj=\x1Aw\r\n\x1A", {}},
        {"double quotes", "[s]\r\nk=\"a b\"\r\nj= \" x \" \r\n", {}},
        {"single quotes", "[s]\r\nk='a b'\r\nj= ' x ' \r\n", {}},
        {"quote edges",
         "[q]\r\ne2=\"\"\r\ne1=''\r\nd1=\"\r\ns1='\r\nt3=\"\"\"\r\nmx=\"a'\r\nop=\"abc\r\n"
         "cl=abc\"\r\ndb=\"\"a\"\"\r\nin=\"a\"b\"\r\nsq='a'b'\r\nbl=\" \"\r\n",
         {}},
        {"quotes in names",
         "[\"s\"]\r\n\"k\"=v\r\n'j'=w\r\n",
         {{"s", "k"}, {"\"s\"", "k"}, {"\"s\"", "j"}}},
        {"comments",
         "[s]\r\n;k=1\r\n \t;j=2\r\ni=1 ;note\r\n;[t]\r\nh=3\r\n#g=4\r\n",
         {{"s", "k"}, {"s", ";k"}, {"s", "j"}, {"t", "h"}, {"s", "#g"}}},
        {"comment before any section", ";head\r\n[s]\r\nk=1\r\n", {{"", ";head"}}},
        {"CR alone", "[s]\nk=a\rj=b\n[t]\rm=1\n", {{"s", "j"}, {"t", "m"}, {"t]\rm", "m"}}},
        {"CR CR LF", "[s]\r\r\nk=v\r\r\nj=w\r\n", {}},
        {"UTF-8 byte-order mark", "\xEF\xBB\xBF[s]\r\nk=v\r\n", {}},
        {"byte-order mark before a key line", "\xEF\xBB\xBFk=early\r\n[s]\r\nk=v\r\n", {{"", "k"}}},
        {"byte-order mark in the middle",
         "[s]\r\n\xEF\xBB\xBFk=v\r\n",
         {{"s", "k"}, {"s", "\xEF\xBB\xBFk"}}},
        {"partial byte-order mark", "\xEF\xBB[s]\r\nk=v\r\n", {{"s", "k"}, {"\xEF\xBB[s]", "k"}}},
        {"section headers",
         "[a]b]\r\nk=1\r\n[s] trailing ; text\r\nk=2\r\n[]\r\nk=3\r\n[ \t ]\r\nj=4\r\n",
         {{"a]b", "k"}, {"a", "k"}, {"s", "k"}, {"", "k"}, {"", "j"}}},
        {"'[' lines without ']'",
         "[s]\r\n[broken\r\nk=v\r\n[t=5\r\n]u[=1\r\n",
         {{"s", "[broken"}, {"s", "[t"}, {"t", "k"}, {"s", "]u["}, {"broken", "k"}}},
        {"keys before the first section",
         "k=early\r\nflag\r\n[s]\r\nother=1\r\n",
         {{"", "k"}, {"", "flag"}, {"s", "k"}}},
        {"'[' line before the first section",
         "[nope\r\nk=1\r\n[s]\r\nk=2\r\n",
         {{"", "k"}, {"nope", "k"}}},
        {"empty values", "[s]\r\nk=\r\nj= \t \r\ni=\"\"\r\n", {}},
        {"keys without '='",
         "[s]\r\nflag\r\n  spaced flag  \r\nk=1\r\n",
         {{"s", "flag"}, {"s", "spaced flag"}}},
        {"empty key names", "[s]\r\n=v\r\n = w\r\nk=1\r\n", {{"s", ""}, {"s", " "}}},
        {"'=' in values and names", "[s]\r\nk=a=b\r\nj==x\r\ni = = y\r\n", {{"s", "k=a"}}},
        {"a very long value", "[s]\r\nk=" + longValue + "\r\nj=after\r\n", {}},
        {"a very long key name", "[s]\r\n" + longName + "=7\r\nk=1\r\n", {}},
        {"a very long section name", "[" + longName + "]\r\nk=8\r\n", {}},
        {"a very long comment", ";" + std::string(300000, 'c') + "\r\n[s]\r\nk=9\r\n", {}},
        {"a long line of blanks", "[s]\r\n" + std::string(70000, ' ') + "\r\nk=1\r\n", {}},
        {"truncation", "[s]\r\nplain=abcdef\r\nquoted=\"abcdef\"\r\nsingle='abcdef'\r\n", {}},
        {"integers with signs",
         "[s]\r\np=+7\r\nm=-45\r\nmm=--5\r\nms=- 5\r\nps=+\r\nms1=-\r\npm=+-3\r\nz=-0\r\n",
         {}},
        {"integers with blanks and quotes",
         "[s]\r\nb= \t 12 \t\r\nq=\" \t-12\"\r\nsp=1 2\r\nqs=\"  +9\"\r\nsq='42'\r\n",
         {}},
        {"integers with trailing text",
         "[s]\r\nt=12abc\r\nd=3.5\r\nc=7,5\r\ne=1e3\r\nu=12 ;note\r\n",
         {}},
        {"integers in other bases",
         "[s]\r\nh=0x10\r\nH=0X1f\r\nhg=0xg\r\nh0=0x\r\nnh=-0x10\r\nb=0b101\r\no=0o17\r\n"
         "lz=017\r\nhh=0x7fffffff\r\nhf=0xffffffff\r\nhx=0x100000000\r\nsh= 0x20\r\n",
         {}},
        {"integers that overflow",
         "[s]\r\nmax=2147483647\r\nmin=-2147483648\r\no1=2147483648\r\nu=4294967295\r\n"
         "w=4294967296\r\nw1=4294967297\r\nn=-4294967297\r\nbig=99999999999\r\n"
         "neg=-12345678901\r\nhuge=100000000000000000000\r\n",
         {}},
        {"integers longer than the integer read's buffer",
         "[s]\r\nz=" + std::string(40, '0') + "5\r\nd=" + std::string(35, '1') + "\r\nq=\"" +
             std::string(40, ' ') + "5\"\r\nt=12" + std::string(40, ' ') + "x\r\nx=0x" +
             std::string(30, '0') + "1\r\nn=-" + std::string(31, '0') + "7\r\n",
         {}},
        {"empty integer values", "[s]\r\ne=\r\nq=\"\"\r\nb=\" \"\r\nf\r\n", {}},
        {"NUL bytes",
         "[s]\r\nk=ab\0cd\r\nj=1\r\nz=\0x\r\nn\0junk=v\r\n[t\0x]\r\nm=2\r\n\0[u]\r\ni=3\r\n"s,
         {{"s", "n"}, {"t", "m"}, {"u", "i"}, {"s", "i"}}},
        {"bytes beyond ASCII in values", "[s]\r\nk=caf\xE9 \x80\x9F\xFF\r\nj=\xA0x\xA0\r\n", {}},
        {"many sections",
         ManyMachines(),
         {{"MACHINEff", "CONTROLLER"}, {"machine80", "cachecount"}, {"Machine100", "Device"}}},
        {"a nameless section only", "[]\r\nk=3\r\n", {{"", "k"}, {" ", "k"}}},
        {"a nameless section after a key", "x=1\r\n[]\r\nk=3\r\n", {{"", "k"}, {"", "x"}}},
        {"a blank section name after a comment", ";c\r\n[ ]\r\nk=3\r\n", {{"", "k"}, {"", ";c"}}},
        {"CR line ends only", "[s]\rk=1\rj=2\r\r[t]\rk=3", {{"t", "k"}}},
        {"mixed line ends", "[s]\n\rk=1\r\n\n\rj=2\n\r\n[t]\r\n\rk=3\n", {{"t", "k"}}},
        {"comment keys",
         "[s]\r\n;\r\n; k = 1\r\n;k=2\r\n  ;j\r\n[;x]\r\nk=3\r\n",
         {{"s", ";"}, {"s", "; k"}, {"s", ";k"}, {"s", " ;k"}, {"s", ";j"}, {";x", "k"}}},
        {"empty key names twice", "[s]\r\n=a\r\n=b\r\n \t=c\r\n", {{"s", ""}, {"s", "\t"}}},
        {"prefixes in other cases",
         "[s]\r\nhx=0X1F\r\nbx=0B11\r\nox=0O17\r\nhg=0x1G\r\nph=+0x10\r\nmh=- 0x10\r\n"
         "hm=0x-5\r\nd9=09\r\nb2=0b2\r\no8=0o8\r\nsp=  -  5\r\nhu=0xABCDEF\r\n",
         {}},
        {"control characters before digits",
         "[s]\r\nc=\x01\x02 5\r\nd=\1775\r\ne=\"\x01-7\"\r\n",
         {}},
        {"UTF-16 with a byte-order mark",
         "\xFF\xFE[\0s\0]\0\r\0\n\0k\0=\0v\0\r\0\n\0"s,
         {{"s", "k"}}},
        {"UTF-16 big-endian with a byte-order mark",
         "\xFE\xFF\0[\0s\0]\0\r\0\n\0k\0=\0v\0\r\0\n"s,
         {{"s", "k"}}},
        {"UTF-16 without a byte-order mark", "[\0s\0]\0\r\0\n\0k\0=\0v\0\r\0\n\0"s, {{"s", "k"}}},
        {"UTF-16 beyond ASCII",
         "\xFF\xFE[\0s\0]\0\n\0a\0=\0\xE9\0\n\0b\0=\0\xAC\x20\n\0c\0=\0\x42\x30\n\0"
         "d\0=\0\x3D\xD8\x00\xDE\n\0"s,
         {{"s", "a"}, {"s", "b"}, {"s", "c"}, {"s", "d"}}},
        {"UTF-8 with a byte-order mark beyond ASCII",
         "\xEF\xBB\xBF[s]\na=caf\xC3\xA9\nb=\xE2\x82\xAC\nc=\xE3\x81\x82\nd=\xF0\x9F\x98\x80\n"
         "e=\xC3(\n",
         {}},
        {"UTF-8 with a byte-order mark, not UTF-8 after it",
         "\xEF\xBB\xBF[s]\na=\xE2\x82(\nb=\x80\x80\nc=\xC0\xAF\nd=\xED\xA0\x80\n"
         "e=\xF4\x90\x80\x80\nf=\xF0\x9F\x98x\ng=\xE0\x80\x80\nh=\xFF\xFE\nk=\xC2",
         {}},
        // (A file of an odd length is left out: Wine reads the missing byte from past
        // its buffer, and answers differently from run to run.)
        {"UTF-16 odds and ends",
         "\xFF\xFE[\0s\0]\0\r\0a\0=\0\x52\x01\0\0x\0\r\0b\0=\0\x81\0\x80\0\r\0c\0=\0"
         "\x22\0q\0\x22\0\r\0d\0=\0z\0"s,
         {{"s", "a"}, {"s", "b"}, {"s", "c"}, {"s", "d"}}},
        {"an empty file", "", {{"s", "k"}, {"", "k"}, {"", ""}}},
        {"only line ends", "\r\n\n\r\r\n", {{"s", "k"}, {"", ""}}},
        {"bytes 0x80 to 0xFF in values and names", HighBytes(), {{"s", "all"}}},
        {"letters beyond ASCII in other cases",
         "[s]\r\nk\xC4=upper\r\nm\xE9=lower\r\n[\xC4\xD6]\r\nv=1\r\n",
         {{"s", "k\xE4"}, {"s", "m\xC9"}, {"\xE4\xF6", "v"}, {"\xC4\xD6", "v"}}},
        {"lines longer than the read buffers", LongLines(), {{"s2", "after"}}},
        {"UTF-16 little-endian with a mark, CR line ends",
         Utf16("[s]\rk=1\rj=2\r[t]\rk=3\r", true, true),
         {{"s", "j"}, {"t", "k"}}},
        {"UTF-16 big-endian with a mark, CR line ends",
         Utf16("[s]\rk=1\rj=2\r[t]\rk=3\r", false, true),
         {{"s", "j"}, {"t", "k"}}},
        {"UTF-16 big-endian without a mark", Utf16("[s]\r\nk=v\r\n", false, false), {{"s", "k"}}},
        {"UTF-16 with a mark, keys before any section and []",
         Utf16("k=early\r\n[]\r\nk=late\r\n[s]\r\nk=1\r\n", true, true),
         {{"", "k"}, {"s", "k"}}},
        {"UTF-8 byte-order mark, CR line ends", "\xEF\xBB\xBF[s]\rk=1\rj=2\r", {{"s", "j"}}},
        {"UTF-8 byte-order mark before a key and []",
         "\xEF\xBB\xBFk=early\r\n[]\r\nk=late\r\n[s]\r\nk=1\r\n",
         {{"", "k"}, {"s", "k"}}},
        {"a profile of the library",
         "; zavcfg.ini\r\n\r\n[Machine01]\r\nController=WQ\r\nDevice=ISA1\r\nCacheEnable=1\r\n"
         "CacheCount=128\r\n\r\n[HOSTS]\r\nTCP1=192.168.0.10:8193\r\nMR1 = UA, 1, 2, 3, "
         "10.0.0.1\r\n\r\n[System]\r\nYearFormat=1900\r\nConnectingTimeOut = 20 ; s\r\n"
         "LogType=1\r\nLogDir=C:/zav/log\r\n\r\n[Locale]\r\nLanguage=ENGLISH\r\n",
         {{"system", "logdir"}, {"hosts", "tcp2"}}},
    };
}

// Printable form of a text for the report.
std::string Show(const std::string &s)
{
    std::string out = "\"";
    // The bytes are taken as unsigned char. A negative char would be widened to an int and printed
    // as eight hex digits, which would not fit in hex.
    for (unsigned char c : s.substr(0, 60)) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    if (s.size() > 60)
        out += "...(" + std::to_string(s.size()) + ")";
    return out + "\"";
}

// The lambda takes unsigned char because toupper is undefined for negative values other than EOF.
// In the C locale, where a program starts, only ASCII letters change, so the corpus lists its
// other-case queries for letters beyond ASCII by hand.
std::string Upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The queries of a form: its own, and every pair the parse finds (a long section
// list is sampled at both ends).
std::vector<Query> QueriesOf(const Form &form, const Profile &p)
{
    std::vector<Query> q = form.Queries;
    std::set<std::pair<std::string, std::string>> seen;
    for (const Query &x : q)
        seen.insert({x.Section, x.Key});
    // Adds a pair only once. Duplicate keys or sections in the profile give the same pair again,
    // and one query is enough, since the answer shows which duplicate each reader prefers.
    auto add = [&](const std::string &s, const std::string &k) {
        if (seen.insert({s, k}).second)
            q.push_back({s, k});
    };
    const size_t n = p.Sections.size();
    for (size_t si = 0; si < n; ++si) {
        // Above 12 sections only the first six and the last six are kept. With 255 sections these
        // are the indexes 0 to 5 and 249 to 254; the rest are skipped because each query costs
        // many comparisons.
        if (n > 12 && si >= 6 && si + 6 < n)
            continue;
        const ProfileSection &sec = p.Sections[si];
        const std::string s = ProfileField(p, sec.NameOff, sec.NameLen);
        for (uint32_t ki = 0; ki < sec.KeyCount; ++ki) {
            // The keys of a section lie next to each other in p.Keys, starting at FirstKey. Names
            // are stored as an offset and a length, which ProfileField turns into text.
            const ProfileKey key = p.Keys[sec.FirstKey + ki];
            const std::string k = ProfileField(p, key.NameOff, key.NameLen);
            add(s, k);
            // The cases are crossed, so Machine01/Controller is also asked for as
            // MACHINE01/controller. If the names already have these cases, the pair is dropped as
            // a repeat.
            add(Upper(s), Lower(k));
        }
        add(s, "missing");
    }
    // This does not depend on the parse, so even a form in which no section is found has a query,
    // and it covers the answer for an absent section.
    add("missing", "k");
    return q;
}

// Gathers the results of all forms. Lines gets one entry for each differing answer, while Compared
// counts every comparison, equal or not: 68 for each query, from 5 defaults times 13 sizes plus 3
// integer defaults.
struct Differences {
    std::vector<std::string> Lines;
    size_t Compared = 0;
};

// The portable side parses form.Text from memory and the Windows side reads the file at path, so
// the file must already hold exactly these bytes.
void CompareForm(const Form &form, const std::string &path, Differences &d)
{
    Profile p;
    ProfileParse(p, form.Text);
    // The defaults with blanks at the start or end show whether both readers trim a default alike;
    // the null one shows how each treats a default that is not given.
    static const char *const kDefaults[] = {"dflt", "", "d f  ", "  x", nullptr};
    // Sizes include the terminator. The small ones cut short values at each position: "abcdef"
    // needs 7, is cut at 6, and at 1 there is room for the terminator only. No size may exceed the
    // buffers below, and 0 is left out because strlen needs a terminator to be written.
    static const int32_t kSizes[] = {1, 2, 3, 4, 5, 6, 7, 8, 16, 64, 300, 70000, 200000};
    // With several defaults, a returned default can be told from a parsed number: an answer of 0
    // for the default 0 could be either, but not if -77 gives 0 as well.
    static const int32_t kIntDefaults[] = {-77, 0, 12345};
    std::vector<char> win(200000 + 16), ours(200000 + 16);
    for (const Query &q : QueriesOf(form, p)) {
        const std::string where =
            std::string(form.What) + ": [" + Show(q.Section) + "] " + Show(q.Key);
        for (const char *def : kDefaults) {
            for (int32_t size : kSizes) {
                // Both buffers are refilled before every call, so that text left by the previous
                // query cannot pass for an answer.
                std::fill(win.begin(), win.end(), '#');
                std::fill(ours.begin(), ours.end(), '#');
                const int32_t nw = static_cast<int32_t>(
                    GetPrivateProfileStringA(q.Section.c_str(), q.Key.c_str(), def, win.data(),
                                             static_cast<DWORD>(size), path.c_str()));
                const int32_t no =
                    ProfileGetString(p, q.Section.c_str(), q.Key.c_str(), def, ours.data(), size);
                const std::string sw(win.data(), std::strlen(win.data()));
                const std::string so(ours.data(), std::strlen(ours.data()));
                ++d.Compared;
                // The count is compared as well as the text. The text is taken only up to the
                // first NUL, so a difference behind one, or a wrong length returned with the right
                // text, would show in the count alone.
                if (nw != no || sw != so)
                    d.Lines.push_back(where + " default " + (def ? Show(def) : "null") + " size " +
                                      std::to_string(size) + ": Windows " + std::to_string(nw) +
                                      " " + Show(sw) + ", ours " + std::to_string(no) + " " +
                                      Show(so));
            }
        }
        for (int32_t def : kIntDefaults) {
            // The Windows function returns an unsigned number. The cast brings negative answers
            // back: the default -77 arrives as 4294967219 and becomes -77 again.
            const int32_t vw = static_cast<int32_t>(
                GetPrivateProfileIntA(q.Section.c_str(), q.Key.c_str(), def, path.c_str()));
            const int32_t vo = ProfileGetInt(p, q.Section.c_str(), q.Key.c_str(), def);
            ++d.Compared;
            if (vw != vo)
                d.Lines.push_back(where + " integer, default " + std::to_string(def) +
                                  ": Windows " + std::to_string(vw) + ", ours " +
                                  std::to_string(vo));
        }
    }
}

// Writes the bytes as they are. A stream in text mode would turn each LF into CR LF and spoil the
// forms that test line ends. An empty text leaves an empty file and counts as success.
bool WriteBytes(const std::string &path, const std::string &text)
{
    // CREATE_ALWAYS empties an existing file first. The share mode 0 keeps others from opening the
    // file while this handle is open, so it has to be closed before the Windows reader is asked.
    const HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    // A write that reports success but stores fewer bytes counts as a failure, since the two
    // readers would then see different texts.
    const bool ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                    written == text.size();
    CloseHandle(h);
    return ok;
}

TEST(ProfileDiff, TheCorpusReadsAlikeOnBothReaders)
{
    char temp[MAX_PATH] = {};
    ASSERT_GT(GetTempPathA(sizeof temp, temp), 0u);
    // The temporary path ends in a backslash, so the name is simply appended. The process id keeps
    // test runs at the same time apart. The full path matters: for a bare file name the profile
    // functions would look in the Windows directory.
    const std::string dir =
        std::string(temp) + "zavcfg-diff-" + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr));

    const std::vector<Form> corpus = Corpus();
    // Keeps the test from passing on a corpus that has been emptied or cut down by accident.
    EXPECT_GE(corpus.size(), 40u);
    Differences d;
    for (size_t i = 0; i < corpus.size(); ++i) {
        // A file of its own for every form: no cached reading of an earlier one.
        const std::string path = dir + "\\form" + std::to_string(i) + ".ini";
        // Stops the test if the file cannot be written, because the Windows reader would then
        // answer from a missing or incomplete file and every difference would be misleading.
        ASSERT_TRUE(WriteBytes(path, corpus[i].Text)) << corpus[i].What;
        CompareForm(corpus[i], path, d);
        DeleteFileA(path.c_str());
    }
    // Only an empty directory can be removed, which is why each form's file is deleted within the
    // loop.
    RemoveDirectoryA(dir.c_str());

    std::string report;
    // The report stops after 100 lines, as one wrong rule can change the answers for many sizes
    // and defaults at once. The message still gives the full number of differences.
    for (size_t i = 0; i < d.Lines.size() && i < 100; ++i)
        report += d.Lines[i] + "\n";
    EXPECT_TRUE(d.Lines.empty()) << d.Lines.size() << " of " << d.Compared << " answers differ:\n"
                                 << report;
    // Printed on success too, so that a drop in the number of comparisons can be noticed.
    std::printf("%zu profile forms, %zu answers compared\n", corpus.size(), d.Compared);
}

} // namespace
