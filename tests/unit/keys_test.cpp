// The table of profile keys: every row documented in docs/profile.md with its default
// and range, and the lookups the load and the command rely on.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "store/keys.h"

namespace
{

// Both a file that cannot be opened and an empty one come back as an empty text, so callers must
// test for that before they search it.
std::string ReadDocs()
{
    std::string text;
    std::FILE *f = std::fopen(ZAVCFG_PROFILE_DOC, "rb");
    if (f == nullptr)
        return text;
    char buf[4096];
    size_t n;
    // fread does not terminate the buffer, so the count it returns is what bounds each append; the
    // last block is usually shorter than 4096.
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    std::fclose(f);
    return text;
}

// The chapter of docs/profile.md that describes a section kind: from its heading to
// the next one.
std::string Chapter(const std::string &doc, CfgSection section)
{
    // Each heading must match the documentation character for character. A section kind without a
    // row here, such as Unknown, leaves the heading null and gives an empty chapter.
    static const struct {
        CfgSection Section;
        const char *Heading;
    } headings[] = {
        {CfgSection::Machine, "## Machine sections"},
        {CfgSection::Hosts, "## `[HOSTS]`"},
        {CfgSection::ChgFile, "## Change-file sections"},
        {CfgSection::System, "## `[System]`"},
        {CfgSection::Locale, "## `[Locale]`"},
    };
    const char *heading = nullptr;
    for (const auto &h : headings) {
        if (h.Section == section)
            heading = h.Heading;
    }
    if (heading == nullptr)
        return "";
    const size_t at = doc.find(heading);
    if (at == std::string::npos)
        return "";
    // The blank after the two hashes keeps a subheading such as "### Device forms" inside the
    // chapter. Starting at + 1 steps past the chapter's own heading, and the last chapter runs to
    // the end of the document.
    const size_t end = doc.find("\n## ", at + 1);
    return doc.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The table line of a key: "| `Name` | default | ...".
std::string TableLine(const std::string &chapter, const std::string &name)
{
    // The newline ties the match to the start of a line, and the closing backquote and bar make
    // the name match as a whole, so a key is not taken for a longer one that begins with it.
    const std::string start = "\n| `" + name + "` |";
    const size_t at = chapter.find(start);
    if (at == std::string::npos)
        return "";
    // Skips the newline that was matched. On a last line without a newline, npos makes the length
    // huge and substr cuts it at the end of the chapter.
    return chapter.substr(at + 1, chapter.find('\n', at + 1) - at - 1);
}

// The cells of a table line, trimmed.
std::vector<std::string> Cells(const std::string &line)
{
    // Each cell lies between two neighbouring bars, and text behind the last bar is dropped. "|
    // `A` | 5 | 0 to 9 |" gives three cells: the quoted name at 0, the default at 1 and the range
    // at 2.
    std::vector<std::string> cells;
    size_t at = line.find('|');
    while (at != std::string::npos) {
        const size_t next = line.find('|', at + 1);
        if (next == std::string::npos)
            break;
        std::string c = line.substr(at + 1, next - at - 1);
        // In a cell of blanks only, the search gives npos and this erases everything; the next
        // line then gets npos + 1, which is 0, and erases nothing more.
        c.erase(0, c.find_first_not_of(' '));
        c.erase(c.find_last_not_of(' ') + 1);
        cells.push_back(c);
        at = next;
    }
    return cells;
}

// The accepted values as the documentation writes them.
std::string RangeWords(const CfgKey &k)
{
    // The difference is taken in 64 bits because a row from INT32_MIN to INT32_MAX would overflow
    // 32. Four or more values are written as a span: 0 to 3 differs by 3 and gives "0 to 3".
    if (static_cast<int64_t>(k.Max) - k.Min > 2)
        return std::to_string(k.Min) + " to " + std::to_string(k.Max);
    std::string words;
    // Up to three values are listed singly: 0 and 1 give "0 or 1", 0 to 2 gives "0, 1 or 2". The
    // 64-bit counter can step past a Max of INT32_MAX and end the loop.
    for (int64_t v = k.Min; v <= k.Max; ++v)
        words += (words.empty() ? "" : v == k.Max ? " or " : ", ") + std::to_string(v);
    return words;
}

TEST(KeyTable, RowsAreComplete)
{
    for (const CfgKey &k : CFG_KEYS) {
        SCOPED_TRACE(k.Name);
        ASSERT_NE(k.Name, nullptr);
        // A text key has its default; an integer key has none beside its number.
        EXPECT_EQ(CfgIsText(k), k.Text != nullptr);
        // `zavcfg show` lists every key stored in the record under its JSON name.
        EXPECT_EQ(k.Field >= 0, k.Json != nullptr);
        if (k.Json != nullptr) {
            EXPECT_NE(std::string(k.Json), "");
        }
    }
}

// Exact keys are checked against their own table line; the other forms stand for many names and
// are searched for in the running text of the chapter. A failed ASSERT ends the whole test, so the
// rows after it go unchecked.
TEST(KeyTable, EveryRowIsDocumented)
{
    const std::string doc = ReadDocs();
    ASSERT_FALSE(doc.empty()) << "cannot read " << ZAVCFG_PROFILE_DOC;
    for (const CfgKey &k : CFG_KEYS) {
        SCOPED_TRACE(std::string("row ") + k.Name);
        const std::string chapter = Chapter(doc, k.Section);
        ASSERT_FALSE(chapter.empty());
        // Len counts the terminator as well, so a Len of 40 must be documented as "at most 39
        // characters". Integer keys make no use of this phrase.
        const std::string chars = "at most " + std::to_string(k.Len - 1) + " characters";
        // Joining lets a phrase that wraps from one line to the next be found. Table lines are
        // still looked up in the chapter itself, since TableLine needs the newlines.
        std::string prose = chapter; // with its lines joined
        for (char &c : prose)
            c = c == '\n' ? ' ' : c;
        switch (k.Form) {
        case CfgForm::Exact: {
            const std::string line = TableLine(chapter, k.Name);
            ASSERT_FALSE(line.empty()) << "no table line for the key";
            const std::vector<std::string> cells = Cells(line);
            // Cells 1 and 2 are indexed below, so a shorter line has to stop the test here.
            ASSERT_GE(cells.size(), 3u);
            if (CfgIsText(k)) {
                // An empty default has no quoted text to compare, so its cell is left unchecked.
                if (k.Text[0] != '\0') {
                    EXPECT_EQ(cells[1], "`" + std::string(k.Text) + "`");
                }
                EXPECT_NE(line.find(chars), std::string::npos) << line;
            } else {
                EXPECT_EQ(cells[1], std::to_string(k.Default));
                // INT32_MIN or INT32_MAX marks an end without a limit of its own; a row with
                // either one has no range wording to compare.
                if (k.Max != INT32_MAX && k.Min != INT32_MIN) {
                    EXPECT_NE(cells[2].find(RangeWords(k)), std::string::npos) << line;
                }
            }
            break;
        }
        case CfgForm::Indexed:
        case CfgForm::Link: {
            // For these two forms Min and Max bound the index in the key name, not the value. A
            // row named TCP from 1 to 255 must read "`TCP1` to `TCP255`".
            const std::string first = k.Form == CfgForm::Indexed
                                          ? "`" + std::string(k.Name) + std::to_string(k.Min) +
                                                "` to `" + k.Name + std::to_string(k.Max) + "`"
                                          : "`" + std::string(k.Name) +
                                                "`, a two-letter link "
                                                "type, and the hosts index " +
                                                RangeWords(k);
            EXPECT_NE(prose.find(first), std::string::npos) << first;
            EXPECT_NE(prose.find(chars), std::string::npos);
            if (k.Text[0] != '\0') {
                EXPECT_NE(prose.find("`" + std::string(k.Text) + "`"), std::string::npos);
            }
            break;
        }
        case CfgForm::Type:
            EXPECT_NE(prose.find("`" + std::string(k.Text) + "`"), std::string::npos);
            EXPECT_NE(prose.find(chars), std::string::npos);
            // Every section name and every controller type that the code accepts must be quoted in
            // the chapter, so adding one to either list without documenting it fails here.
            for (const char *s : CHGFILE_SECTIONS)
                EXPECT_NE(prose.find("`[" + std::string(s) + "]`"), std::string::npos) << s;
            for (const char *t : CONTROLLER_TYPES)
                EXPECT_NE(prose.find("`" + std::string(t) + "`"), std::string::npos) << t;
            break;
        }
    }
}

// The reverse of the test above: names are taken from the document and looked up in the table.
// Only chapters that list keys by their exact names are walked; host and change-file keys are
// patterns.
TEST(KeyTable, EveryDocumentedKeyHasARow)
{
    const std::string doc = ReadDocs();
    ASSERT_FALSE(doc.empty());
    for (const CfgSection s : {CfgSection::Machine, CfgSection::System, CfgSection::Locale}) {
        const std::string chapter = Chapter(doc, s);
        // Only lines whose first cell opens with a backquote match, which passes over the header
        // and separator lines of a table.
        for (size_t at = chapter.find("\n| `"); at != std::string::npos;
             at = chapter.find("\n| `", at + 1)) {
            // Four is the length of the searched text, so b is the first character of the name,
            // which runs to the next backquote.
            const size_t b = at + 4;
            const std::string name = chapter.substr(b, chapter.find('`', b) - b);
            // The Device forms and the language names are tables of values, not keys.
            if (s == CfgSection::Machine &&
                chapter.rfind("### Device forms", at) != std::string::npos)
                break;
            if (s == CfgSection::Locale && name != "Language")
                continue;
            EXPECT_NE(CfgFindKey(s, name.c_str()), nullptr) << name;
        }
    }
}

// Letter case is ignored, but a trailing blank or the wrong section finds nothing. An index must
// be written plainly and lie from 1 to 255: TCP1 and tcp255 are found, TCP01, TCP0, TCP256 and
// TCP1x are not.
TEST(KeyTable, NamesAreFoundAsTheProfileNamesThem)
{
    const struct {
        CfgSection Section;
        const char *Name;
        CfgKeyId Id; // CfgKeyId::Count: none
    } cases[] = {
        {CfgSection::Machine, "CacheCount", CfgKeyId::CacheCount},
        {CfgSection::Machine, "cachecount", CfgKeyId::CacheCount},
        {CfgSection::Machine, "CacheCount ", CfgKeyId::Count},
        {CfgSection::System, "CacheCount", CfgKeyId::Count},
        {CfgSection::System, "PD_ENABLE", CfgKeyId::PdEnable},
        {CfgSection::Machine, "PD_Enable", CfgKeyId::Count},
        {CfgSection::Locale, "language", CfgKeyId::Language},
        {CfgSection::Hosts, "TCP1", CfgKeyId::HostTcp},
        {CfgSection::Hosts, "tcp255", CfgKeyId::HostTcp},
        {CfgSection::Hosts, "TCP", CfgKeyId::Count},
        {CfgSection::Hosts, "TCP0", CfgKeyId::Count},
        {CfgSection::Hosts, "TCP01", CfgKeyId::Count},
        {CfgSection::Hosts, "TCP256", CfgKeyId::Count},
        {CfgSection::Hosts, "TCP1x", CfgKeyId::Count},
        {CfgSection::Hosts, "MREA1", CfgKeyId::HostLink},
        {CfgSection::Hosts, "mrzz255", CfgKeyId::HostLink},
        {CfgSection::Hosts, "MREA01", CfgKeyId::Count},
        {CfgSection::Hosts, "MREA", CfgKeyId::Count},
        {CfgSection::ChgFile, "V4WQ", CfgKeyId::ChgFile},
        {CfgSection::ChgFile, "qtra", CfgKeyId::ChgFile},
        {CfgSection::ChgFile, "V5WQ", CfgKeyId::Count},
        {CfgSection::Unknown, "Controller", CfgKeyId::Count},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        const CfgKey *k = CfgFindKey(c.Section, c.Name);
        // Found rows are compared by address, so CfgFindKey and CfgKeyOf must both refer to the
        // same table entry and not to copies.
        if (c.Id == CfgKeyId::Count)
            EXPECT_EQ(k, nullptr);
        else
            EXPECT_EQ(k, &CfgKeyOf(c.Id));
    }
}

// A machine section is "Machine" with exactly two hexadecimal digits other than 00. Other names
// must match whole, in either case and with their blanks: "BACK GROUND" is a change-file section,
// "BACKGROUND" is unknown.
TEST(KeyTable, SectionsAreClassifiedAsTheLoadReadsThem)
{
    const struct {
        const char *Name;
        CfgSection Kind;
    } cases[] = {
        {"Machine01", CfgSection::Machine},
        {"machineFF", CfgSection::Machine},
        {"Machine0a", CfgSection::Machine},
        {"Machine00", CfgSection::Unknown},
        {"Machine1", CfgSection::Unknown},
        {"Machine100", CfgSection::Unknown},
        {"Machine0g", CfgSection::Unknown},
        {"hosts", CfgSection::Hosts},
        {"SYSTEM", CfgSection::System},
        {"Locale", CfgSection::Locale},
        {"nc alarm message", CfgSection::ChgFile},
        {"BACK GROUND", CfgSection::ChgFile},
        {"BACKGROUND", CfgSection::Unknown},
        {"", CfgSection::Unknown},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(CfgSectionOf(c.Name), c.Kind);
    }
}

// What happens to a value out of range depends on the row. ExclusiveTimeOut turns 5001 into 600,
// while PdTimeOut cuts 301 to 300 but turns 0 into 30. CacheCount replaces 0 only and lets -7
// through, and CacheEnable takes even INT32_MIN unchanged.
TEST(KeyTable, RulesMakeWhatTheirRowsSay)
{
    const struct {
        CfgKeyId Id;
        int32_t In, Out;
    } cases[] = {
        {CfgKeyId::ExclusiveTimeOut, 0, 0},
        {CfgKeyId::ExclusiveTimeOut, 5000, 5000},
        {CfgKeyId::ExclusiveTimeOut, 5001, 600},
        {CfgKeyId::ExclusiveTimeOut, -1, 600},
        {CfgKeyId::CommConfirmTimeOut, 4, 5},
        {CfgKeyId::CommConfirmTimeOut, 250, 250},
        {CfgKeyId::CommConfirmTimeOut, -5, 5},
        {CfgKeyId::PdTimeOut, 0, 30},
        {CfgKeyId::PdTimeOut, 301, 300},
        {CfgKeyId::PdTimeOut, INT32_MIN, 30},
        {CfgKeyId::CacheCount, 0, 256},
        {CfgKeyId::CacheCount, -7, -7},
        {CfgKeyId::LogType, -1, -1},
        {CfgKeyId::LogType, -2, 0},
        {CfgKeyId::PdEnable, 2, 1},
        {CfgKeyId::ConnectingTimeOut, 10001, 5},
        {CfgKeyId::CacheEnable, INT32_MIN, INT32_MIN},
    };
    for (const auto &c : cases) {
        // Several cases share a key, so the trace needs the input beside the name to tell which
        // one failed.
        SCOPED_TRACE(std::string(CfgKeyOf(c.Id).Name) + " " + std::to_string(c.In));
        EXPECT_EQ(CfgCorrect(CfgKeyOf(c.Id), c.In), c.Out);
    }
}

} // namespace
