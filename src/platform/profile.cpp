// The portable profile-file reader: one pass over the text builds the section and key
// tables (offsets into the text) and the hash indexes of the names; lookups allocate
// nothing.  The rules it follows are listed in profile.h.
#include "platform/profile.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

namespace
{

// Texts are parsed up to this many bytes, so that offsets fit uint32_t and indexes
// fit the int32_t results of the lookups.
constexpr size_t PROFILE_MAX_TEXT = 0x7FFFFFFF;

// Sections with more keys than this get their keys into the key index; the keys of
// smaller ones are compared in turn.
constexpr uint32_t INDEXED_SECTION_KEYS = 16;

// 0x1A is the DOS end-of-file mark, which the Windows profile functions also take for
// white space.
constexpr bool BlankByte(unsigned c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' || c == 0x1A;
}

struct BlankTable {
    bool Is[256];
    constexpr BlankTable() : Is()
    {
        for (unsigned c = 0; c < 256; ++c)
            Is[c] = BlankByte(c);
    }
};
constexpr BlankTable BLANKS;

inline bool IsBlank(unsigned char c)
{
    return BLANKS.Is[c];
}

unsigned char FoldCase(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Narrows [b, e) of `s` to its non-blank part.
inline void Trim(const char *s, size_t &b, size_t &e)
{
    while (b < e && IsBlank(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && IsBlank(static_cast<unsigned char>(s[e - 1])))
        --e;
}

// Cuts [b, e) of `s` at its first NUL byte: the field is handed on as a C string.
void CutAtNul(const char *s, size_t b, size_t &e)
{
    const void *nul = std::memchr(s + b, '\0', e - b);
    if (nul != nullptr)
        e = static_cast<size_t>(static_cast<const char *>(nul) - s);
}

// Name [b, e) of `s` trimmed and cut, as it is stored in the tables.  `mayHoldNul`:
// the line holds a NUL byte somewhere (without one there is nothing to cut).
void NameField(const char *s, size_t &b, size_t &e, bool mayHoldNul)
{
    Trim(s, b, e);
    if (b < e && mayHoldNul)
        CutAtNul(s, b, e);
}

// The asked name `q` without surrounding blanks: start in *q, length returned.
size_t TrimQuery(const char *&q)
{
    size_t b = 0;
    size_t e = std::strlen(q);
    Trim(q, b, e);
    q += b;
    return e - b;
}

bool NameEquals(const std::string &text, uint32_t off, uint32_t len, const char *q, size_t qlen)
{
    if (len != qlen)
        return false;
    const char *s = text.data() + off;
    if (std::memcmp(s, q, qlen) == 0)
        return true;
    for (size_t i = 0; i < qlen; ++i) {
        if (FoldCase(static_cast<unsigned char>(s[i])) !=
            FoldCase(static_cast<unsigned char>(q[i])))
            return false;
    }
    return true;
}

// Hash of a name, seeded for the key index with the section the key belongs to.  It
// reads eight bytes at a time with bit 5 of every byte set, so that names that differ
// only in ASCII case hash alike (so do some other pairs of bytes, which NameEquals
// then tells apart).
uint32_t NameHash(const char *s, size_t len, uint32_t seed)
{
    uint64_t h = (static_cast<uint64_t>(seed) << 32) ^ len;
    while (len > 0) {
        const size_t n = len < 8 ? len : 8;
        uint64_t w = 0;
        std::memcpy(&w, s, n);
        w |= 0x2020202020202020ull;
        h = (h ^ w) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 32;
        s += n;
        len -= n;
    }
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return static_cast<uint32_t>(h);
}

// A power of two of slots, at least twice `entries`; none for no entries.
size_t IndexSlots(size_t entries)
{
    if (entries == 0)
        return 0;
    size_t n = 8;
    while (n < 2 * entries)
        n *= 2;
    return n;
}

void BuildSectionIndex(Profile &p)
{
    const size_t slots = IndexSlots(p.Sections.size());
    p.SectionIndex.assign(slots, 0);
    const char *text = p.Text.data();
    for (size_t i = 0; i < p.Sections.size(); ++i) {
        const ProfileSection &sec = p.Sections[i];
        size_t at = NameHash(text + sec.NameOff, sec.NameLen, 0) & (slots - 1);
        for (;;) {
            const uint32_t e = p.SectionIndex[at];
            if (e == 0) {
                p.SectionIndex[at] = static_cast<uint32_t>(i + 1);
                break;
            }
            const ProfileSection &old = p.Sections[e - 1];
            if (NameEquals(p.Text, old.NameOff, old.NameLen, text + sec.NameOff, sec.NameLen))
                break; // a later section of a name already indexed is never read
            at = (at + 1) & (slots - 1);
        }
    }
}

void BuildKeyIndex(Profile &p)
{
    // Only the first section of each name is ever searched; it is the one the section
    // index holds.
    size_t entries = 0;
    for (const uint32_t e : p.SectionIndex) {
        if (e != 0 && p.Sections[e - 1].KeyCount > INDEXED_SECTION_KEYS)
            entries += p.Sections[e - 1].KeyCount;
    }
    const size_t slots = IndexSlots(entries);
    p.KeyIndex.assign(slots, 0);
    if (slots == 0)
        return;
    const char *text = p.Text.data();
    for (const uint32_t e : p.SectionIndex) {
        if (e == 0 || p.Sections[e - 1].KeyCount <= INDEXED_SECTION_KEYS)
            continue;
        const ProfileSection &sec = p.Sections[e - 1];
        for (uint32_t k = sec.FirstKey; k < sec.FirstKey + sec.KeyCount; ++k) {
            const uint32_t off = p.Keys.NameOff(k);
            const uint32_t len = p.Keys.NameLen(k);
            size_t at = NameHash(text + off, len, e) & (slots - 1);
            for (;;) {
                const uint32_t f = p.KeyIndex[at];
                if (f == 0) {
                    p.KeyIndex[at] = k + 1;
                    break;
                }
                // The first key of a name wins; slots of other sections share the table.
                if (f - 1 >= sec.FirstKey && f - 1 < k &&
                    NameEquals(p.Text, p.Keys.NameOff(f - 1), p.Keys.NameLen(f - 1), text + off,
                               len))
                    break;
                at = (at + 1) & (slots - 1);
            }
        }
    }
}

// A key line [b, e) of `s` (trimmed, not blank) into `key`: the name runs to the first
// '=', the value follows it.  `nul`: the line holds a NUL byte.
void KeyLine(const char *s, size_t b, size_t e, bool nul, ProfileKey &key)
{
    const void *eq = std::memchr(s + b, '=', e - b);
    size_t nb = b;
    size_t ne = eq != nullptr ? static_cast<size_t>(static_cast<const char *>(eq) - s) : e;
    if (eq != nullptr) {
        size_t vb = ne + 1;
        size_t ve = e;
        NameField(s, vb, ve, nul);
        key.ValueOff = static_cast<uint32_t>(vb);
        key.ValueLen = static_cast<uint32_t>(ve - vb);
        key.HasValue = 1;
    }
    NameField(s, nb, ne, nul);
    key.NameOff = static_cast<uint32_t>(nb);
    key.NameLen = static_cast<uint32_t>(ne - nb);
}

// The end of the line that holds s[at]: the next CR or LF, or `end`.
size_t LineEnd(const char *s, size_t at, size_t end)
{
    while (at < end && s[at] != '\n' && s[at] != '\r')
        ++at;
    return at;
}

size_t TextEnd(const Profile &p)
{
    return p.Text.size() < PROFILE_MAX_TEXT ? p.Text.size() : PROFILE_MAX_TEXT;
}

bool HasUtf8Mark(const std::string &t)
{
    return t.size() >= 3 && static_cast<unsigned char>(t[0]) == 0xEF &&
           static_cast<unsigned char>(t[1]) == 0xBB && static_cast<unsigned char>(t[2]) == 0xBF;
}

// Where the lines of section i begin (after its header line) and end (where the next
// header line begins); i == -1: the lines before the first header.
size_t HeaderLineStart(const Profile &p, size_t i)
{
    size_t at = p.Sections[i].NameOff;
    while (at > 0 && p.Text[at - 1] != '\n' && p.Text[at - 1] != '\r')
        --at;
    return at;
}
void SectionLines(const Profile &p, int32_t i, size_t &from, size_t &to)
{
    const size_t next = static_cast<size_t>(i + 1);
    to = next < p.Sections.size() ? HeaderLineStart(p, next) : TextEnd(p);
    from = i < 0 ? (HasUtf8Mark(p.Text) ? 3 : 0)
                 : LineEnd(p.Text.data(), p.Sections[static_cast<size_t>(i)].NameOff, to);
}

// The first key line named `key` (qlen characters, trimmed) among the lines [from, to):
// for what the Windows functions find where the tables hold nothing, the lines before
// the first header and comment lines.  `commentsOnly`: only lines whose first non-blank
// character is ';' count.
bool ScanKeyLines(const Profile &p, size_t from, size_t to, const char *key, size_t qlen,
                  bool commentsOnly, ProfileKey &found)
{
    const char *s = p.Text.data();
    for (size_t pos = from; pos < to;) {
        size_t b = pos;
        size_t e = LineEnd(s, pos, to);
        pos = e < to ? e + 1 : to;
        Trim(s, b, e);
        if (b == e || (commentsOnly && s[b] != ';'))
            continue;
        ProfileKey k{};
        KeyLine(s, b, e, std::memchr(s + b, '\0', e - b) != nullptr, k);
        if (NameEquals(p.Text, k.NameOff, k.NameLen, key, qlen)) {
            found = k;
            return true;
        }
    }
    return false;
}

// A value as the readers take it: null Text when the key is missing or has no '='.
struct ProfileValue {
    const char *Text;
    size_t Len;
    bool Quoted; // one pair of quotes was removed
};

// The value of key `k` with one pair of matching surrounding quotes removed.
ProfileValue Unquoted(const Profile &p, const ProfileKey &k)
{
    if (k.HasValue == 0)
        return {nullptr, 0, false};
    const char *v = p.Text.data() + k.ValueOff;
    const size_t len = k.ValueLen;
    if (len >= 2 && (v[0] == '"' || v[0] == '\'') && v[len - 1] == v[0])
        return {v + 1, len - 2, true};
    return {v, len, false};
}

int32_t FindKeyIn(const Profile &p, int32_t si, const char *key);

// The value of `key` in section si (-1 or out of range: none).  A key whose name begins
// with ';' can only be a comment line, which the tables leave out and the Windows
// functions read as a key like any other.
ProfileValue FindValue(const Profile &p, int32_t si, const char *key)
{
    if (si < 0 || key == nullptr || static_cast<size_t>(si) >= p.Sections.size())
        return {nullptr, 0, false};
    const char *q = key;
    const size_t qlen = TrimQuery(q);
    if (qlen > 0 && q[0] == ';') {
        size_t from = 0, to = 0;
        SectionLines(p, si, from, to);
        ProfileKey k{};
        return ScanKeyLines(p, from, to, q, qlen, true, k) ? Unquoted(p, k)
                                                           : ProfileValue{nullptr, 0, false};
    }
    const int32_t k = FindKeyIn(p, si, key);
    return k < 0 ? ProfileValue{nullptr, 0, false} : Unquoted(p, p.Keys[static_cast<size_t>(k)]);
}

// The value of `key` in the section named `section`.  The empty name (or a blank one)
// names the lines before the first header, as for the Windows functions; a section
// headed "[]" is never read.
ProfileValue FindNamedValue(const Profile &p, const char *section, const char *key)
{
    if (section == nullptr || key == nullptr)
        return {nullptr, 0, false};
    const char *s = section;
    if (TrimQuery(s) != 0)
        return FindValue(p, ProfileFindSection(p, section), key);
    const char *q = key;
    const size_t qlen = TrimQuery(q);
    size_t from = 0, to = 0;
    SectionLines(p, -1, from, to);
    ProfileKey k{};
    return ScanKeyLines(p, from, to, q, qlen, false, k) ? Unquoted(p, k)
                                                        : ProfileValue{nullptr, 0, false};
}

// Stores the value (or the default, without its trailing spaces, when there is none)
// into buf of `size` >= 1 bytes, as GetPrivateProfileStringA does.  A value that lost
// its quotes is cut as the Windows function cuts it: the value with its closing quote
// is cut to size - 1 characters, and when that cut reached the closing quote, the last
// character is dropped; so a buffer one larger than the value holds one character less.
int32_t StoreValue(const ProfileValue &v, const char *def, char *buf, int32_t size)
{
    const size_t room = static_cast<size_t>(size) - 1;
    const char *src = v.Text;
    size_t n = 0;
    if (src == nullptr) {
        src = def != nullptr ? def : "";
        size_t len = std::strlen(src);
        while (len > 0 && src[len - 1] == ' ')
            --len;
        n = len < room ? len : room;
    } else if (!v.Quoted) {
        n = v.Len < room ? v.Len : room;
    } else {
        const size_t withQuote = v.Len + 1;
        const size_t cut = withQuote < room ? withQuote : room;
        n = static_cast<size_t>(size) >= withQuote ? (cut > 0 ? cut - 1 : 0) : cut;
    }
    std::memmove(buf, src, n); // the caller may pass its buffer as the default
    buf[n] = '\0';
    return static_cast<int32_t>(n);
}

// The integer of a text as the Windows function converts it: characters up to ' '
// skipped, an optional sign, then digits in base 16 after "0x", 8 after "0o", 2 after
// "0b" (lower case only), else 10, up to the first character that is no digit of the
// base.  Wraps modulo 2^32.
uint32_t TextInteger(const char *s)
{
    while (*s != '\0' && static_cast<unsigned char>(*s) <= ' ')
        ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') {
        negative = *s == '-';
        ++s;
    }
    uint32_t base = 10;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'o' || s[1] == 'b')) {
        base = s[1] == 'x' ? 16 : s[1] == 'o' ? 8 : 2;
        s += 2;
    }
    uint32_t value = 0;
    for (;; ++s) {
        const unsigned char c = static_cast<unsigned char>(*s);
        uint32_t d = 36;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'z')
            d = c - 'a' + 10u;
        else if (c >= 'A' && c <= 'Z')
            d = c - 'A' + 10u;
        if (d >= base)
            break;
        value = value * base + d;
    }
    return negative ? 0u - value : value;
}

