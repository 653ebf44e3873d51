// A small JSON writer: two-space indentation, keys in the order they are written, one
// value per line except in arrays begun "inline".  Texts are single-byte: every byte
// above 127 is written as \u00XX (its Latin-1 reading), so the output is always
// valid UTF-8 whatever the profile holds.  Paths are the exception on Windows, where
// the command keeps them in UTF-8 (tool.h): there they are written as the characters
// they are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class JsonWriter
{
  public:
    // `nested`: the document is written as a value `nested` levels deep in another
    // one, indented to match; its first line is not indented.
    explicit JsonWriter(int nested = 0) : nested_(nested) {}

    void BeginObject() { Open('{', false); }
    void EndObject() { Close('}'); }
    void BeginArray(bool inlineItems = false) { Open('[', inlineItems); }
    void EndArray() { Close(']'); }

    // The key of the next value in an object.
    void Key(const std::string &name)
    {
        Separate();
        Quote(name);
        out_ += ": ";
        keyed_ = true;
    }

    void String(const std::string &text)
    {
        Separate();
        Quote(text, false);
    }
    // A path, in the command's form of paths.
    void Path(const std::string &path)
    {
        Separate();
#if defined(_WIN32)
        Quote(path, true);
#else
        Quote(path, false);
#endif
    }
    void Int(int64_t value)
    {
        Separate();
        out_ += std::to_string(value);
    }
    void Bool(bool value)
    {
        Separate();
        out_ += value ? "true" : "false";
    }
    void Null()
    {
        Separate();
        out_ += "null";
    }

    // The document, with a final newline.
    std::string Text() const
    {
        return out_ + "\n";
    }
    // The document alone.
    const std::string &Value() const
    {
        return out_;
    }

  private:
    struct Level {
        bool Inline;
        int Count;
    };

    void Open(char c, bool inlineItems)
    {
        Separate();
        out_ += c;
        stack_.push_back({inlineItems, 0});
    }

    void Close(char c)
    {
        const Level level = stack_.back();
        stack_.pop_back();
        if (level.Count > 0 && !level.Inline)
            NewLine();
        out_ += c;
    }

    // Before a value: the comma and line break of its container, unless a key has
    // just been written.
    void Separate()
    {
        if (keyed_) {
            keyed_ = false;
            return;
        }
        if (stack_.empty())
            return;
        Level &level = stack_.back();
        if (level.Count++ > 0)
            out_ += level.Inline ? ", " : ",";
        if (!level.Inline)
            NewLine();
    }

    void NewLine()
    {
        out_ += '\n';
        out_.append(2 * (stack_.size() + static_cast<size_t>(nested_)), ' ');
    }

    // The length of the UTF-8 sequence of a character above 127 at text[i], 0 when
    // there is none (a stray byte, an overlong form, a surrogate, beyond U+10FFFF).
    static size_t Utf8Length(const std::string &text, size_t i)
    {
        const auto at = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
        const unsigned char c = at(i);
        size_t n = 0;
        uint32_t code = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            n = 2;
            code = c & 0x1Fu;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 3;
            code = c & 0x0Fu;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 4;
            code = c & 0x07u;
        } else {
            return 0;
        }
        if (text.size() - i < n)
            return 0;
        for (size_t k = 1; k < n; ++k) {
            if ((at(i + k) & 0xC0u) != 0x80u)
                return 0;
            code = (code << 6) | (at(i + k) & 0x3Fu);
        }
        const uint32_t least = n == 2 ? 0x80u : (n == 3 ? 0x800u : 0x10000u);
        if (code < least || code > 0x10FFFFu || (code >= 0xD800u && code <= 0xDFFFu))
            return 0;
        return n;
    }

    // `utf8`: characters in UTF-8 are written as they are; other bytes above 127 as
    // their Latin-1 reading.
    void Quote(const std::string &text, bool utf8 = false)
    {
        static const char hex[] = "0123456789abcdef";
        out_ += '"';
        for (size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (utf8 && c >= 0x80) {
                const size_t n = Utf8Length(text, i);
                if (n > 0) {
                    out_.append(text, i, n);
                    i += n - 1;
                    continue;
                }
            }
            switch (c) {
            case '"':
                out_ += "\\\"";
                break;
            case '\\':
                out_ += "\\\\";
                break;
            case '\n':
                out_ += "\\n";
                break;
            case '\r':
                out_ += "\\r";
                break;
            case '\t':
                out_ += "\\t";
                break;
            default:
                if (c < 0x20 || c >= 0x7F) {
                    out_ += "\\u00";
                    out_ += hex[c >> 4];
                    out_ += hex[c & 15];
                } else {
                    out_ += static_cast<char>(c);
                }
            }
        }
        out_ += '"';
    }

    std::string out_;
    std::vector<Level> stack_;
    bool keyed_ = false;
    int nested_ = 0;
};
