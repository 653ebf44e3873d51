// Display language: the language named in section "Locale" handed to the platform
// once, at the end of the load.
#include "system/language.h"

#include <cstdint>

#include "platform/zw.h"
#include "store/keys.h"

namespace
{

// Each name is paired with the code ApplyDisplayLanguage hands to ZwSetLanguage. The scan stops at
// the first match, so a repeated name would leave its later row unreachable.
constexpr LanguageRow LANGUAGES[] = {
    {"JAPANESE", 0x40000411},
    {"ENGLISH", 0x40000409},
    {"GERMAN", 0x40000407},
    {"ITALIAN", 0x40000410},
    {"FRENCH", 0x4000040C},
    {"SPANISH", 0x4000040A},
    {"CHINESE_TRADITIONAL", 0x40000404},
    {"CHINESE_SIMPLIFIED", 0x40000804},
    {"KOREAN", 0x40000412},
    {"PORTUGUESE", 0x40000816},
    {"HUNGARIAN", 0x4000040E},
    {"DUTCH", 0x40000413},
    {"SWEDISH", 0x4000041D},
    {"POLISH", 0x40000415},
    {"TURKISH", 0x4000041F},
    {"RUSSIAN", 0x40000419},
    {"CZECH", 0x40000405},
    {"DANISH", 0x40000406},
    {"FINNISH", 0x4000040B},
    {"ROMANIAN", 0x40000418},
    {"SLOVENIAN", 0x40000424},
    {"BULGARIAN", 0x40000402},
    {"INDONESIAN", 0x40000421},
    {"VIETNAMESE", 0x4000042A},
};
static_assert(sizeof LANGUAGES / sizeof LANGUAGES[0] == 24);

// Run at compile time by the assertion below. 0x40000411 masks to 0x40000000 and passes; a bare
// 0x0411 masks to 0 and stops the build.
constexpr bool CodesWellFormed()
{
    for (const LanguageRow &row : LANGUAGES) {
        if ((row.Code & 0xFFFF0000u) != 0x40000000u)
            return false;
    }
    return true;
}
static_assert(CodesWellFormed(), "language codes carry bit 30 and a 16-bit identifier only");

} // namespace

// `count` is written unconditionally, so it must not be null. The rows have static storage: the
// pointer stays valid and is not the caller's to free.
const LanguageRow *LanguageTable(size_t *count)
{
    *count = sizeof LANGUAGES / sizeof LANGUAGES[0];
    return LANGUAGES;
}

int32_t ApplyDisplayLanguage()
{
    char name[SYSTEM_TEXT_LEN];
    CfgReadText(CfgKeyOf(CfgKeyId::Language), name);
    if (name[0] == '\0')
        return 1; // none configured
    // Names compare exactly: case counts.
    for (const LanguageRow &row : LANGUAGES) {
        if (ZwStrCmp(name, row.Name) == 0) {
            ZwSetLanguage(row.Code);
            return 1;
        }
    }
    // "german" ends here, since only "GERMAN" matches; ZwSetLanguage has not been called.
    return 0;
}
