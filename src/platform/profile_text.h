// What the parts of the portable profile reader share: the blanks, the name
// comparison and hash, and the shape of a key line.  Private to the reader
// (profile_parse.cpp, profile_rules.cpp, profile_encoding.cpp, profile_hold.cpp).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/profile.h"

// Texts are parsed up to this many bytes, so that offsets fit uint32_t and indexes
// fit the int32_t results of the lookups.
constexpr size_t PROFILE_MAX_TEXT = 0x7FFFFFFF;

// Sections with more keys than this get their keys into the key index; the keys of
// smaller ones are compared in turn.
constexpr uint32_t INDEXED_SECTION_KEYS = 16;

// 0x1A is the DOS end-of-file mark, which the Windows profile functions also take for
// white space.
constexpr bool ProfileBlankByte(unsigned c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' || c == 0x1A;
}

struct ProfileBlankTable {
    bool Is[256];
    constexpr ProfileBlankTable() : Is()
    {
        for (unsigned c = 0; c < 256; ++c)
            Is[c] = ProfileBlankByte(c);
    }
};
inline constexpr ProfileBlankTable PROFILE_BLANKS;

inline bool IsBlank(unsigned char c)
{
    return PROFILE_BLANKS.Is[c];
}

// Narrows [b, e) of `s` to its non-blank part.
inline void Trim(const char *s, size_t &b, size_t &e)
{
    while (b < e && IsBlank(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && IsBlank(static_cast<unsigned char>(s[e - 1])))
        --e;
}

// The asked name `q` without surrounding blanks: start in *q, length returned.
size_t TrimQuery(const char *&q);

// Eight bytes with every ASCII capital letter made small: a byte is a capital when its
// low seven bits lie in 'A'..'Z' and its high bit is clear.
inline uint64_t FoldWord(uint64_t w)
{
    constexpr uint64_t ONES = 0x0101010101010101ull;
    constexpr uint64_t HIGHS = 0x8080808080808080ull;
    const uint64_t low = w & ~HIGHS;
    const uint64_t fromA = low + ONES * (0x80 - 'A'); // high bit: at least 'A'
    const uint64_t pastZ = low + ONES * (0x7F - 'Z'); // high bit: beyond 'Z'
    const uint64_t capital = (fromA ^ pastZ) & ~w & HIGHS;
    return w | (capital >> 2); // 0x80 >> 2 is the 0x20 of the small letter
}

// a[0, n) equals b[0, n) ignoring ASCII case, compared eight bytes at a time.
// The last 1 to 7 bytes of a name as a word, zero above them: what a memcpy of `n`
// bytes into a zeroed word gives, read with two overlapping loads instead, so that the
// word is not stored byte by byte and read back whole (the processor stalls on that).
inline uint64_t TailWord(const char *s, size_t n)
{
    uint64_t w = 0;
    if constexpr (std::endian::native == std::endian::little) {
        if (n >= 4) {
            uint32_t lo = 0, hi = 0;
            std::memcpy(&lo, s, 4);
            std::memcpy(&hi, s + n - 4, 4);
            w = lo | static_cast<uint64_t>(hi) << ((n - 4) * 8);
        } else if (n >= 2) {
            uint16_t lo = 0, hi = 0;
            std::memcpy(&lo, s, 2);
            std::memcpy(&hi, s + n - 2, 2);
            w = lo | static_cast<uint64_t>(hi) << ((n - 2) * 8);
        } else {
            w = static_cast<unsigned char>(s[0]);
        }
    } else {
        std::memcpy(&w, s, n);
    }
    return w;
}

inline bool SameNameNoCase(const char *a, const char *b, size_t n)
{
    while (n >= 8) {
        uint64_t x = 0, y = 0;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        if (x != y && FoldWord(x) != FoldWord(y))
            return false;
        a += 8;
        b += 8;
        n -= 8;
    }
    if (n == 0)
        return true;
    const uint64_t x = TailWord(a, n);
    const uint64_t y = TailWord(b, n);
    return x == y || FoldWord(x) == FoldWord(y);
}

// Name [off, off + len) of `text` equals q[0, qlen) ignoring ASCII case.
bool NameEquals(const ProfileBuffer &text, uint32_t off, uint32_t len, const char *q, size_t qlen);

// Hash of a name, alike for names that differ in ASCII case only; `seed` is the
// section of a key (0 for section names).
uint32_t NameHash(const char *s, size_t len, uint32_t seed);

// A key line [b, e) of `s` (trimmed, not blank) into `key`: the name runs to the first
// '=', the value follows it.  `nul`: the line holds a NUL byte.
void KeyLine(const char *s, size_t b, size_t e, bool nul, ProfileKey &key);

// The bytes of a text the parse reads: at most PROFILE_MAX_TEXT.
inline size_t TextEnd(const ProfileBuffer &t)
{
    return t.size() < PROFILE_MAX_TEXT ? t.size() : PROFILE_MAX_TEXT;
}

inline bool HasUtf8Mark(const ProfileBuffer &t)
{
    return t.size() >= 3 && static_cast<unsigned char>(t[0]) == 0xEF &&
           static_cast<unsigned char>(t[1]) == 0xBB && static_cast<unsigned char>(t[2]) == 0xBF;
}

// Index into p.Sections of the first section named q[0, qlen) (trimmed), or -1.
int32_t ProfileFindSectionNamed(const Profile &p, const char *q, size_t qlen);

// Index into p.Keys of the first key named q[0, qlen) (trimmed) in section si, or -1.
int32_t ProfileFindKeyNamed(const Profile &p, int32_t si, const char *q, size_t qlen);

// Reads a text with a byte-order mark as the Windows profile functions read it
// (profile_encoding.cpp); any other text is left as it is.  Out of memory the text is
// left failed (ProfileBuffer::Failed).
void ProfileReadEncoding(ProfileBuffer &text);
