// The parse of a profile text: one pass over the text builds the section and key
// tables (offsets into the text) and the hash indexes of the names; the lookups of a
// section and of a key through them.  The rules it follows are listed in profile.h.
#include <cstring>
#include <utility>

#include "platform/profile.h"
#include "platform/profile_text.h"

namespace
{

unsigned char FoldCase(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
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

} // namespace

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

void ProfileParse(Profile &p, std::string text)
{
    p.Text = std::move(text);
    ProfileReadEncoding(p.Text);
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

int32_t ProfileFindKeyIn(const Profile &p, int32_t si, const char *key)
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

int32_t ProfileFindKey(const Profile &p, const char *section, const char *key)
{
    if (key == nullptr)
        return -1;
    return ProfileFindKeyIn(p, ProfileFindSection(p, section), key);
}
