// The portable profile-file reader.
//
// Reads a profile file ("[section]" headers, "name=value" lines) the way the Windows
// profile functions GetPrivateProfileStringA and GetPrivateProfileIntA read a file.
// The POSIX platform uses it for every profile read; the Windows build compiles it
// too, so that a differential test can compare it with the system's own functions.
//
// The file is parsed once into offsets into its own text; lookups then walk the
// sections and the keys of one section and allocate nothing.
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

struct Profile {
    std::string Text; // the file's bytes as read
    std::vector<ProfileSection> Sections;
    std::vector<ProfileKey> Keys;
};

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
