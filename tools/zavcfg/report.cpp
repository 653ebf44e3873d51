// The findings of `zavcfg check`: labels, the encoding's part, text and JSON output,
// and the nearest known name for a misspelled one.
#include "report.h"

#include <algorithm>
#include <cstdio>

#include "json.h"
#include "tool.h"

namespace
{

// Decides whether ShownValue leaves out the quotes. An optional sign must be followed by at least
// one digit, so an empty text and "-" fail. The limit of 11 characters includes the sign and just
// fits "-2147483648"; anything longer is quoted even if it is all digits.
bool PlainNumber(const std::string &s)
{
    size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    if (i == s.size() || s.size() > 11)
        return false;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
    }
    return true;
}

// The length of the UTF-8 sequence at s[i], 0 when none starts there.
size_t Utf8At(const std::string &s, size_t i)
{
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length and the smallest code point that needs that length. Bytes
    // 0x80 to 0xC1 and those above 0xF4 cannot start a valid sequence.
    size_t n = 0;
    uint32_t min = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as none, and the loop below never reads
    // past the end.
    if (i + n > s.size())
        return 0;
    // The shift leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. For C3 A9 that gives 3, and the loop makes it (3 << 6) | 0x29 = 0xE9.
    uint32_t cp = c & (0x7Fu >> n);
    for (size_t k = 1; k < n; ++k) {
        const auto d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (d & 0x3Fu);
    }
    // The minimum rejects overlong forms, such as E0 80 80, which decodes to 0 although three
    // bytes start at 0x800. Surrogates and values beyond U+10FFFF are rejected too.
    return cp >= min && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF) ? n : 0;
}

// The cast matters where char is signed: there a byte such as 0xE9 is negative and would never
// compare as 0x80 or more.
bool HasHighBytes(const std::string &s)
{
    for (const char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return true;
    }
    return false;
}

#if !defined(_WIN32)
// The UTF-8 text of a Windows-1252 byte of the Latin-1 range (0xA0..0xFF).
std::string Latin1Utf8(unsigned char b)
{
    // In this range the byte equals its code point, so two bytes are enough: 0xE9 gives 0xC0 | 3 =
    // C3 and 0x80 | 0x29 = A9.
    std::string out;
    out += static_cast<char>(0xC0 | (b >> 6));
    out += static_cast<char>(0x80 | (b & 0x3F));
    return out;
}
#endif

} // namespace

std::string EncodingNote(TextEncoding e, const std::string &value)
{
    // Pure ASCII reads the same in the encodings handled here, so there is nothing to explain.
    if (!HasHighBytes(value))
        return std::string();
#if defined(_WIN32)
    // Without a mark the bytes are ANSI characters: UTF-8 text reads as two or more
    // characters per letter.
    if (e != TextEncoding::Bytes && e != TextEncoding::Utf8Mark)
        return std::string();
    // The first sequence found serves as the example and ends the search. A byte that starts none
    // is skipped, so a value without UTF-8 in it gets no note.
    for (size_t i = 0; i < value.size(); ++i) {
        const size_t n = Utf8At(value, i);
        if (n == 0)
            continue;
        std::string read;
        for (size_t k = 0; k < n; ++k)
            read +=
                Format("\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(value[i + k])));
        return " (caused by the file's encoding: it has no UTF-8 byte-order mark, so the "
               "library reads its UTF-8 text as Windows-1252 characters, one per byte: \"" +
               value.substr(i, n) + "\" is read as the " + std::to_string(n) + " characters " +
               read + "; save the file with a UTF-8 byte-order mark)";
    }
    return std::string();
#else
    if (e == TextEncoding::Bytes || e == TextEncoding::Utf8Mark)
        return std::string();
    // The first byte above 127 becomes the example; the check at the top guarantees that the loop
    // finds one.
    unsigned char b = 0;
    for (const char c : value) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            b = static_cast<unsigned char>(c);
            break;
        }
    }
    const std::string which =
        e == TextEncoding::Utf8Converted ? "UTF-8 with a byte-order mark" : "UTF-16";
    std::string example;
    // From 0xA0 up the byte is also the code point, so the character itself can be shown.
    // Windows-1252 assigns 0x80 to 0x9F differently, so for those only the byte is named.
    if (b >= 0xA0) {
        example = "\"";
        example += Latin1Utf8(b);
        example += "\" is read as the byte ";
        example += Format("0x%02X", b);
    } else {
        example = Format("a character is read as the byte 0x%02X", b);
    }
    return " (caused by the file's encoding: it is " + which +
           ", which the library reads as Windows-1252 text, one byte per character: " + example +
           ", not its UTF-8; save the file as UTF-8 without a byte-order mark)";
