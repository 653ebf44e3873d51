// The profile reader on arbitrary bytes: the parse never reads out of bounds, every
// section and key it records can be found again by its own name (the first of equal
// names wins), and the readers keep to the caller's buffer size and terminate it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/profile.h"
#include "platform/profile_string.h"

namespace
{

[[noreturn]] void Fail(const char *what)
{
    __builtin_printf("fuzz_profile: %s\n", what);
    std::abort();
}

bool IsBlank(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' || c == 0x1A;
}

unsigned char Fold(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

bool SameName(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Fold(static_cast<unsigned char>(a[i])) != Fold(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// A name as asked for: the lookups trim blanks around it, so only names that have
// none at their edges can be asked for exactly.
bool Askable(const std::string &name)
{
    return !name.empty() && !IsBlank(static_cast<unsigned char>(name.front())) &&
           !IsBlank(static_cast<unsigned char>(name.back())) &&
           name.find('\0') == std::string::npos;
}

// Reads section/key with buffers of several sizes, each allocated to its exact size
// so that a write past it is caught.  The result and the text agree, and a smaller
// buffer holds the value cut to its size (or one character less, as the Windows
// function cuts a quoted value).
void ReadAllSizes(const Profile &p, const char *section, const char *key, const char *def)
{
    static const int32_t sizes[] = {1, 2, 3, 5, 8, 40, 260, 4096};
    std::string whole;
    bool haveWhole = false;
    for (int i = static_cast<int>(sizeof sizes / sizeof sizes[0]) - 1; i >= 0; --i) {
        const int32_t size = sizes[i];
        char *buf = static_cast<char *>(std::malloc(static_cast<size_t>(size)));
        std::memset(buf, 'x', static_cast<size_t>(size));
        const int32_t n = ProfileGetString(p, section, key, def, buf, size);
        if (n < 0 || n > size - 1)
            Fail("result outside the buffer");
        if (buf[n] != '\0')
            Fail("text not terminated at its length");
        if (!haveWhole) {
            whole.assign(buf, static_cast<size_t>(n));
            haveWhole = true;
        } else {
            // The cut keeps size - 1 characters; of a quoted value the Windows function
            // keeps one less when the cut reaches the closing quote.
            const size_t cut = whole.size() < static_cast<size_t>(size - 1)
                                   ? whole.size()
                                   : static_cast<size_t>(size - 1);
            const size_t got = static_cast<size_t>(n);
            if (whole.compare(0, got, buf, got) != 0 || got > cut || got + 1 < cut)
                Fail("a smaller buffer does not hold the cut text");
        }
        std::free(buf);
    }
    char none[1] = {'x'};
    if (ProfileGetString(p, section, key, def, none, 0) != 0 || none[0] != 'x')
        Fail("size 0 wrote");
    (void)ProfileGetInt(p, section, key, 7);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Profile p;
    ProfileParse(p, std::string_view(reinterpret_cast<const char *>(data), size));
    const std::string text = ProfileString(p.Text);

    for (const ProfileSection &sec : p.Sections) {
        if (sec.NameOff > text.size() || sec.NameLen > text.size() - sec.NameOff)
            Fail("section name outside the text");
        if (sec.FirstKey > p.Keys.size() || sec.KeyCount > p.Keys.size() - sec.FirstKey)
            Fail("key range outside the table");
    }
    for (const ProfileKey &k : p.Keys) {
        if (k.NameOff > text.size() || k.NameLen > text.size() - k.NameOff ||
            k.ValueOff > text.size() || k.ValueLen > text.size() - k.ValueOff)
            Fail("key outside the text");
    }

    const size_t maxSections = p.Sections.size() < 32 ? p.Sections.size() : 32;
    for (size_t i = 0; i < maxSections; ++i) {
        const ProfileSection &sec = p.Sections[i];
        const std::string name = text.substr(sec.NameOff, sec.NameLen);
        if (!Askable(name))
            continue;
        const int32_t found = ProfileFindSection(p, name.c_str());
        if (found < 0 || static_cast<size_t>(found) > i)
            Fail("a section is not found by its own name");
        const ProfileSection &first = p.Sections[static_cast<size_t>(found)];
        if (!SameName(text.substr(first.NameOff, first.NameLen), name))
            Fail("a section is found under another name");
        // Blanks around the asked name do not matter.
        if (ProfileFindSection(p, (" \t" + name + " ").c_str()) != found)
            Fail("blanks around a section name matter");
        if (static_cast<size_t>(found) != i)
            continue; // a later section of the same name is never searched

        const uint32_t maxKeys = sec.KeyCount < 32 ? sec.KeyCount : 32;
        for (uint32_t j = 0; j < maxKeys; ++j) {
            const ProfileKey &k = p.Keys[sec.FirstKey + j];
            const std::string key = text.substr(k.NameOff, k.NameLen);
            if (!Askable(key))
                continue;
            const int32_t kf = ProfileFindKey(p, name.c_str(), key.c_str());
            if (kf < static_cast<int32_t>(sec.FirstKey) ||
                kf > static_cast<int32_t>(sec.FirstKey + j))
                Fail("a key is not found by its own name");
            const ProfileKey &fk = p.Keys[static_cast<size_t>(kf)];
            if (!SameName(text.substr(fk.NameOff, fk.NameLen), key))
                Fail("a key is found under another name");
            ReadAllSizes(p, name.c_str(), key.c_str(), "default value ");
        }
        ReadAllSizes(p, name.c_str(), "", "dflt");
        ReadAllSizes(p, name.c_str(), nullptr, nullptr);
    }

    // Names taken from the input itself, and null names.
    const size_t n = size < 24 ? size : 24;
    const std::string asked(reinterpret_cast<const char *>(data), n);
    const std::string askedSection = asked.substr(0, asked.find('\0'));
    const std::string askedKey = asked.substr(n / 2).substr(0, asked.substr(n / 2).find('\0'));
    ReadAllSizes(p, askedSection.c_str(), askedKey.c_str(), askedKey.c_str());
    ReadAllSizes(p, nullptr, askedKey.c_str(), nullptr);
    (void)ProfileFindSection(p, nullptr);
    (void)ProfileFindKey(p, askedSection.c_str(), nullptr);
    return 0;
}
