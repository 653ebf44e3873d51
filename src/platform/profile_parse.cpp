// The parse of a profile text: one pass over the text builds the section and key
// tables (offsets into the text) and the hash indexes of the names; the lookups of a
// section and of a key through them.  The rules it follows are listed in profile.h.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/profile.h"
#include "platform/profile_text.h"

namespace
{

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

// What one pass over a line finds.
struct LineScan {
    size_t End;       // the CR or LF that ends the line, or the end of the text
    size_t Eq;        // the first '=', or End
    size_t FirstNul;  // the first NUL byte, or End
    size_t NulPastEq; // the first NUL byte after Eq, or End
};

// The scan of a line that ends at `end`, from the places a scan found (SIZE_MAX: none
// on the line).
LineScan Scanned(size_t end, size_t eq, size_t nul, size_t nulPastEq)
{
    const auto orEnd = [end](size_t at) { return at != SIZE_MAX ? at : end; };
    return {end, orEnd(eq), orEnd(nul), orEnd(nulPastEq)};
}

#if defined(__SSE2__)
// Sixteen bytes at a time: the masks of the line's end (LF, CR), of '=' and of NUL in
// each block, the first of each found by a count of trailing zeros.  A line costs one
// branch on where it ends, wherever its '=' and NUL bytes are.
LineScan ScanLine(const char *s, size_t at, size_t end)
{
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i eqc = _mm_set1_epi8('=');
    const __m128i zero = _mm_setzero_si128();
    size_t eq = SIZE_MAX, nul = SIZE_MAX, nulPastEq = SIZE_MAX;
    size_t lineEnd = end;
    while (at < end) {
        __m128i v;
        uint32_t valid = 0xFFFFu;
        if (end - at >= 16) {
            v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + at));
        } else {
            alignas(16) char tail[16] = {};
            std::memcpy(tail, s + at, end - at);
            v = _mm_load_si128(reinterpret_cast<const __m128i *>(tail));
            valid = (1u << (end - at)) - 1u;
        }
        const uint32_t mEnd = static_cast<uint32_t>(_mm_movemask_epi8(
                                  _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)))) &
                              valid;
        uint32_t mEq = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, eqc)));
        uint32_t mNul = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))) & valid;
        const uint32_t before = mEnd != 0 ? (mEnd & (0u - mEnd)) - 1u : valid;
        mEq &= before;
        mNul &= before;
        if (eq == SIZE_MAX && mEq != 0)
            eq = at + static_cast<size_t>(__builtin_ctz(mEq));
        if (mNul != 0) {
            if (nul == SIZE_MAX)
                nul = at + static_cast<size_t>(__builtin_ctz(mNul));
            if (eq != SIZE_MAX && nulPastEq == SIZE_MAX) {
                // The NUL bytes of the block that stand after the '='.
                const uint32_t past = eq < at ? mNul : mNul & ~((2u << (eq - at)) - 1u);
                if (past != 0)
                    nulPastEq = at + static_cast<size_t>(__builtin_ctz(past));
            }
        }
        if (mEnd != 0) {
            lineEnd = at + static_cast<size_t>(__builtin_ctz(mEnd));
            break;
        }
        at += 16;
    }
    return Scanned(lineEnd, eq, nul, nulPastEq);
}
#else
// The bytes a line is scanned for: its end (LF, CR), '=' and NUL.
struct SpecialTable {
    bool Is[256];
    constexpr SpecialTable() : Is()
    {
        Is[static_cast<unsigned char>('\n')] = Is[static_cast<unsigned char>('\r')] = true;
        Is[static_cast<unsigned char>('=')] = Is[0] = true;
    }
};
constexpr SpecialTable SPECIALS;

// The next byte at or after `at` that is LF, CR, '=' or NUL, or `end`.  (A byte at a
// time through a table: lines are short, and a word-wise search pays more for the
// branch it leaves by, at every line, than it saves.)
inline size_t NextSpecial(const char *s, size_t at, size_t end)
{
    while (at < end && !SPECIALS.Is[static_cast<unsigned char>(s[at])])
        ++at;
    return at;
}

LineScan ScanLine(const char *s, size_t at, size_t end)
{
    size_t eq = SIZE_MAX, nul = SIZE_MAX, nulPastEq = SIZE_MAX;
    for (;;) {
        at = NextSpecial(s, at, end);
        if (at >= end)
            break;
        const char c = s[at];
        if (c == '\n' || c == '\r')
            break;
        if (c == '=') {
            if (eq == SIZE_MAX)
                eq = at;
        } else { // NUL
            if (nul == SIZE_MAX)
                nul = at;
            if (eq != SIZE_MAX && nulPastEq == SIZE_MAX)
                nulPastEq = at;
        }
        ++at;
    }
    return Scanned(at < end ? at : end, eq, nul, nulPastEq);
}

#endif

