// The portable profile-file reader.
//
// Reads a profile file ("[section]" headers, "name=value" lines) the way the Windows
// profile functions GetPrivateProfileStringA and GetPrivateProfileIntA read a file.
// Both platforms use it for every profile read (the Windows build can be made with
// the system's own functions instead); a differential test compares it with them.
//
// The file is parsed once into offsets into its own text, with hash indexes of the
// section names and of the keys of large sections; lookups allocate nothing.  The
// parsed form (text, tables and indexes) takes well under twice the file's size for
// a profile of ordinary lines.
//
// How the file is read (a differential test checks these rules against the Windows
// functions):
// - A line ends at LF, at CR, or at the pair CR LF.  Blanks (space, tab, CR, VT, FF
//   and the DOS end-of-file mark Ctrl-Z) around a line, a section name, a key name
//   and a value are trimmed.
// - A text that starts with a byte-order mark is read as the Windows functions read
//   it on a system whose ANSI code page is Windows-1252: UTF-16 (either byte order),
//   and UTF-8 holding anything beyond ASCII, are decoded and every character is given
//   as its Windows-1252 byte, '?' when it has none (Windows may give a similar letter
//   instead); Profile::Text then holds the converted text.  A UTF-8 mark alone is
//   skipped.  Any other text is bytes, as it stands.
// - A line whose first non-blank character is ';' is a comment, and blank lines are
//   ignored: the tables hold neither.  The readers, like the Windows functions, read
//   a comment line as a key whose name begins with ';' (";x=1" is the key ";x").
// - The lines before the first section header are the section of the empty name for
//   the readers (the tables do not hold them); a section headed "[]" or "[ ]" is
//   therefore never read.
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
//   in the file; the empty key name finds a line "=value", whose key has no name.
// - Only the first 2^31 - 1 bytes of a text are parsed, so that every offset and
//   index fits its field.  A profile file is never near that size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/profile_buf.h"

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
    // False (nothing stored) when there is no memory for the key.  (Inline: the parse,
    // which alone adds keys, makes it for every key line.)
    inline bool push_back(const ProfileKey &key);
    bool reserve(size_t n);
    // Gives back the room of a reserve that was far too large.
    void Trim();
    // Heap bytes the table holds.
    size_t HeapBytes() const;
    // A growth of the table found no memory (see ProfileArray::Failed).
    bool Failed() const { return Rows.Failed() || Long.Failed(); }

  private:
    struct Row {
        uint32_t NameOff; // or, for a long key, its index in Long
        uint32_t Line;    // 1-based line number
        uint8_t NameLen;  // LONG: the record is in Long
        uint8_t Gap;      // ValueOff - (NameOff + NameLen); 0 when the line had no '='
        uint16_t ValueLen;
    };
    static constexpr uint8_t LONG = 0xFF;
    ProfileArray<Row> Rows;
    ProfileArray<ProfileKey> Long;
};

struct Profile {
    ProfileBuffer Text; // the file's bytes as read
    ProfileArray<ProfileSection> Sections;
    ProfileKeyTable Keys;
    // Hash indexes (open addressing, a power of two of slots, each an index + 1 or 0
    // for none): the first section of every name, and the first key of every name in
    // the first section of a name when that section holds many keys.
    ProfileArray<uint32_t> SectionIndex;
    ProfileArray<uint32_t> KeyIndex;
    // A number that no other parse in this process has given (0: never parsed): what
    // a reader remembers of a parsed form is known by it.
    uint64_t Serial = 0;
};

// Heap bytes of the parsed form: the text, the tables and the indexes.
size_t ProfileHeapBytes(const Profile &p);

// Parses `text` into `p`, replacing its contents.  Every byte sequence gives some
// (possibly empty) profile; false, with `p` empty, when there is no memory for the
// tables (or `text` itself failed, see ProfileBuffer::Failed).
bool ProfileParse(Profile &p, ProfileBuffer text);

// Index into p.Sections of the first section whose name equals `section` ignoring
// ASCII case, or -1 (also for a null `section`).
int32_t ProfileFindSection(const Profile &p, const char *section);

// Index into p.Keys of the first key of that first section whose name equals `key`
// ignoring ASCII case, or -1 (also for a null `key`).  These two look at the tables
// only: a section headed "[]" is found by the empty name, comment lines and the lines
// before the first header are not found (the readers below see those as Windows does).
int32_t ProfileFindKey(const Profile &p, const char *section, const char *key);

// As GetPrivateProfileStringA: copies the value, or `def` when the key is missing or
// has no '=' (a null `def` is ""; trailing spaces of `def` are dropped, as the Windows
// function does).  One pair of matching surrounding quotes ('x..x' or "x..x", at least
// two characters) is removed from a value.  The text is cut to size - 1 characters and
// always terminated when size >= 1; a value that lost its quotes is cut as the Windows
// function cuts it, with its closing quote, which is then dropped, so that a buffer of
// exactly its length + 1 holds one character less.  Returns the number of characters
// stored.
// size <= 0 or buf == nullptr: stores nothing, returns 0.  A null `section` or `key`
// (which asks the Windows function for a list of names) is read as a missing key.
int32_t ProfileGetString(const Profile &p, const char *section, const char *key, const char *def,
                         char *buf, int32_t size);

// As GetPrivateProfileIntA: the value is read as ProfileGetString reads it into 30
// characters (so only its first 29 count); `def` when that gives nothing (the key is
// missing, has no '=', or its value is empty).  Otherwise characters up to ' ' are
// skipped, then an optional sign, and the digits up to the first other character:
// hexadecimal after "0x", octal after "0o", binary after "0b" (lower case only),
// decimal else (no digits: 0).  Overflow wraps modulo 2^32.
int32_t ProfileGetInt(const Profile &p, const char *section, const char *key, int32_t def);

// The reads of ZwProfileGetKeys (platform/zw.h) in `p`.
struct ZwProfileKeyRead;
void ProfileGetKeys(const Profile &p, const char *section, ZwProfileKeyRead *reads, int32_t n);

// --- holds: one look at the file for all the reads of one operation ---
//
// An operation that reads several values (the load, or an exported function that
// reads a few keys) holds the profile around its reads.  The platform's cache of the
// parsed file (profile_cache.h) then looks at the file at the first read of the hold
// only and keeps the parsed form it found for the later reads of the same profile
// name, so that every read of the operation sees the file in one state, and the
// operation pays for one look instead of one per read.  A thread that holds the
// profile may hold it again (holds nest; the outermost one counts).  Holds belong to
// their thread: other threads read on at the same time, each hold with the state of
// the file it found.  The platform's profile reads hold it too, for one read.
void ProfileHold();
// Ends the calling thread's innermost hold; nothing when it holds none.
void ProfileRelease();
// True while the calling thread holds the profile.
bool ProfileHeld();

class ProfileHoldGuard
{
  public:
    ProfileHoldGuard() { ProfileHold(); }
    ~ProfileHoldGuard() { ProfileRelease(); }
    ProfileHoldGuard(const ProfileHoldGuard &) = delete;
    ProfileHoldGuard &operator=(const ProfileHoldGuard &) = delete;
};