// The Windows function reads the value as a text of at most 29 characters (cut and
// unquoted as the string reader does) and converts that; an empty text gives `def`.
int32_t IntegerValue(const ProfileValue &v, int32_t def)
{
    char text[30];
    if (StoreValue(v, "", text, sizeof text) == 0)
        return def;
    return static_cast<int32_t>(TextInteger(text));
}

// --- texts with a byte-order mark ---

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
void Utf8ToCp1252(const std::string &in, std::string &out)
{
    const size_t n = in.size();
    const auto at = [&in](size_t i) { return static_cast<unsigned char>(in[i]); };
    for (size_t i = 3; i < n;) {
        const unsigned char c = at(i);
        if (c < 0x80) {
            out += static_cast<char>(c);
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
            out += '?';
            i += j;
            continue;
        }
        if (cp > 0xFFFF)
            out += "??";
        else
            out += Cp1252(cp);
        i += len;
    }
}

// Reads a text with a byte-order mark as the Windows profile functions read it on a
// system whose ANSI code page is Windows-1252: UTF-16 (either byte order) and, when it
// holds anything beyond ASCII, UTF-8 are decoded and every character is given as its
// Windows-1252 byte, '?' when it has none.  A UTF-8 text keeps its mark in front.
void ReadEncoding(std::string &text)
{
    const size_t n = text.size() < PROFILE_MAX_TEXT ? text.size() : PROFILE_MAX_TEXT;
    const auto at = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
    std::string out;
    if (n >= 2 && ((at(0) == 0xFF && at(1) == 0xFE) || (at(0) == 0xFE && at(1) == 0xFF))) {
        const bool little = at(0) == 0xFF;
        out.reserve(n / 2);
        for (size_t i = 2; i < n; i += 2) {
            // A last odd byte is read with a zero byte after it.
            const uint32_t first = at(i);
            const uint32_t second = i + 1 < n ? at(i + 1) : 0u;
            out += Cp1252(little ? (first | (second << 8)) : ((first << 8) | second));
        }
    } else if (HasUtf8Mark(text)) {
        bool ascii = true;
        for (size_t i = 3; i < n && ascii; ++i)
            ascii = at(i) < 0x80;
        if (ascii)
            return;
        out.assign(text, 0, 3);
        Utf8ToCp1252(text.substr(0, n), out);
    } else {
        return;
    }
    text = std::move(out);
}

