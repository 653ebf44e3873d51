// The portable profile-file reader: one pass over the text builds the section and key
// tables (offsets into the text); lookups are linear and allocate nothing.  The rules
// it follows are listed in profile.h.
#include "platform/profile.h"

#include <cstring>
#include <utility>

namespace
{

// Texts are parsed up to this many bytes, so that offsets fit uint32_t and indexes
// fit the int32_t results of the lookups.
constexpr size_t PROFILE_MAX_TEXT = 0x7FFFFFFF;

bool IsBlank(unsigned char c)
{
    // 0x1A is the DOS end-of-file mark, which the Windows profile functions also
    // take for white space.
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' || c == 0x1A;
}

unsigned char FoldCase(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Narrows [b, e) of `s` to its non-blank part.
void Trim(const char *s, size_t &b, size_t &e)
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

// Name [b, e) of `s` trimmed and cut, as it is stored in the tables.
void NameField(const char *s, size_t &b, size_t &e)
{
    Trim(s, b, e);
    if (b < e)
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
    for (size_t i = 0; i < qlen; ++i) {
        if (FoldCase(static_cast<unsigned char>(s[i])) !=
            FoldCase(static_cast<unsigned char>(q[i])))
            return false;
    }
    return true;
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
    if (k < 0 || p.Keys[static_cast<size_t>(k)].HasValue == 0)
        return nullptr;
    return UnquotedValue(p, p.Keys[static_cast<size_t>(k)], len);
}

} // namespace

void ProfileParse(Profile &p, std::string text)
{
    p.Text = std::move(text);
    p.Sections.clear();
    p.Keys.clear();

    const char *s = p.Text.data();
    const size_t end = p.Text.size() < PROFILE_MAX_TEXT ? p.Text.size() : PROFILE_MAX_TEXT;
    size_t pos = 0;
    if (end >= 3 && static_cast<unsigned char>(s[0]) == 0xEF &&
        static_cast<unsigned char>(s[1]) == 0xBB && static_cast<unsigned char>(s[2]) == 0xBF)
        pos = 3;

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

        if (s[b] == '[') {
            size_t close = e - 1;
            while (close > b && s[close] != ']')
                --close;
            if (close > b) {
                size_t nb = b + 1;
                size_t ne = close;
                NameField(s, nb, ne);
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
            NameField(s, vb, ve);
            key.ValueOff = static_cast<uint32_t>(vb);
            key.ValueLen = static_cast<uint32_t>(ve - vb);
            key.HasValue = 1;
        }
        NameField(s, nb, ne);
        key.NameOff = static_cast<uint32_t>(nb);
        key.NameLen = static_cast<uint32_t>(ne - nb);
        p.Keys.push_back(key);
        ++p.Sections.back().KeyCount;
    }

    // Drop the growth slack: the tables stay as they are until the next parse.
    p.Sections.shrink_to_fit();
    p.Keys.shrink_to_fit();
}

int32_t ProfileFindSection(const Profile &p, const char *section)
{
    if (section == nullptr)
        return -1;
    const size_t qlen = TrimQuery(section);
    for (size_t i = 0; i < p.Sections.size(); ++i) {
        const ProfileSection &sec = p.Sections[i];
        if (NameEquals(p.Text, sec.NameOff, sec.NameLen, section, qlen))
            return static_cast<int32_t>(i);
    }
    return -1;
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
    for (uint32_t i = 0; i < sec.KeyCount; ++i) {
        const ProfileKey &k = p.Keys[sec.FirstKey + i];
        if (NameEquals(p.Text, k.NameOff, k.NameLen, key, qlen))
            return static_cast<int32_t>(sec.FirstKey + i);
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