// Field [b, e) trimmed, then cut at `nul` (the field's first NUL, or past it).
inline void FieldAt(const char *s, size_t &b, size_t &e, size_t nul)
{
    Trim(s, b, e);
    if (nul < e && b < e)
        e = nul > b ? nul : b;
}

// The key of a line [b, e) (trimmed, not blank) that ScanLine has looked at.
void KeyFields(const char *s, size_t b, size_t e, const LineScan &l, ProfileKey &key)
{
    size_t nb = b;
    size_t ne = l.Eq < e ? l.Eq : e;
    if (l.Eq < e) {
        size_t vb = l.Eq + 1;
        size_t ve = e;
        FieldAt(s, vb, ve, l.NulPastEq);
        key.ValueOff = static_cast<uint32_t>(vb);
        key.ValueLen = static_cast<uint32_t>(ve - vb);
        key.HasValue = 1;
    }
    FieldAt(s, nb, ne, l.FirstNul);
    key.NameOff = static_cast<uint32_t>(nb);
    key.NameLen = static_cast<uint32_t>(ne - nb);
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

bool BuildSectionIndex(Profile &p)
{
    const size_t slots = IndexSlots(p.Sections.size());
    if (!p.SectionIndex.assign(slots, 0))
        return false;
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
    return true;
}

bool BuildKeyIndex(Profile &p)
{
    // Only the first section of each name is ever searched; it is the one the section
    // index holds.
    size_t entries = 0;
    for (const uint32_t e : p.SectionIndex) {
        if (e != 0 && p.Sections[e - 1].KeyCount > INDEXED_SECTION_KEYS)
            entries += p.Sections[e - 1].KeyCount;
    }
    const size_t slots = IndexSlots(entries);
    if (!p.KeyIndex.assign(slots, 0))
        return false;
    if (slots == 0)
        return true;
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
    return true;
}

} // namespace

// The asked name `q` without surrounding blanks: start in *q, length returned.
size_t TrimQuery(const char *&q)
{
    while (IsBlank(static_cast<unsigned char>(*q)))
        ++q;
    size_t e = std::strlen(q); // then the blanks at its end
    while (e > 0 && IsBlank(static_cast<unsigned char>(q[e - 1])))
        --e;
    return e;
}

bool NameEquals(const ProfileBuffer &text, uint32_t off, uint32_t len, const char *q, size_t qlen)
{
    return len == qlen && SameNameNoCase(text.data() + off, q, qlen);
}

// Hash of a name, seeded for the key index with the section the key belongs to.  It
// reads eight bytes at a time with bit 5 of every byte set, so that names that differ
// only in ASCII case hash alike (so do some other pairs of bytes, which NameEquals
// then tells apart).
uint32_t NameHash(const char *s, size_t len, uint32_t seed)
{
    uint64_t h = (static_cast<uint64_t>(seed) << 32) ^ len;
    const auto mix = [&h](uint64_t w) {
        w |= 0x2020202020202020ull;
        h = (h ^ w) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 32;
    };
    for (; len >= 8; s += 8, len -= 8) {
        uint64_t w = 0;
        std::memcpy(&w, s, 8);
        mix(w);
    }
    if (len > 0)
        mix(TailWord(s, len));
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

inline bool ProfileKeyTable::push_back(const ProfileKey &key)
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
        if (!Long.push_back(key))
            return false;
    }
    return Rows.push_back(r);
}

void ProfileKeyTable::Trim()
{
    if (Rows.capacity() - Rows.size() > Rows.capacity() / 4)
        Rows.ShrinkToFit();
}

bool ProfileKeyTable::reserve(size_t n)
{
    return Rows.reserve(n);
}

size_t ProfileKeyTable::HeapBytes() const
{
    return Rows.capacity() * sizeof(Row) + Long.capacity() * sizeof(ProfileKey);
}

size_t ProfileHeapBytes(const Profile &p)
{
    return p.Text.capacity() + p.Sections.capacity() * sizeof(ProfileSection) + p.Keys.HeapBytes() +
           (p.SectionIndex.capacity() + p.KeyIndex.capacity()) * sizeof(uint32_t);
}

namespace
{

// Out of memory: `p` is left empty, which every reader can read.
bool Empty(Profile &p)
{
    p = Profile();
    return false;
}

} // namespace

