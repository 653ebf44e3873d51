// The portable profile-file reader.
//
// Reads a profile file ("[section]" headers, "name=value" lines) the way the Windows
// profile functions GetPrivateProfileStringA and GetPrivateProfileIntA read a file.
// The POSIX platform uses it for every profile read; the Windows build compiles it
// too, so that a differential test can compare it with the system's own functions.
//
// The file is parsed once into offsets into its own text, with hash indexes of the
// section names and of the keys of large sections; lookups allocate nothing.  The
// parsed form (text, tables and indexes) takes well under twice the file's size for
// a profile of ordinary lines.
//
// How the file is read:
// - Lines are split on LF.  Blanks (space, tab, CR, VT, FF and the DOS end-of-file
//   mark Ctrl-Z) around a line, a section name, a key name and a value are trimmed,
//   so CRLF and LF files read alike.
// - A UTF-8 byte-order mark at the start is skipped.  Other encodings (UTF-16) are
//   not recognised; bytes are bytes.
// - A line whose first non-blank character is ';' is a comment; blank lines are
//   ignored.  Lines before the first section header belong to no section and are
//   never found.
// - A line whose first non-blank character is '[' and which holds a ']' is a section
//   header; its name runs to the LAST ']' on the line, and the rest of the line is
//   ignored.  A '[' line without ']' is not a header: it is an ordinary key line of
//   the current section (so "[abc" is a key named "[abc" without value).
// - Any other line is a key: the name runs to the first '=', the value follows it
//   (and may hold more '=').  A line without '=' is a key without value.
// - A NUL byte ends the name or value it stands in (the field is cut at its first
//   NUL, after trimming), as the text is handed on as C strings; lines are still
//   split on LF, so the rest of the file is read normally.  Nothing is read out of
//   bounds whatever the bytes are.
// - Names compare without ASCII case; the first matching section is the only one
//   searched (a later section of the same name is never read), and in it the first
//   matching key wins.  Blanks around the asked names are ignored, as around names
//   in the file; an empty key name finds nothing.
// - Only the first 2^31 - 1 bytes of a text are parsed, so that every offset and
//   index fits its field.  A profile file is never near that size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One "name=value" (or "name" without '=') line inside a section.
struct ProfileKey {
    uint32_t NameOff, NameLen;   // trimmed name within Profile::Text
    uint32_t ValueOff, ValueLen; // trimmed value (quotes not yet removed); 0/0 when no '='
    uint32_t Line;               // 1-based line number in the file
    uint32_t HasValue;           // 1 when the line had '='
};

struct ProfileSection {
    uint32_t NameOff, NameLen;   // name between the brackets, trimmed
    uint32_t FirstKey, KeyCount; // range in Profile::Keys
    uint32_t Line;               // 1-based line of the "[...]" header
};

// The keys of a profile in file order.  They are stored packed, 12 bytes a key (a key
// whose name, value or the gap between them is long keeps its full record on the
// side), and handed out by value as ProfileKey.
class ProfileKeyTable
{
  public:
    class Iterator
    {
      public:
        Iterator(const ProfileKeyTable *t, size_t i) : T(t), I(i) {}
        ProfileKey operator*() const { return (*T)[I]; }
        Iterator &operator++()
        {
            ++I;
            return *this;
        }
        bool operator==(const Iterator &o) const { return I == o.I; }
        bool operator!=(const Iterator &o) const { return I != o.I; }

      private:
        const ProfileKeyTable *T;
        size_t I;
    };

    size_t size() const { return Rows.size(); }
    bool empty() const { return Rows.empty(); }
    ProfileKey operator[](size_t i) const
    {
        const Row &k = Rows[i];
        if (k.NameLen == LONG)
            return Long[k.NameOff];
        ProfileKey r{};
        r.NameOff = k.NameOff;
        r.NameLen = k.NameLen;
        r.ValueOff = k.Gap != 0 ? k.NameOff + k.NameLen + k.Gap : 0;
        r.ValueLen = k.ValueLen;
        r.Line = k.Line;
        r.HasValue = k.Gap != 0 ? 1 : 0;
        return r;
    }
    Iterator begin() const { return Iterator(this, 0); }
    Iterator end() const { return Iterator(this, Rows.size()); }