#endif
}

bool OtherReading(TextEncoding e, const std::string &value, std::string &other)
{
    // Cleared first, so a caller's old text never survives; after a false return it may hold the
    // part converted so far and must not be used.
    other.clear();
    if (!HasHighBytes(value))
        return false;
#if defined(_WIN32)
    // UTF-8 bytes read one by one: the characters they encode, where Windows-1252 has
    // them as single bytes of the Latin-1 range.
    if (e != TextEncoding::Bytes && e != TextEncoding::Utf8Mark)
        return false;
    for (size_t i = 0; i < value.size();) {
        const size_t n = Utf8At(value, i);
        const auto c = static_cast<unsigned char>(value[i]);
        // Only the lead bytes C2 and C3 encode code points below 0x100, which fit in one byte: C3
        // A9 becomes 0xE9. Any other byte above 127 makes the whole value unreadable this way.
        if (n == 2 && c <= 0xC3) {
            other += static_cast<char>(((c & 0x1F) << 6) |
                                       (static_cast<unsigned char>(value[i + 1]) & 0x3F));
            i += 2;
        } else if (c < 0x80) {
            other += value[i++];
        } else {
            return false;
        }
    }
    return true;
#else
    // Windows-1252 bytes of the Latin-1 range, as the UTF-8 the file had.
    if (e == TextEncoding::Bytes || e == TextEncoding::Utf8Mark)
        return false;
    // One byte from 0x80 to 0x9F rejects the whole value, since Latin1Utf8 covers only bytes whose
    // value is their code point.
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x80 && c < 0xA0)
            return false;
        other += c >= 0xA0 ? Latin1Utf8(c) : std::string(1, ch);
    }
    return true;
#endif
}

TextEncoding EncodingOf(const std::string &raw)
{
    // Reads bytes as unsigned for the comparisons with the marks; each test checks the size before
    // it indexes, so short and empty files fall through to Bytes.
    const auto at = [&raw](size_t i) { return static_cast<unsigned char>(raw[i]); };
    if (raw.size() >= 2 && at(0) == 0xFF && at(1) == 0xFE)
        return TextEncoding::Utf16Le;
    if (raw.size() >= 2 && at(0) == 0xFE && at(1) == 0xFF)
        return TextEncoding::Utf16Be;
    // The mark's own three bytes are above 127, so they are cut off before the search. A mark
    // followed by ASCII alone gives Utf8Mark, where conversion changes nothing; one C3 A9 after it
    // gives Utf8Converted.
    if (raw.size() >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF)
        return HasHighBytes(raw.substr(3)) ? TextEncoding::Utf8Converted : TextEncoding::Utf8Mark;
    return TextEncoding::Bytes;
}

const char *EncodingName(TextEncoding e)
{
    // The two UTF-8 states differ only in whether conversion changed any bytes, which matters to
    // the notes but not to the name, so they share one.
    switch (e) {
    case TextEncoding::Utf8Mark:
    case TextEncoding::Utf8Converted:
        return "utf-8 with byte-order mark";
    case TextEncoding::Utf16Le:
        return "utf-16le";
    case TextEncoding::Utf16Be:
        return "utf-16be";
    case TextEncoding::Bytes:
    default:
        return "bytes";
    }
}

