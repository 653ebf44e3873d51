// A strict little JSON reader for the tests of the command: objects, arrays, strings,
// integers, true, false, null.  \u00XX escapes give the byte XX, as the command
// writes bytes above 127.  Anything else (fractions, trailing text) is an error.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// Turns a JSON text into a tree of values in one forward pass and lets tests reach into it with
// checked lookups. ParseJson starts a JsonReader, whose Value calls itself for each member or
// element, while all its helpers advance one shared position and never step back. Each node
// carries a type tag, and only the fields belonging to that tag have meaning. Errors of syntax and
// failed lookups alike end in exceptions, so a caller needs no check after each step.
struct JValue {
    enum Type { Null, Bool, Number, String, Array, Object } T = Null;
    bool B = false;
    int64_t N = 0;
    std::string S;
    std::vector<JValue> A;
    // Keys[i] belongs to A[i], so both must grow together. An array leaves this empty.
    std::vector<std::string> Keys; // of an object, with its values in A

    // Searches in document order, so the first of two equal keys wins. The reference lives only as
    // long as this value.
    const JValue &operator[](const std::string &key) const
    {
        if (T != Object)
            throw std::runtime_error("not an object, looking for " + key);
        for (size_t i = 0; i < Keys.size(); ++i) {
            if (Keys[i] == key)
                return A[i];
        }
        throw std::runtime_error("no key " + key);
    }
    // Objects are refused although they also fill A, so members can be reached by key only.
    const JValue &operator[](size_t i) const
    {
        if (T != Array || i >= A.size())
            throw std::runtime_error("no element " + std::to_string(i));
        return A[i];
    }
    bool IsNull() const { return T == Null; }
};

// Keeps a reference to the text, not a copy, so the text must outlive the reader. One reader
// serves one document, since the position is not reset.
class JsonReader
{
  public:
    explicit JsonReader(const std::string &text) : s_(text) {}

    JValue Document()
    {
        JValue v = Value();
        Blanks();
        if (i_ != s_.size())
            Fail("text after the document");
        return v;
    }

  private:
    // The position is a byte offset from 0 and shows how far reading had got, which can be just
    // past the offending character.
    [[noreturn]] void Fail(const std::string &what) const
    {
        throw std::runtime_error("JSON: " + what + " at " + std::to_string(i_));
    }
    void Blanks()
    {
        while (i_ < s_.size() &&
               (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t'))
            ++i_;
    }
    // Blanks are consumed even when the character does not match; the position then rests on the
    // next significant character.
    bool Take(char c)
    {
        Blanks();
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    void Expect(char c)
    {
        if (!Take(c))
            Fail(std::string("expected ") + c);
    }
    // Compares without skipping blanks and moves only on a match. It does not look at what
    // follows: of "truex" it takes "true", and the "x" fails in whoever reads next.
    bool Word(const char *w)
    {
        const std::string word = w;
        if (s_.compare(i_, word.size(), word) == 0) {
            i_ += word.size();
            return true;
        }
        return false;
    }
    std::string Text()
    {
        Expect('"');
        std::string out;
        while (i_ < s_.size() && s_[i_] != '"') {
            const unsigned char c = static_cast<unsigned char>(s_[i_++]);
            // The unsigned type matters here: as signed char, bytes above 127 would be negative
            // and be refused as control characters.
            if (c < 0x20)
                Fail("control character in a string");
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (i_ >= s_.size())
                Fail("unfinished escape");
            const char e = s_[i_++];
            // Escapes not listed, \b and \f among them, are errors.
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out += e;
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                // Without this test, substr would quietly return fewer than four digits at the end
                // of the text.
                if (i_ + 4 > s_.size())
                    Fail("short \\u escape");
                const unsigned long code = std::stoul(s_.substr(i_, 4), nullptr, 16);
                i_ += 4;
                if (code > 0xFF)
                    Fail("\\u escape above 00FF");
                out += static_cast<char>(code);
                break;
            }
            default:
                Fail("unknown escape");
            }
        }
        // The loop also ends when the text runs out, so this tells a missing closing quote from a
        // found one.
        if (i_ >= s_.size())
            Fail("unfinished string");
        ++i_;
        return out;
    }
    // The first significant character decides the kind of value, and reading stops right after it.
    // What follows is left to the caller.
    JValue Value()
    {
        Blanks();
        if (i_ >= s_.size())
            Fail("no value");
        JValue v;
        const char c = s_[i_];
        if (c == '{') {
            ++i_;
            v.T = JValue::Object;
            // The empty object is settled here because the loop below insists on a member. For the
            // same reason {"a":1,} fails: after the comma a quote is required.
            if (Take('}'))
                return v;
            do {
                Blanks();
                v.Keys.push_back(Text());
                Expect(':');
                v.A.push_back(Value());
            } while (Take(','));
            Expect('}');
        } else if (c == '[') {
            ++i_;
            v.T = JValue::Array;
            if (Take(']'))
                return v;
            do
                v.A.push_back(Value());
            while (Take(','));
            Expect(']');
        } else if (c == '"') {
            v.T = JValue::String;
            v.S = Text();
        } else if (Word("true")) {
            v.T = JValue::Bool;
            v.B = true;
        } else if (Word("false")) {
            // B keeps its default of false.
            v.T = JValue::Bool;
        } else if (Word("null")) {
            v.T = JValue::Null;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            const size_t start = i_;
            if (s_[i_] == '-')
                ++i_;
            while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9')
                ++i_;
            // Stopping after the digits would leave ".5" of 12.5 to a vaguer error later on.
            if (i_ < s_.size() && (s_[i_] == '.' || s_[i_] == 'e' || s_[i_] == 'E'))
                Fail("not an integer");
            v.T = JValue::Number;
            // A lone minus sign or a number beyond 64 bits makes stoll throw its own exception,
            // without the position that Fail adds.
            v.N = std::stoll(s_.substr(start, i_ - start));
        } else {
            Fail("unexpected character");
        }
        return v;
    }

    const std::string &s_;
    size_t i_ = 0;
};

inline JValue ParseJson(const std::string &text)
{
    return JsonReader(text).Document();
}