    // Name of key i, for the lookups.
    uint32_t NameOff(size_t i) const
    {
        const Row &k = Rows[i];
        return k.NameLen == LONG ? Long[k.NameOff].NameOff : k.NameOff;
    }
    uint32_t NameLen(size_t i) const
    {
        const Row &k = Rows[i];
        return k.NameLen == LONG ? Long[k.NameOff].NameLen : k.NameLen;
    }

    void clear();
    void push_back(const ProfileKey &key);
    void reserve(size_t n);
    void shrink_to_fit();
    // Heap bytes the table holds.
    size_t HeapBytes() const;

  private:
    struct Row {
        uint32_t NameOff;  // or, for a long key, its index in Long
        uint32_t Line;     // 1-based line number
        uint8_t NameLen;   // LONG: the record is in Long
        uint8_t Gap;       // ValueOff - (NameOff + NameLen); 0 when the line had no '='
        uint16_t ValueLen;
    };
    static constexpr uint8_t LONG = 0xFF;
    std::vector<Row> Rows;
    std::vector<ProfileKey> Long;
};

struct Profile {
    std::string Text; // the file's bytes as read
    std::vector<ProfileSection> Sections;
    ProfileKeyTable Keys;
    // Hash indexes (open addressing, a power of two of slots, each an index + 1 or 0
    // for none): the first section of every name, and the first key of every name in
    // the first section of a name when that section holds many keys.
    std::vector<uint32_t> SectionIndex;
    std::vector<uint32_t> KeyIndex;
};

// Heap bytes of the parsed form: the text, the tables and the indexes.
size_t ProfileHeapBytes(const Profile &p);

// Parses `text` into `p`, replacing its contents.  Never fails: every byte sequence
// gives some (possibly empty) profile.
void ProfileParse(Profile &p, std::string text);

// Index into p.Sections of the first section whose name equals `section` ignoring
// ASCII case, or -1 (also for a null `section`).
int32_t ProfileFindSection(const Profile &p, const char *section);

// Index into p.Keys of the first key of that first section whose name equals `key`
// ignoring ASCII case, or -1 (also for a null or empty `key`).
int32_t ProfileFindKey(const Profile &p, const char *section, const char *key);

// As GetPrivateProfileStringA: copies the value, or `def` when the key is missing or
// has no '=' (a null `def` is ""; trailing spaces of `def` are dropped, as the Windows
// function does).  One pair of matching surrounding quotes ('x..x' or "x..x", at least
// two characters) is removed from a value.  The text is cut to size - 1 characters and
// always terminated when size >= 1.  Returns the number of characters stored.
// size <= 0 or buf == nullptr: stores nothing, returns 0.  A null `section` or `key`
// (which asks the Windows function for a list of names) is read as a missing key.
int32_t ProfileGetString(const Profile &p, const char *section, const char *key, const char *def,
                         char *buf, int32_t size);

// As GetPrivateProfileIntA: `def` when the key is missing, has no '=' or its value
// (after removing quotes as above) is empty; otherwise optional leading blanks, an
// optional sign and the decimal digits up to the first other character (no digits:
// 0).  Overflow wraps modulo 2^32.
int32_t ProfileGetInt(const Profile &p, const char *section, const char *key, int32_t def);

// --- holds: one look at the file for all the reads of one operation ---
//
// An operation that reads several values (the load, or an exported function that
// reads a few keys) holds the profile around its reads.  A cache of the parsed file
// (the POSIX platform's) then checks the file at the first read of the hold only, so
// that every read of the operation sees the file in one state, and the operation pays
// for one check instead of one per read.  A thread that holds the profile may hold it
// again (holds nest; the outermost one counts); other threads' holds wait until it
// lets go.  The platform's profile reads hold it too, for the time of one read.
void ProfileHold();
// Ends the calling thread's innermost hold; only the thread that holds may call it.
void ProfileRelease();
// The outermost hold the calling thread is in: a number that no other hold of the
// process has had or will have; 0 when the thread holds none.
uint64_t ProfileHoldNumber();

class ProfileHoldGuard
{
  public:
    ProfileHoldGuard() { ProfileHold(); }
    ~ProfileHoldGuard() { ProfileRelease(); }
    ProfileHoldGuard(const ProfileHoldGuard &) = delete;
    ProfileHoldGuard &operator=(const ProfileHoldGuard &) = delete;
};
