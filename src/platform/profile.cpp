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

// The value of key `k` with one pair of matching surrounding quotes removed.
const char *UnquotedValue(const Profile &p, const ProfileKey &k, size_t &len)
{
    const char *v = p.Text.data() + k.ValueOff;
    len = k.ValueLen;
    if (len >= 2 && (v[0] == '"' || v[0] == '\'') && v[len - 1] == v[0]) {
        ++v;
        len -= 2;
    }
    return v;
}

// The value of section/key for the two readers: null when the key is missing (or
// either name is null) or has no '='.
const char *FindValue(const Profile &p, const char *section, const char *key, size_t &len)
{
    len = 0;
    if (section == nullptr || key == nullptr)
        return nullptr;
    const int32_t k = ProfileFindKey(p, section, key);
    if (k < 0)
        return nullptr;
    const ProfileKey found = p.Keys[static_cast<size_t>(k)];
    if (found.HasValue == 0)
        return nullptr;
    return UnquotedValue(p, found, len);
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
    const bool packable = key.NameLen < LONG && key.ValueLen <= 0xFFFFu &&
                          (key.HasValue == 0
                               ? key.ValueOff == 0 && key.ValueLen == 0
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
    return g_HoldOwner.load(std::memory_order_relaxed) == std::this_thread::get_id()
               ? g_HoldNumber
               : 0;
}

void ProfileParse(Profile &p, std::string text)
{
    p.Text = std::move(text);
    p.Sections.clear();
    p.Keys.clear();
    p.SectionIndex.clear();
    p.KeyIndex.clear();

    const char *s = p.Text.data();
    const size_t end = p.Text.size() < PROFILE_MAX_TEXT ? p.Text.size() : PROFILE_MAX_TEXT;
    size_t pos = 0;
    if (end >= 3 && static_cast<unsigned char>(s[0]) == 0xEF &&
        static_cast<unsigned char>(s[1]) == 0xBB && static_cast<unsigned char>(s[2]) == 0xBF)
        pos = 3;

    // A first guess at the number of keys (lines of 20 bytes); the table grows past it
    // when it must.
    p.Keys.reserve(end / 20 + 16);

    uint32_t line = 0;
    while (pos < end) {
        ++line;
        const void *nl = std::memchr(s + pos, '\n', end - pos);
        const size_t lineEnd =
            nl != nullptr ? static_cast<size_t>(static_cast<const char *>(nl) - s) : end;
        size_t b = pos;
        size_t e = lineEnd;
        pos = nl != nullptr ? lineEnd + 1 : end;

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
            continue; // before the first section: belongs to none, never found

        ProfileKey key{};
        key.Line = line;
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

int32_t ProfileFindKey(const Profile &p, const char *section, const char *key)
{
    if (key == nullptr)
        return -1;
    const size_t qlen = TrimQuery(key);
    if (qlen == 0)
        return -1; // the Windows functions answer an empty key name with the default
    const int32_t si = ProfileFindSection(p, section);
    if (si < 0)
        return -1;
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

int32_t ProfileGetString(const Profile &p, const char *section, const char *key, const char *def,
                         char *buf, int32_t size)
{
    if (buf == nullptr || size <= 0)
        return 0;
    size_t len = 0;
    const char *src = FindValue(p, section, key, len);
    if (src == nullptr) {
        src = def != nullptr ? def : "";
        len = std::strlen(src);
        while (len > 0 && src[len - 1] == ' ')
            --len;
    }
    const size_t room = static_cast<size_t>(size) - 1;
    const size_t n = len < room ? len : room;
    std::memmove(buf, src, n); // the caller may pass its buffer as the default
    buf[n] = '\0';
    return static_cast<int32_t>(n);
}

int32_t ProfileGetInt(const Profile &p, const char *section, const char *key, int32_t def)
{
    // The Windows function reads the value into a buffer of about 30 characters and
    // converts that, so it sees only the first ~29 characters of a longer value (it
    // matters only for values with that many leading blanks or digits).  This reader
    // converts the whole value; the differential test against the Windows functions
    // decides whether the cut has to be copied.
    size_t len = 0;
    const char *v = FindValue(p, section, key, len);
    if (v == nullptr || len == 0)
        return def;
    size_t i = 0;
    while (i < len && IsBlank(static_cast<unsigned char>(v[i])))
        ++i;
    bool negative = false;
    if (i < len && (v[i] == '+' || v[i] == '-')) {
        negative = v[i] == '-';
        ++i;
    }
    uint32_t value = 0;
    for (; i < len && v[i] >= '0' && v[i] <= '9'; ++i)
        value = value * 10u + static_cast<uint32_t>(v[i] - '0');
    if (negative)
        value = 0u - value;
    return static_cast<int32_t>(value);
}