// Holds of the profile (see profile.h).  The owner is compared without the mutex: a
// thread finds its own id there only when it stored it itself and has not let go.
std::mutex g_HoldMutex;
std::atomic<std::thread::id> g_HoldOwner;
uint32_t g_HoldDepth = 0;  // guarded by g_HoldMutex
uint64_t g_HoldNumber = 0; // guarded by g_HoldMutex

} // namespace

void ProfileKeyTable::clear()
{
    Rows.clear();
    Long.clear();
}

void ProfileKeyTable::push_back(const ProfileKey &key)
{
    Row r{};
    r.Line = key.Line;
    const uint32_t nameEnd = key.NameOff + key.NameLen;
    const bool packable =
        key.NameLen < LONG && key.ValueLen <= 0xFFFFu &&
        (key.HasValue == 0 ? key.ValueOff == 0 && key.ValueLen == 0
                           : key.ValueOff > nameEnd && key.ValueOff - nameEnd <= 0xFFu);
    if (packable) {
        r.NameOff = key.NameOff;
        r.NameLen = static_cast<uint8_t>(key.NameLen);
        r.Gap = key.HasValue != 0 ? static_cast<uint8_t>(key.ValueOff - nameEnd) : 0;
        r.ValueLen = static_cast<uint16_t>(key.ValueLen);
    } else {
        r.NameOff = static_cast<uint32_t>(Long.size());
        r.NameLen = LONG;
        Long.push_back(key);
    }
    Rows.push_back(r);
}

