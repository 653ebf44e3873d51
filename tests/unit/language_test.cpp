// Display language: the name of section "Locale" through the language table to the
// platform.
#include <set>
#include <string>
#include <vector>

#include "fixture.h"
#include "system/language.h"

namespace
{

using LanguageTest = CfgFixture;

// A name that the load hands to the platform as its code.
std::vector<uint32_t> CodesSetBy(const std::string &name)
{
    FakeSetProfile("[Locale]\nLanguage=" + name + "\n");
    g_Fake.Languages.clear();
    EXPECT_EQ(ApplyDisplayLanguage(), 1) << name;
    return g_Fake.Languages;
}

TEST_F(LanguageTest, KnownNamesSetTheirCodes)
{
    const struct {
        const char *Name;
        uint32_t Code;
    } known[] = {
        {"ENGLISH", 0x40000409},
        {"JAPANESE", 0x40000411},
        {"GERMAN", 0x40000407},
        {"CHINESE_TRADITIONAL", 0x40000404},
        {"CHINESE_SIMPLIFIED", 0x40000804},
        {"PORTUGUESE", 0x40000816},
        {"VIETNAMESE", 0x4000042A},
    };
    for (const auto &k : known) {
        SCOPED_TRACE(k.Name);
        EXPECT_EQ(CodesSetBy(k.Name), std::vector<uint32_t>{k.Code});
    }
}

TEST_F(LanguageTest, TheTableIsWellFormedAndEveryRowIsReached)
{
    size_t count = 0;
    const LanguageRow *rows = LanguageTable(&count);
    ASSERT_EQ(count, 24u); // as many as docs/profile.md lists
    std::set<std::string> names;
    std::set<uint32_t> codes;
    for (size_t i = 0; i < count; ++i) {
        const std::string name = rows[i].Name;
        SCOPED_TRACE(name);
        // Names are compared exactly, so they are written in capitals and underscores.
        ASSERT_FALSE(name.empty());
        for (const char c : name)
            EXPECT_TRUE((c >= 'A' && c <= 'Z') || c == '_') << c;
        EXPECT_LT(name.size(), 40u); // the value is read with at most 39 characters
        // Bit 30 and a Windows language identifier, nothing else.
        EXPECT_EQ(rows[i].Code & 0xFFFF0000u, 0x40000000u);
        EXPECT_NE(rows[i].Code & 0xFFFFu, 0u);
        EXPECT_TRUE(names.insert(name).second) << "name twice";
        EXPECT_TRUE(codes.insert(rows[i].Code).second) << "code twice";
        // No earlier row shadows this one: its name sets its own code.
        EXPECT_EQ(CodesSetBy(name), std::vector<uint32_t>{rows[i].Code});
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
