// A small JSON writer: two-space indentation, keys in the order they are written, one
// value per line except in arrays begun "inline".  Texts are single-byte: every byte
// above 127 is written as \u00XX (its Latin-1 reading), so the output is always
// valid UTF-8 whatever the profile holds.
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
        Quote(text);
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
    std::string Text() const { return out_ + "\n"; }
    // The document alone.
    const std::string &Value() const { return out_; }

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

    void Quote(const std::string &text)
    {
        static const char hex[] = "0123456789abcdef";
        out_ += '"';
        for (const char ch : text) {
            const auto c = static_cast<unsigned char>(ch);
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
