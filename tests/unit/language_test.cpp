// Display language: the name of section "Locale" through the language table to the
// platform.
#include <string>
#include <vector>

#include "fixture.h"
#include "system/system.h"

namespace
{

struct Row {
    const char *Name;
    uint32_t Code;
};

const Row LANGUAGES[] = {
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

using LanguageTest = CfgFixture;

TEST_F(LanguageTest, EveryRowSetsItsCode)
{
    for (const Row &row : LANGUAGES) {
        SCOPED_TRACE(row.Name);
        FakeSetProfile(std::string("[Locale]\nLanguage=") + row.Name + "\n");
        g_Fake.Languages.clear();
        EXPECT_EQ(ApplyDisplayLanguage(), 1);
        EXPECT_EQ(g_Fake.Languages, std::vector<uint32_t>{row.Code});
    }
}

TEST_F(LanguageTest, UnknownNamesSetNothing)
{
    for (const char *name : {"english", "English", "JAPAN", "ENGLISHX", "CHINESE",
                             "CHINESE_SIMPLIFIED_", "ENG LISH"}) {
        SCOPED_TRACE(name);
        FakeSetProfile(std::string("[Locale]\nLanguage=") + name + "\n");
        g_Fake.Languages.clear();
        EXPECT_EQ(ApplyDisplayLanguage(), 0);
        EXPECT_TRUE(g_Fake.Languages.empty());
    }
}

TEST_F(LanguageTest, NoLanguageConfiguredSetsNothing)
{
    for (const char *profile : {"", "[Other]\nLanguage=ENGLISH\n", "[Locale]\nLang=ENGLISH\n",
                                "[Locale]\nLanguage=\n", "[Locale]\nLanguage\n"}) {
        SCOPED_TRACE(profile);
        FakeSetProfile(profile);
        g_Fake.Languages.clear();
        EXPECT_EQ(ApplyDisplayLanguage(), 1);
        EXPECT_TRUE(g_Fake.Languages.empty());
    }
}

TEST_F(LanguageTest, TheLoadAppliesTheLanguageOnce)
{
    ASSERT_EQ(Attach("[Locale]\nLanguage=PORTUGUESE\n"), 1);
    EXPECT_EQ(g_Fake.Languages, std::vector<uint32_t>{0x40000816});
}

TEST_F(LanguageTest, TheLoadGoesOnAfterAnUnknownName)
{
    ASSERT_EQ(Attach("[Locale]\nLanguage=KLINGON\n[Machine01]\nController=WQ\nDevice=COM1\n"), 1);
    EXPECT_TRUE(g_Fake.Languages.empty());
    EXPECT_EQ(Local().Header.DevCount, 1);
}

} // namespace
