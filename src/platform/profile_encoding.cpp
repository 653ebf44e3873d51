// Texts with a byte-order mark, read as the Windows profile functions read them on a
// system whose ANSI code page is Windows-1252.
#include <utility>

#include "platform/profile_text.h"

namespace
{

// The Windows-1252 byte of code point c, '?' when it has none.
char Cp1252(uint32_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return static_cast<char>(c);
    static const uint16_t high[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    for (uint32_t i = 0; i < 32; ++i) {
        if (high[i] == c)
            return static_cast<char>(0x80 + i);
    }
    return '?';
}

// The UTF-8 text after its mark as Windows-1252 bytes.  A sequence that is not UTF-8
// gives one '?' for its longest valid beginning, for its first byte, or for a lead byte
// and a second byte outside the lead's range (an overlong form, a surrogate, a
// character beyond U+10FFFF); a character beyond U+FFFF gives two, as its two UTF-16
// halves do.
// `in` holds n bytes, the mark included.  Out of memory `out` is left failed.
void Utf8ToCp1252(const char *in, size_t n, ProfileBuffer &out)
{
    const auto at = [in](size_t i) { return static_cast<unsigned char>(in[i]); };
    for (size_t i = 3; i < n;) {
        const unsigned char c = at(i);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        size_t len = 0;
        uint32_t cp = 0;
        unsigned char lo = 0x80, hi = 0xBF; // range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1Fu;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0Fu;
            lo = c == 0xE0 ? 0xA0 : 0x80;
            hi = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07u;
            lo = c == 0xF0 ? 0x90 : 0x80;
            hi = c == 0xF4 ? 0x8F : 0xBF;
        }
        size_t j = 1;
        for (; j < len && i + j < n; ++j) {
            const unsigned char t = at(i + j);
            if (t < 0x80 || t > 0xBF)
                break;
            if (j == 1 && (t < lo || t > hi)) {
                j = 2; // a second byte outside the lead's range goes with it
                break;
            }
            cp = (cp << 6) | (t & 0x3Fu);
        }
        if (len == 0 || j < len) {
            out.push_back('?');
            i += j;
            continue;
        }
        if (cp > 0xFFFF)
            out.Append("??", 2);
        else
            out.push_back(Cp1252(cp));
        i += len;
    }
}

} // namespace

// Reads a text with a byte-order mark as the Windows profile functions read it on a
// system whose ANSI code page is Windows-1252: UTF-16 (either byte order) and, when it
// holds anything beyond ASCII, UTF-8 are decoded and every character is given as its
// Windows-1252 byte, '?' when it has none.  A UTF-8 text keeps its mark in front.  Out
// of memory the text is left failed.
void ProfileReadEncoding(ProfileBuffer &text)
{
    if (text.Failed())
        return;
    const size_t n = text.size() < PROFILE_MAX_TEXT ? text.size() : PROFILE_MAX_TEXT;
    const auto at = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
    ProfileBuffer out;
    if (n >= 2 && ((at(0) == 0xFF && at(1) == 0xFE) || (at(0) == 0xFE && at(1) == 0xFF))) {
        const bool little = at(0) == 0xFF;
        out.reserve(n / 2);
        for (size_t i = 2; i < n; i += 2) {
            // A last odd byte is read with a zero byte after it.
            const uint32_t first = at(i);
            const uint32_t second = i + 1 < n ? at(i + 1) : 0u;
            out.push_back(Cp1252(little ? (first | (second << 8)) : ((first << 8) | second)));
        }
    } else if (HasUtf8Mark(text)) {
        bool ascii = true;
        for (size_t i = 3; i < n && ascii; ++i)
            ascii = at(i) < 0x80;
        if (ascii)
            return;
        out.Assign(text.data(), 3);
        Utf8ToCp1252(text.data(), n, out);
    } else {
        return;
    }
    text = std::move(out); // a failed `out` leaves the text failed
}