void ProfileKeyTable::reserve(size_t n)
{
    Rows.reserve(n);
}

void ProfileKeyTable::shrink_to_fit()
{
    Rows.shrink_to_fit();
    Long.shrink_to_fit();
}

size_t ProfileKeyTable::HeapBytes() const
{
    return Rows.capacity() * sizeof(Row) + Long.capacity() * sizeof(ProfileKey);
}

size_t ProfileHeapBytes(const Profile &p)
{
    // A text longer than the small-string buffer lives on the heap.
    const size_t text = p.Text.capacity() > std::string().capacity() ? p.Text.capacity() + 1 : 0;
    return text + p.Sections.capacity() * sizeof(ProfileSection) + p.Keys.HeapBytes() +
           (p.SectionIndex.capacity() + p.KeyIndex.capacity()) * sizeof(uint32_t);
}

void ProfileHold()
{
    const std::thread::id self = std::this_thread::get_id();
    if (g_HoldOwner.load(std::memory_order_relaxed) == self) {
        ++g_HoldDepth;
        return;
    }
    g_HoldMutex.lock();
    g_HoldOwner.store(self, std::memory_order_relaxed);
    g_HoldDepth = 1;
    ++g_HoldNumber;
}

void ProfileRelease()
{
    if (g_HoldOwner.load(std::memory_order_relaxed) != std::this_thread::get_id())
        return; // not held by this thread: nothing to let go
    if (--g_HoldDepth == 0) {
        g_HoldOwner.store(std::thread::id(), std::memory_order_relaxed);
        g_HoldMutex.unlock();
    }
}

