// Bounded text helpers for the fixed-width fields of the configuration region.
//
// Fields hold NUL-terminated texts padded with zeros.  These helpers never read a
// field past its width nor write a buffer past its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Length of the text in a field of `width` bytes (the width when unterminated).
inline size_t FieldLen(const char *field, size_t width)
{
    const void *nul = std::memchr(field, '\0', width);
    return nul != nullptr ? static_cast<size_t>(static_cast<const char *>(nul) - field) : width;
}

// True when the text equals `word` (a literal), as strcmp tells: the bytes are compared
// in turn up to the word's terminator, so `text` is read no further than its own
// terminator or its first difference.
template <size_t N>
inline bool TextIs(const char *text, const char (&word)[N])
{
    for (size_t i = 0; i < N; ++i) {
        if (text[i] != word[i])
            return false;
    }
    return true;
}

// True when the field holds exactly `text`.
inline bool FieldEquals(const char *field, size_t width, const char *text)
{
    const size_t len = std::strlen(text);
    return len < width && FieldLen(field, width) == len && std::memcmp(field, text, len) == 0;
}

// True when the field's text begins with `prefix`.
inline bool FieldStartsWith(const char *field, size_t width, const char *prefix)
{
    const size_t len = std::strlen(prefix);
    return FieldLen(field, width) >= len && std::memcmp(field, prefix, len) == 0;
}

// Stores at most width - 1 characters of `text` into the field, zero-padded.
inline void FieldSet(char *field, size_t width, const char *text)
{
    size_t len = std::strlen(text);
    if (len >= width)
        len = width - 1;
    std::memcpy(field, text, len);
    std::memset(field + len, 0, width - len);
}

template <size_t N>
inline size_t FieldLen(const char (&field)[N])
{
    return FieldLen(field, N);
}
template <size_t N>
inline bool FieldEquals(const char (&field)[N], const char *text)
{
    return FieldEquals(field, N, text);
}
template <size_t N>
inline bool FieldStartsWith(const char (&field)[N], const char *prefix)
{
    return FieldStartsWith(field, N, prefix);
}
template <size_t N>
inline void FieldSet(char (&field)[N], const char *text)
{
    FieldSet(field, N, text);
}

// Copies a field's text with its terminator into a caller's buffer of `size` bytes
// (size >= 1): at most size - 1 characters.
inline void FieldCopyOut(char *dst, size_t size, const char *field, size_t width)
{
    size_t len = FieldLen(field, width);
    if (len >= size)
        len = size - 1;
    std::memcpy(dst, field, len);
    dst[len] = '\0';
}

// True when `text` begins with `prefix` (both terminated).
inline bool StartsWith(const char *text, const char *prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// White space as the classic conversions skip it: blank, tab, line feed, vertical
// tab, form feed and carriage return.
inline bool IsBlankChar(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

inline bool IsDecimalDigit(char c)
{
    return c >= '0' && c <= '9';
}

// ASCII letters in lower case; every other byte as it is.
inline char FoldAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when the two texts are the same but for the case of ASCII letters, as profile
// names compare.
inline bool SameNoCase(const char *a, size_t aLen, const char *b, size_t bLen)
{
    if (aLen != bLen)
        return false;
    for (size_t i = 0; i < aLen; ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i]))
            return false;
    }
    return true;
}
inline bool SameNoCase(const char *a, const char *b)
{
    return SameNoCase(a, std::strlen(a), b, std::strlen(b));
}

// Skips leading white space and an optional sign, as the classic decimal conversion
// does; *negative tells whether the sign was '-'.
inline const char *SkipBlanksAndSign(const char *p, bool *negative)
{
    while (IsBlankChar(*p))
        ++p;
    *negative = *p == '-';
    if (*p == '+' || *p == '-')
        ++p;
    return p;
}

// Decimal value of a text as the classic conversion reads it: leading white space,
// an optional sign, digits up to the first other character; no digits give 0.
// Digits beyond the 32-bit range wrap modulo 2^32.  `end` receives the position
// after the last character taken, when given.
inline int32_t DecimalValue(const char *text, const char **end = nullptr)
{
    bool negative = false;
    const char *p = SkipBlanksAndSign(text, &negative);
    uint32_t value = 0;
    while (IsDecimalDigit(*p)) {
        value = value * 10u + static_cast<uint32_t>(*p - '0');
        ++p;
    }
    if (end != nullptr)
        *end = p;
    if (negative)
        value = 0u - value;
    return static_cast<int32_t>(value);
}
