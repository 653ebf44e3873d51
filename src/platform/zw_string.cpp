// String helpers of the platform layer: the same results as the standard functions.
// Only bounded copies are offered; the library never copies a text it has not
// measured.
#include <cstring>

#include "platform/zw.h"

int ZwStrCmp(const char *a, const char *b)
{
    return std::strcmp(a, b);
}

int ZwStrNCmp(const char *a, const char *b, size_t n)
{
    return std::strncmp(a, b, n);
}

char *ZwStrNCpy(char *dst, const char *src, size_t n)
{
    return std::strncpy(dst, src, n);
}

size_t ZwStrLen(const char *s)
{
    return std::strlen(s);
}

char *ZwStrLwr(char *s)
{
    for (char *p = s; *p != '\0'; ++p) {
        if (*p >= 'A' && *p <= 'Z')
            *p = static_cast<char>(*p - 'A' + 'a');
    }
    return s;
}

void ZwZeroFill(void *p, size_t n)
{
    std::memset(p, 0, n);
}
