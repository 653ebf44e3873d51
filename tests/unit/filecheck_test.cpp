// The profile file check: the library's directory, then the platform's system
// directory, and the message when the file is in neither.
#include <string>
#include <vector>

#include "fixture.h"

namespace
{

using Strings = std::vector<std::string>;

const char NOT_FOUND_PREFIX[] = "System configuration file (";
const char NOT_FOUND_SUFFIX[] = ") not found.";

std::string NotFound(const std::string &path)
{
    return NOT_FOUND_PREFIX + path + NOT_FOUND_SUFFIX;
}

class FileCheckTest : public CfgFixture
{
  protected:
    void SetUp() override
    {
        CfgFixture::SetUp();
        g_Fake.ModulePath = "/opt/zav/lib/libzavcfg.so";
        g_Fake.SystemDir = "/etc/zav";
    }
    void TearDown() override
    {
        EXPECT_EQ(g_Fake.MemBlocksLive, 0); // the path block is always freed
        CfgFixture::TearDown();
    }
};

TEST_F(FileCheckTest, FoundBesideTheLibrary)
{
    g_Fake.Files.insert("/opt/zav/lib/zavcfg.ini");
    EXPECT_EQ(CfgFileExist(), 1);
    EXPECT_TRUE(g_Fake.Messages.empty());
}

TEST_F(FileCheckTest, FoundInTheSystemDirectoryOnly)
{
    g_Fake.Files.insert("/etc/zav/zavcfg.ini");
    EXPECT_EQ(CfgFileExist(), 1);
    EXPECT_TRUE(g_Fake.Messages.empty());
}

TEST_F(FileCheckTest, InNeitherPlaceOneMessageNamesTheSecondPlace)
{
    g_Fake.Files.insert("/opt/zav/zavcfg.ini"); // not the library's directory
    EXPECT_EQ(CfgFileExist(), 0);
    EXPECT_EQ(g_Fake.Messages, Strings{NotFound("/etc/zav/zavcfg.ini")});
    EXPECT_EQ(g_Fake.Captions, Strings{"ZAVCFG.DLL"});
}

TEST_F(FileCheckTest, WindowsSeparators)
{
    g_Fake.Separator = '\\';
    g_Fake.ModulePath = "C:\\ZAV\\BIN\\zavcfg.dll";
    g_Fake.SystemDir = "C:\\WINDOWS";
    EXPECT_EQ(CfgFileExist(), 0);
    EXPECT_EQ(g_Fake.Messages, Strings{NotFound("C:\\WINDOWS\\zavcfg.ini")});

    g_Fake.Files.insert("C:\\WINDOWS\\zavcfg.ini");
    EXPECT_EQ(CfgFileExist(), 1);
    g_Fake.Files = {"C:\\ZAV\\BIN\\zavcfg.ini"};
    EXPECT_EQ(CfgFileExist(), 1);
    EXPECT_EQ(g_Fake.Messages.size(), 1u);
}

// A place whose path would not fit in 259 characters is passed over, even when a file
// of that name exists.
TEST_F(FileCheckTest, LibraryDirectoryAtTheLengthLimit)
{
    struct Case {
        size_t DirLen; // without the separator
        int32_t Result;
    };
    // dir + '/' + "zavcfg.ini": 248 + 1 + 10 = 259 fits, 249 does not.
    for (const Case c : {Case{248, 1}, Case{249, 0}}) {
        SCOPED_TRACE(c.DirLen);
        std::string dir(c.DirLen, 'l');
        dir[0] = '/';
        g_Fake.ModulePath = dir + "/z";
        g_Fake.Files = {dir + "/zavcfg.ini"};
        g_Fake.Messages.clear();
        EXPECT_EQ(CfgFileExist(), c.Result);
        EXPECT_EQ(g_Fake.Messages.size(), c.Result == 1 ? 0u : 1u);
    }
}

TEST_F(FileCheckTest, SystemDirectoryAtTheLengthLimitAndTheMessageCut)
{
    struct Case {
        size_t DirLen;
        int32_t Result;
    };
    for (const Case c : {Case{248, 1}, Case{249, 0}, Case{259, 0}}) {
        SCOPED_TRACE(c.DirLen);
        std::string dir(c.DirLen, 's');
        dir[0] = '/';
        g_Fake.SystemDir = dir;
        g_Fake.Files = {dir + "/zavcfg.ini"};
        g_Fake.Messages.clear();
        EXPECT_EQ(CfgFileExist(), c.Result);
        if (c.Result == 0) {
            // 39 characters of text and a path of 260 or more: cut to 255 characters.
            ASSERT_EQ(g_Fake.Messages.size(), 1u);
            EXPECT_EQ(g_Fake.Messages[0], NotFound(dir + "/zavcfg.ini").substr(0, 255));
        }
    }
}

// The platform names no directory when it does not fit its buffer; the root is not
// searched in its place.
TEST_F(FileCheckTest, NoSystemDirectoryIsNotTheRoot)
{
    g_Fake.SystemDir = std::string(300, 's');
    g_Fake.Files = {"/zavcfg.ini"};
    EXPECT_EQ(CfgFileExist(), 0);
    EXPECT_EQ(g_Fake.Messages.size(), 1u);
}

TEST_F(FileCheckTest, NoLibraryPathGoesOnToTheSystemDirectory)
{
    g_Fake.ModulePath = "libzavcfg.so"; // no directory
    g_Fake.Files = {"zavcfg.ini", "/etc/zav/zavcfg.ini"};
    EXPECT_EQ(CfgFileExist(), 1);
    g_Fake.Files = {"zavcfg.ini"};
    EXPECT_EQ(CfgFileExist(), 0);
}

} // namespace