uint64_t ProfileHoldNumber()
{
    return g_HoldOwner.load(std::memory_order_relaxed) == std::this_thread::get_id() ? g_HoldNumber
                                                                                     : 0;
}

void ProfileParse(Profile &p, std::string text)
{
    p.Text = std::move(text);
    ReadEncoding(p.Text);
    p.Sections.clear();
    p.Keys.clear();
    p.SectionIndex.clear();
    p.KeyIndex.clear();

    const char *s = p.Text.data();
    const size_t end = p.Text.size() < PROFILE_MAX_TEXT ? p.Text.size() : PROFILE_MAX_TEXT;
    size_t pos = HasUtf8Mark(p.Text) ? 3 : 0;

    // A first guess at the number of keys (lines of 20 bytes); the table grows past it
    // when it must.
    p.Keys.reserve(end / 20 + 16);

    uint32_t line = 0;
    while (pos < end) {
        ++line;
        // A line ends at LF, at CR, or at the CR LF pair.
        const void *nl = std::memchr(s + pos, '\n', end - pos);
        size_t lineEnd =
            nl != nullptr ? static_cast<size_t>(static_cast<const char *>(nl) - s) : end;
        const void *cr = std::memchr(s + pos, '\r', lineEnd - pos);
        if (cr != nullptr)
            lineEnd = static_cast<size_t>(static_cast<const char *>(cr) - s);
        size_t b = pos;
        size_t e = lineEnd;
        pos = lineEnd < end ? lineEnd + 1 : end;
        if (cr != nullptr && pos < end && s[pos] == '\n')
            ++pos;

        Trim(s, b, e);
        if (b == e || s[b] == ';')
            continue;
        const bool nul = std::memchr(s + b, '\0', e - b) != nullptr;

        if (s[b] == '[') {
            size_t close = e - 1;
            while (close > b && s[close] != ']')
                --close;
            if (close > b) {
                size_t nb = b + 1;
                size_t ne = close;
                NameField(s, nb, ne, nul);
                ProfileSection sec{};
                sec.NameOff = static_cast<uint32_t>(nb);
                sec.NameLen = static_cast<uint32_t>(ne - nb);
                sec.FirstKey = static_cast<uint32_t>(p.Keys.size());
                sec.KeyCount = 0;
                sec.Line = line;
                p.Sections.push_back(sec);
                continue;
            }
            // No ']': not a header, an ordinary key line of the current section.
        }

        if (p.Sections.empty())
            continue; // before the first header: read by the readers only (section "")

        ProfileKey key{};
        key.Line = line;
        KeyLine(s, b, e, nul, key);
        p.Keys.push_back(key);
        ++p.Sections.back().KeyCount;
    }

    // Drop the growth slack: the tables stay as they are until the next parse.
    p.Sections.shrink_to_fit();
    p.Keys.shrink_to_fit();
    BuildSectionIndex(p);
    BuildKeyIndex(p);
    p.SectionIndex.shrink_to_fit();
    p.KeyIndex.shrink_to_fit();
}

