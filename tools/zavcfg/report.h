// The findings of `zavcfg check` and how they are written: one line each, in the
// form compilers use (FILE:LINE: error: LABEL [TAG]), or as one JSON object per file.
//
// Every label has one form, "SECTION: KEY VALUE: what happens", made from the parts
// of the finding: the section as the file names it, the key, the value as the library
// reads it (plain numbers bare, everything else in double quotes) and what the load
// does with it.  A finding about a section has no key, one about the file as a whole
// no section.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class JsonWriter;

// Where a finding is: section, key and value; each part may be absent.
struct Where {
    std::string Section;
    std::string Key;
    bool HasValue = false;
    std::string Value;
};

inline Where At(const std::string &section)
{
    return {section, "", false, ""};
}
inline Where At(const std::string &section, const std::string &key)
{
    return {section, key, false, ""};
}
inline Where At(const std::string &section, const std::string &key, const std::string &value)
{
    return {section, key, true, value};
}

struct Finding {
    uint32_t Line = 0;
    bool Error = false;
    std::string Tag;
    Where At;
    std::string What; // what happens; may hold the encoding's part at its end
};

// How the file's text was read: as the bytes stand, or decoded from the encoding its
// byte-order mark names and given as Windows-1252 bytes.
enum class TextEncoding { Bytes, Utf8Mark, Utf8Converted, Utf16Le, Utf16Be };

// The encoding the library's reader takes `raw` (the file's bytes) for.
TextEncoding EncodingOf(const std::string &raw);

// "bytes", "utf-8", "utf-8 with byte-order mark", "utf-16le", "utf-16be".
const char *EncodingName(TextEncoding e);

// The part of a finding that says how the file's encoding made `value` what the
// library reads: " (caused by the file's encoding: ...)"; empty when the encoding did
// nothing to it.
std::string EncodingNote(TextEncoding e, const std::string &value);

// `value` as it would read were the file's text taken as its author meant it (on
// Linux: the UTF-8 that a byte-order mark made Windows-1252 bytes; on Windows: the
// characters whose UTF-8 a file without a mark gives as bytes); false when the
// encoding did nothing to it or it has no such reading.
bool OtherReading(TextEncoding e, const std::string &value, std::string &other);

// "SECTION: KEY VALUE: what happens".
std::string Label(const Finding &f);

// A value as a label shows it: a plain decimal number bare, else in double quotes;
// bytes that are not UTF-8 are written \xHH, so that a terminal shows them.
std::string ShownValue(const std::string &value);

class Report
{
  public:
    void Warn(uint32_t line, const char *tag, const Where &at, const std::string &what)
    {
        Add(line, false, tag, at, what);
    }
    void Error(uint32_t line, const char *tag, const Where &at, const std::string &what)
    {
        Add(line, true, tag, at, what);
    }
    // A finding whose label is written whole.
    void Warn(uint32_t line, const char *tag, const std::string &label)
    {
        Add(line, false, tag, Where{}, label);
    }
    void Error(uint32_t line, const char *tag, const std::string &label)
    {
        Add(line, true, tag, Where{}, label);
    }

    // How the library reads the file's text.
    void NoteEncoding(TextEncoding e) { encoding_ = e; }
    TextEncoding Encoding() const { return encoding_; }

    // The findings in line order.
    const std::vector<Finding> &Sorted();
    int Errors() const;
    int Warnings() const;

    // The exit status: EXIT_ERRORS, EXIT_WARNINGS (EXIT_CLEAN when warnings are
    // accepted) or EXIT_CLEAN.
    int Status(bool warningsAccepted) const;

    // The lines on standard output and the summary on standard error.
    void PrintText(const std::string &file);

    // The object of one file in the JSON document.
    void WriteJson(JsonWriter &j, const std::string &file);

  private:
    void Add(uint32_t line, bool error, const char *tag, const Where &at, const std::string &what);

    std::vector<Finding> list_;
    TextEncoding encoding_ = TextEncoding::Bytes;
    bool sorted_ = false;
};

// One file that could not be checked, as its object in the JSON document.
void WriteJsonFailure(JsonWriter &j, const std::string &file, const std::string &why);

// The Levenshtein distance of two names, letter case ignored.
size_t EditDistance(const std::string &a, const std::string &b);

// The candidate nearest to `name` (letter case ignored) within a small distance (1 for
// names of up to 4 characters, else 2), and only if no other candidate is as near;
// empty when there is none.
std::string Nearest(const std::string &name, const std::vector<std::string> &candidates);

// The check of one profile's text (the file's bytes): the library's load must have run
// on that file (LoadPrivate).
void CheckProfile(std::string text, Report &report);