bool ProfileParse(Profile &p, ProfileBuffer text)
{
    static std::atomic<uint64_t> parses{0};
    p.Serial = parses.fetch_add(1, std::memory_order_relaxed) + 1;
    p.Text = std::move(text);
    ProfileReadEncoding(p.Text);
    p.Sections.clear();
    p.Keys.clear();
    p.SectionIndex.clear();
    p.KeyIndex.clear();
    if (p.Text.Failed())
        return Empty(p);

    const char *s = p.Text.data();
    const size_t end = TextEnd(p.Text);
    size_t pos = HasUtf8Mark(p.Text) ? 3 : 0;

    // First guesses at the number of keys (lines of 20 bytes) and of sections (of 160
    // bytes); the tables grow past them when they must, and a guess far too large is
    // cut back at the end.
    if (!p.Keys.reserve(end / 20 + 4) || !p.Sections.reserve(end / 160 + 4))
        return Empty(p);

    uint32_t line = 0;
    while (pos < end) {
        ++line;
        // One pass over the line finds its end (LF, CR or the CR LF pair), its first
        // '=' and its first NUL bytes (before and after that '=').
        const LineScan l = ScanLine(s, pos, end);
        size_t b = pos;
        size_t e = l.End;
        pos = l.End < end ? l.End + 1 : end;
        if (l.End < end && s[l.End] == '\r' && pos < end && s[pos] == '\n')
            ++pos;

        Trim(s, b, e);
        if (b == e || s[b] == ';')
            continue;

        if (s[b] == '[') {
            size_t close = e - 1;
            while (close > b && s[close] != ']')
                --close;
            if (close > b) {
                size_t nb = b + 1;
                size_t ne = close;
                Trim(s, nb, ne);
                if (l.FirstNul < ne && nb < ne)
                    ne = l.FirstNul > nb ? l.FirstNul : nb;
                ProfileSection sec{};
                sec.NameOff = static_cast<uint32_t>(nb);
                sec.NameLen = static_cast<uint32_t>(ne - nb);
                sec.FirstKey = static_cast<uint32_t>(p.Keys.size());
                sec.KeyCount = 0;
                sec.Line = line;
                if (!p.Sections.push_back(sec))
                    return Empty(p);
                continue;
            }
            // No ']': not a header, an ordinary key line of the current section.
        }

        if (p.Sections.empty())
            continue; // before the first header: read by the readers only (section "")

        ProfileKey key{};
        key.Line = line;
        KeyFields(s, b, e, l, key);
        if (!p.Keys.push_back(key))
            return Empty(p);
        ++p.Sections.back().KeyCount;
    }

    p.Keys.Trim();
    if (p.Sections.capacity() - p.Sections.size() > p.Sections.capacity() / 4)
        p.Sections.ShrinkToFit();
    if (!BuildSectionIndex(p) || !BuildKeyIndex(p))
        return Empty(p);
    return true;
}

int32_t ProfileFindSectionNamed(const Profile &p, const char *q, size_t qlen)
{
    if (p.SectionIndex.empty())
        return -1;
    const size_t mask = p.SectionIndex.size() - 1;
    for (size_t at = NameHash(q, qlen, 0) & mask;; at = (at + 1) & mask) {
        const uint32_t e = p.SectionIndex[at];
        if (e == 0)
            return -1;
        const ProfileSection &sec = p.Sections[e - 1];
        if (NameEquals(p.Text, sec.NameOff, sec.NameLen, q, qlen))
            return static_cast<int32_t>(e - 1);
    }
}

int32_t ProfileFindKeyNamed(const Profile &p, int32_t si, const char *q, size_t qlen)
{
    if (si < 0 || static_cast<size_t>(si) >= p.Sections.size())
        return -1;
    const ProfileSection &sec = p.Sections[static_cast<size_t>(si)];
    if (sec.KeyCount > INDEXED_SECTION_KEYS && !p.KeyIndex.empty()) {
        const size_t mask = p.KeyIndex.size() - 1;
        const uint32_t seed = static_cast<uint32_t>(si) + 1;
        for (size_t at = NameHash(q, qlen, seed) & mask;; at = (at + 1) & mask) {
            const uint32_t e = p.KeyIndex[at];
            if (e == 0)
                return -1;
            const uint32_t k = e - 1;
            if (k >= sec.FirstKey && k - sec.FirstKey < sec.KeyCount &&
                NameEquals(p.Text, p.Keys.NameOff(k), p.Keys.NameLen(k), q, qlen))
                return static_cast<int32_t>(k);
        }
    }
    for (uint32_t k = sec.FirstKey; k < sec.FirstKey + sec.KeyCount; ++k) {
        if (NameEquals(p.Text, p.Keys.NameOff(k), p.Keys.NameLen(k), q, qlen))
            return static_cast<int32_t>(k);
    }
    return -1;
}

int32_t ProfileFindSection(const Profile &p, const char *section)
{
    if (section == nullptr)
        return -1;
    const size_t qlen = TrimQuery(section);
    return ProfileFindSectionNamed(p, section, qlen);
}

int32_t ProfileFindKey(const Profile &p, const char *section, const char *key)
{
    if (key == nullptr)
        return -1;
    const int32_t si = ProfileFindSection(p, section);
    const size_t qlen = TrimQuery(key); // may be 0: a line "=value" has a key without a name
    return ProfileFindKeyNamed(p, si, key, qlen);
}