int32_t ProfileFindSection(const Profile &p, const char *section)
{
    if (section == nullptr || p.SectionIndex.empty())
        return -1;
    const size_t qlen = TrimQuery(section);
    const size_t mask = p.SectionIndex.size() - 1;
    for (size_t at = NameHash(section, qlen, 0) & mask;; at = (at + 1) & mask) {
        const uint32_t e = p.SectionIndex[at];
        if (e == 0)
            return -1;
        const ProfileSection &sec = p.Sections[e - 1];
        if (NameEquals(p.Text, sec.NameOff, sec.NameLen, section, qlen))
            return static_cast<int32_t>(e - 1);
    }
}

namespace
{

// Index into p.Keys of the first key named `key` in section si, or -1.
int32_t FindKeyIn(const Profile &p, int32_t si, const char *key)
{
    if (key == nullptr || si < 0 || static_cast<size_t>(si) >= p.Sections.size())
        return -1;
    const size_t qlen = TrimQuery(key); // may be 0: a line "=value" has a key without a name
    const ProfileSection &sec = p.Sections[static_cast<size_t>(si)];
    if (sec.KeyCount > INDEXED_SECTION_KEYS && !p.KeyIndex.empty()) {
        const size_t mask = p.KeyIndex.size() - 1;
        const uint32_t seed = static_cast<uint32_t>(si) + 1;
        for (size_t at = NameHash(key, qlen, seed) & mask;; at = (at + 1) & mask) {
            const uint32_t e = p.KeyIndex[at];
            if (e == 0)
                return -1;
            const uint32_t k = e - 1;
            if (k >= sec.FirstKey && k - sec.FirstKey < sec.KeyCount &&
                NameEquals(p.Text, p.Keys.NameOff(k), p.Keys.NameLen(k), key, qlen))
                return static_cast<int32_t>(k);
        }
    }
    for (uint32_t k = sec.FirstKey; k < sec.FirstKey + sec.KeyCount; ++k) {
        if (NameEquals(p.Text, p.Keys.NameOff(k), p.Keys.NameLen(k), key, qlen))
            return static_cast<int32_t>(k);
    }
    return -1;
}

} // namespace

int32_t ProfileFindKey(const Profile &p, const char *section, const char *key)
{
    if (key == nullptr)
        return -1;
    return FindKeyIn(p, ProfileFindSection(p, section), key);
}

int32_t ProfileGetString(const Profile &p, const char *section, const char *key, const char *def,
                         char *buf, int32_t size)
{
    if (buf == nullptr || size <= 0)
        return 0;
    return StoreValue(FindNamedValue(p, section, key), def, buf, size);
}

int32_t ProfileGetInt(const Profile &p, const char *section, const char *key, int32_t def)
{
    return IntegerValue(FindNamedValue(p, section, key), def);
}