std::string ShownValue(const std::string &value)
{
    if (PlainNumber(value))
        return value;
    std::string out = "\"";
    for (size_t i = 0; i < value.size();) {
        const auto c = static_cast<unsigned char>(value[i]);
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F)
                out += Format("\\x%02X", static_cast<unsigned>(c));
            else
                out += static_cast<char>(c);
            ++i;
            continue;
        }
        // A valid sequence is copied whole. Otherwise just one byte is escaped and the scan
        // resumes at the next, so a stray byte does not hide valid text after it: the single byte
        // E9 is shown as \xE9.
        const size_t n = Utf8At(value, i);
        if (n > 0) {
            out += value.substr(i, n);
            i += n;
        } else {
            out += Format("\\x%02X", static_cast<unsigned>(c));
            ++i;
        }
    }
    return out + "\"";
}

std::string Label(const Finding &f)
{
    // Absent parts take their separators with them. Section "A", key "B" and value "80" give "A: B
    // 80: " before the message; with all parts absent the message stands alone, which the Report
    // overloads that take a whole label rely on.
    std::string out = f.At.Section;
    if (!f.At.Key.empty()) {
        if (!out.empty())
            out += ": ";
        out += f.At.Key;
    }
    // Tests the flag and not the text, so a value that is present but empty is shown as "".
    if (f.At.HasValue) {
        if (!out.empty())
            out += " ";
        out += ShownValue(f.At.Value);
    }
    return out.empty() ? f.What : out + ": " + f.What;
}

void Report::Add(uint32_t line, bool error, const char *tag, const Where &at,
                 const std::string &what)
{
    // Adding may move the list's storage, so a reference or iterator into Sorted() must not be
    // kept across it.
    list_.push_back({line, error, tag, at, what});
    sorted_ = false;
}

const std::vector<Finding> &Report::Sorted()
{
    if (!sorted_) {
        // Sorting is put off until the findings are read. It has to be stable so that findings on
        // the same line keep the order in which they were added.
        std::stable_sort(list_.begin(), list_.end(),
                         [](const Finding &a, const Finding &b) { return a.Line < b.Line; });
        sorted_ = true;
    }
    return list_;
}

int Report::Errors() const
{
    return static_cast<int>(
        std::count_if(list_.begin(), list_.end(), [](const Finding &f) { return f.Error; }));
}

int Report::Warnings() const
{
    return static_cast<int>(list_.size()) - Errors();
}

int Report::Status(bool warningsAccepted) const
{
    // Errors decide first; accepting warnings never lowers the status of a report that has an
    // error.
    if (Errors() > 0)
        return EXIT_ERRORS;
    return Warnings() > 0 && !warningsAccepted ? EXIT_WARNINGS : EXIT_CLEAN;
}

void Report::PrintText(const std::string &file)
{
    // Coloured as compilers colour their diagnostics: the place bold, errors red,
    // warnings magenta.
    const bool colour = ColourOutput();
    // Without colour the codes are empty strings, so one format serves both cases and the text is
    // otherwise the same.
    const char *bold = colour ? "\033[1m" : "";
    const char *red = colour ? "\033[1;31m" : "";
    const char *magenta = colour ? "\033[1;35m" : "";
    const char *plain = colour ? "\033[0m" : "";
    for (const Finding &f : Sorted())
        std::printf("%s%s:%u:%s %s%s:%s %s [%s]\n", bold, file.c_str(),
                    static_cast<unsigned>(f.Line), plain, f.Error ? red : magenta,
                    f.Error ? "error" : "warning", plain, Label(f).c_str(), f.Tag.c_str());
    // The findings go to buffered standard output and the summary to standard error; flushing here
    // keeps the summary after the findings when both reach the same terminal.
    std::fflush(stdout);
    const int errors = Errors();
    const int warnings = Warnings();
    if (list_.empty())
        std::fprintf(stderr, "zavcfg check: %s: no findings\n", file.c_str());
    else
        std::fprintf(stderr, "zavcfg check: %s: %d error%s, %d warning%s\n", file.c_str(), errors,
                     errors == 1 ? "" : "s", warnings, warnings == 1 ? "" : "s");
}

