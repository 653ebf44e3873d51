// The Windows reading rules over a parsed profile: what the readers find where the
// tables hold nothing (the lines before the first header, comment lines), quotes,
// cutting to the buffer, defaults and the integer conversion of
// GetPrivateProfileStringA / GetPrivateProfileIntA.
#include <cstring>

#include "platform/profile.h"
#include "platform/profile_text.h"
#include "platform/zw.h"

namespace
{

// The end of the line that holds s[at]: the next CR or LF, or `end`.
size_t LineEnd(const char *s, size_t at, size_t end)
{
    while (at < end && s[at] != '\n' && s[at] != '\r')
        ++at;
    return at;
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
    to = next < p.Sections.size() ? HeaderLineStart(p, next) : TextEnd(p.Text);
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

// The value of key q[0, qlen) (trimmed) in section si (-1 or out of range: none).  A
// key whose name begins with ';' can only be a comment line, which the tables leave
// out and the Windows functions read as a key like any other.
ProfileValue FindValue(const Profile &p, int32_t si, const char *q, size_t qlen)
{
    if (si < 0 || static_cast<size_t>(si) >= p.Sections.size())
        return {nullptr, 0, false};
    if (qlen > 0 && q[0] == ';') {
        size_t from = 0, to = 0;
        SectionLines(p, si, from, to);
        ProfileKey k{};
        return ScanKeyLines(p, from, to, q, qlen, true, k) ? Unquoted(p, k)
                                                           : ProfileValue{nullptr, 0, false};
    }
    const int32_t k = ProfileFindKeyNamed(p, si, q, qlen);
    return k < 0 ? ProfileValue{nullptr, 0, false} : Unquoted(p, p.Keys[static_cast<size_t>(k)]);
}

#ifndef _WIN32
// The section a thread found last, and the parse it found it in: the reads of one
// operation (the load above all) ask for several keys of one section after the other.
// (Not on Windows, whose runtime keeps a thread's variables of a library in a block
// that nothing frees when the library is unloaded.)
struct SectionMemo {
    uint64_t Serial;
    uint32_t Index;
};
thread_local SectionMemo t_LastSection = {0, 0};
#endif

// ProfileFindSectionNamed, answered from the section the thread found last when the
// name is that section's: the first section of a name is the first of any name that
// equals it.
int32_t FindSection(const Profile &p, const char *q, size_t qlen)
{
#ifndef _WIN32
    const SectionMemo last = t_LastSection;
    if (last.Serial == p.Serial && last.Serial != 0 && last.Index < p.Sections.size()) {
        const ProfileSection &sec = p.Sections[last.Index];
        if (NameEquals(p.Text, sec.NameOff, sec.NameLen, q, qlen))
            return static_cast<int32_t>(last.Index);
    }
    const int32_t si = ProfileFindSectionNamed(p, q, qlen);
    if (si >= 0)
        t_LastSection = SectionMemo{p.Serial, static_cast<uint32_t>(si)};
    return si;
#else
    return ProfileFindSectionNamed(p, q, qlen);
#endif
}

// A section looked up once for several reads of its keys.
struct SectionRef {
    int32_t Index; // into Sections, -1 for none
    bool Leading;  // the empty (or blank) name: the lines before the first header
};

// The section a read of `section` goes to (a null name: none).
SectionRef SectionNamed(const Profile &p, const char *section)
{
    if (section == nullptr)
        return {-1, false};
    const size_t slen = TrimQuery(section);
    if (slen == 0)
        return {-1, true};
    return {FindSection(p, section, slen), false};
}

// The value of `key` (trimmed and measured once) in section `s`.  The empty name (or a
// blank one) names the lines before the first header, as for the Windows functions;
// a section headed "[]" is never read.
ProfileValue FindValueIn(const Profile &p, const SectionRef &s, const char *key,
                         int32_t keyLen = -1)
{
    if (key == nullptr || (!s.Leading && s.Index < 0))
        return {nullptr, 0, false}; // no key asked, or no such section
    const size_t klen = keyLen >= 0 ? static_cast<size_t>(keyLen) : TrimQuery(key);
    if (!s.Leading)
        return FindValue(p, s.Index, key, klen);
    size_t from = 0, to = 0;
    SectionLines(p, -1, from, to);
    ProfileKey k{};
    return ScanKeyLines(p, from, to, key, klen, false, k) ? Unquoted(p, k)
                                                          : ProfileValue{nullptr, 0, false};
}

// The characters of a value found (v.Text not null) that a buffer of `size` >= 1 bytes
// takes, as GetPrivateProfileStringA cuts it.  A value that lost its quotes is cut as
// the Windows function cuts it: the value with its closing quote is cut to size - 1
// characters, and when that cut reached the closing quote, the last character is
// dropped; so a buffer one larger than the value holds one character less.
size_t StoredLength(const ProfileValue &v, int32_t size)
{
    const size_t room = static_cast<size_t>(size) - 1;
    if (!v.Quoted)
        return v.Len < room ? v.Len : room;
    const size_t withQuote = v.Len + 1;
    const size_t cut = withQuote < room ? withQuote : room;
    return static_cast<size_t>(size) >= withQuote ? (cut > 0 ? cut - 1 : 0) : cut;
}

// Stores the value (or the default, without its trailing spaces, when there is none)
// into buf of `size` >= 1 bytes, as GetPrivateProfileStringA does.
int32_t StoreValue(const ProfileValue &v, const char *def, char *buf, int32_t size)
{
    const char *src = v.Text;
    size_t n = 0;
    if (src == nullptr) {
        const size_t room = static_cast<size_t>(size) - 1;
        src = def != nullptr ? def : "";
        size_t len = std::strlen(src);
        while (len > 0 && src[len - 1] == ' ')
            --len;
        n = len < room ? len : room;
    } else {
        n = StoredLength(v, size);
    }
    std::memmove(buf, src, n); // the caller may pass its buffer as the default
    buf[n] = '\0';
    return static_cast<int32_t>(n);
}

// The integer of the text s[0, n) as the Windows function converts it: characters up
// to ' ' skipped, an optional sign, then digits in base 16 after "0x", 8 after "0o", 2
// after "0b" (lower case only), else 10, up to the first character that is no digit of
// the base.  Wraps modulo 2^32.
uint32_t TextInteger(const char *s, size_t n)
{
    size_t i = 0;
    while (i < n && static_cast<unsigned char>(s[i]) <= ' ')
        ++i;
    bool negative = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    uint32_t base = 10;
    if (i + 1 < n && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'o' || s[i + 1] == 'b')) {
        base = s[i + 1] == 'x' ? 16 : s[i + 1] == 'o' ? 8 : 2;
        i += 2;
    }
    uint32_t value = 0;
    for (; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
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
// The value holds no NUL (the parse cuts a field at its first), so it is converted
// where it stands.
int32_t IntegerValue(const ProfileValue &v, int32_t def)
{
    constexpr int32_t TEXT_BYTES = 30;
    const size_t n = v.Text != nullptr ? StoredLength(v, TEXT_BYTES) : 0;
    if (n == 0)
        return def;
    return static_cast<int32_t>(TextInteger(v.Text, n));
}

} // namespace

int32_t ProfileGetString(const Profile &p, const char *section, const char *key, const char *def,
                         char *buf, int32_t size)
{
    if (buf == nullptr || size <= 0)
        return 0;
    return StoreValue(FindValueIn(p, SectionNamed(p, section), key), def, buf, size);
}

int32_t ProfileGetInt(const Profile &p, const char *section, const char *key, int32_t def)
{
    return IntegerValue(FindValueIn(p, SectionNamed(p, section), key), def);
}

void ProfileGetKeys(const Profile &p, const char *section, ZwProfileKeyRead *reads, int32_t n)
{
    const SectionRef s = SectionNamed(p, section);
    for (int32_t i = 0; i < n; ++i) {
        ZwProfileKeyRead &r = reads[i];
        const ProfileValue v = FindValueIn(p, s, r.Key, r.KeyLen);
        r.Result = r.Buf == nullptr ? IntegerValue(v, r.Int)
                   : r.Size > 0     ? StoreValue(v, r.Text, r.Buf, r.Size)
                                    : 0;
    }
}