void Report::WriteJson(JsonWriter &j, const std::string &file)
{
    // Has the same keys in the same order as WriteJsonFailure, so a reader can treat both objects
    // alike; change them together. A null failure marks a file that was checked.
    j.BeginObject();
    j.Key("file");
    j.Path(file);
    j.Key("encoding");
    j.String(EncodingName(encoding_));
    j.Key("failure");
    j.Null();
    j.Key("errors");
    j.Int(Errors());
    j.Key("warnings");
    j.Int(Warnings());
    j.Key("findings");
    j.BeginArray();
    for (const Finding &f : Sorted()) {
        j.BeginObject();
        j.Key("line");
        j.Int(f.Line);
        j.Key("severity");
        j.String(f.Error ? "error" : "warning");
        j.Key("tag");
        j.String(f.Tag);
        j.Key("section");
        if (f.At.Section.empty())
            j.Null();
        else
            j.String(f.At.Section);
        j.Key("key");
        if (f.At.Key.empty())
            j.Null();
        else
            j.String(f.At.Key);
        j.Key("value");
        // An absent value is null while an empty one is "", which is why the flag is tested here,
        // unlike the section and key, where empty means absent.
        if (f.At.HasValue)
            j.String(f.At.Value);
        else
            j.Null();
        // The message is the bare explanation; the text below repeats it with section, key and
        // value in front, as the text output prints it.
        j.Key("message");
        j.String(f.What);
        j.Key("text");
        j.String(Label(f));
        j.EndObject();
    }
    j.EndArray();
    j.EndObject();
}

void WriteJsonFailure(JsonWriter &j, const std::string &file, const std::string &why)
{
    // The zero counts do not mean that the file had no findings; the failure string tells the two
    // cases apart.
    j.BeginObject();
    j.Key("file");
    j.Path(file);
    j.Key("encoding");
    j.Null();
    j.Key("failure");
    j.String(why);
    j.Key("errors");
    j.Int(0);
    j.Key("warnings");
    j.Int(0);
    j.Key("findings");
    j.BeginArray();
    j.EndArray();
    j.EndObject();
}

size_t EditDistance(const std::string &a, const std::string &b)
{
    // Folds ASCII letters only, independent of the locale; other bytes must match exactly.
    const auto lower = [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    // One row is enough: after round i, row[j] is the distance between the first i characters of a
    // and the first j of b. It starts as the distances from the empty text, which are j
    // insertions.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diag = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // row[j] still holds the previous round's value here. It is saved before being
            // overwritten because it is the diagonal neighbour of the next column.
            const size_t up = row[j];
            const size_t cost = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
            // The cheapest of a deletion, an insertion and a replacement, which is free when the
            // letters match. Swapped neighbours cost two steps, so "Prot" and "Port" are 2 apart.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + cost});
            diag = up;
        }
    }
    return row[b.size()];
}

std::string Nearest(const std::string &name, const std::vector<std::string> &candidates)
{
    // Short names get the tighter limit because two edits would turn them into almost anything:
    // "Prot" does not suggest "Port", while "Timeuot" does suggest "Timeout".
    const size_t limit = name.size() <= 4 ? 1 : 2;
    size_t best = limit + 1;
    std::string found;
    bool tie = false;
    for (const std::string &c : candidates) {
        const size_t d = EditDistance(name, c);
        if (d == 0)
            continue; // the name itself, in another case: not a misspelling
        if (d < best) {
            best = d;
            found = c;
            tie = false;
        } else if (d == best && c != found) {
            // A second, different candidate at the same distance makes the choice ambiguous; the
            // same candidate listed twice does not. A nearer one found later clears the tie.
            tie = true;
        }
    }
    return best <= limit && !tie ? found : std::string();
}
