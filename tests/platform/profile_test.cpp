#include "platform/profile.h"

#include <gtest/gtest.h>

#include <fstream>

#include "test_support/bytes.h"
#include "test_support/temp_folder.h"

namespace platform {
namespace {

using test_support::ReadAll;

class Profile : public ::testing::Test {
protected:
    test_support::TempFolder folder;
    std::filesystem::path file = folder.Path() / "Setting.ini";

    void Write(const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
};

TEST_F(Profile, NamesAreCaseInsensitiveAndMissingOrEmptyGivesDefault) {
    Write("[quarnel]\r\nServer Name=10.0.0.7\r\nusername=\r\n");
    EXPECT_EQ(ReadProfileString(file, "Quarnel", "SERVER NAME", "x"), "10.0.0.7");
    EXPECT_EQ(ReadProfileString(file, "Quarnel", "Username", "admin"), "admin");
    EXPECT_EQ(ReadProfileString(file, "Quarnel", "Missing", "d"), "d");
    EXPECT_EQ(ReadProfileString(file, "Other", "Server Name", "d"), "d");
    EXPECT_EQ(ReadProfileString(folder.Path() / "none.ini", "Quarnel", "k", "d"), "d");
}

TEST_F(Profile, IntegersParseLikeTheClassicReader) {
    const struct {
        const char* text;
        std::int32_t expected;
    } cases[] = {
        {"42", 42},       {"  17", 17},      {"-5", -5},
        {"+8", 8},        {"12abc", 12},     {"abc", 0},
        {"65616", 65616}, {"4294967297", 1}, {"-2147483648", -2147483648LL},
    };
    for (const auto& c : cases) {
        Write(std::string("[Q]\r\nk=") + c.text + "\r\n");
        EXPECT_EQ(ReadProfileInt(file, "Q", "k", 99), c.expected) << c.text;
    }
    Write("[Q]\r\nk=\r\n");
    EXPECT_EQ(ReadProfileInt(file, "Q", "k", 99), 99);
}

// Many keys from one read: the first section of the name counts and in it the first line of
// each key, as with one key at a time.
TEST_F(Profile, ASectionReadsEveryKeyItWasAskedFor) {
    Write(
        "[Other]\r\nport=1\r\n[QUARNEL]\r\nPort=80\r\nname='cam'\r\nport=81\r\nempty=\r\n"
        "[Quarnel]\r\nlate=1\r\n");
    const ProfileSection values(file, "Quarnel", {"port", "Name", "empty", "late", "absent"});
    EXPECT_EQ(values.Int("PORT", 0), 80);
    EXPECT_EQ(values.String("name", "x"), "cam");
    EXPECT_EQ(values.String("empty", "fallback"), "fallback");
    EXPECT_EQ(values.Int("late", 7), 7) << "a second section of the name is not read";
    EXPECT_EQ(values.String("absent", "d"), "d");
    EXPECT_EQ(values.String("not asked", "d"), "d");
}

TEST_F(Profile, StringsAreCutTo255Characters) {
    Write("[Q]\r\nk=" + std::string(300, 'a') + "\r\n");
    EXPECT_EQ(ReadProfileString(file, "Q", "k", ""), std::string(255, 'a'));
}

TEST_F(Profile, WriteReplacesInPlaceAppendsToSectionAndKeepsOtherLines) {
    Write(
        "; "
        "comment\r\n[A]\r\nx=1\r\n\r\n[Quarnel]\r\nServerPort=80\r\nUser=a\r\n\r\n[B]\r\ny=2\r\n");
    ASSERT_TRUE(WriteProfileString(file, "quarnel", "serverport", "8080"));
    ASSERT_TRUE(WriteProfileString(file, "Quarnel", "New Key", "v"));
    ASSERT_TRUE(WriteProfileString(file, "C", "z", "3"));
    EXPECT_EQ(ReadAll(file),
              "; comment\r\n[A]\r\nx=1\r\n\r\n[Quarnel]\r\nserverport=8080\r\nUser=a\r\n"
              "New Key=v\r\n\r\n[B]\r\ny=2\r\n[C]\r\nz=3\r\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()),
                            std::filesystem::directory_iterator()),
              1)
        << "no temporary file is left behind";
}

TEST_F(Profile, AValueWithALineBreakWritesNoKeysOfItsOwn) {
    ASSERT_TRUE(
        WriteProfileString(file, "Quarnel", "Server Name", "cam\r\n[Quarnel]\r\nRecord Path=/etc"));
    ASSERT_TRUE(WriteProfileString(file, "Quarnel", "Username", "a\nb"));
    EXPECT_EQ(ReadAll(file), "[Quarnel]\r\nServer Name=cam\r\nUsername=a\r\n");
}

// A lone carriage return ends a line as a line feed does: no value read holds one, so what is
// read is what writing it back keeps.
TEST_F(Profile, ALoneCarriageReturnEndsALine) {
    std::ofstream(file, std::ios::binary) << "[Quarnel]\r\nServer Name=10.0.0.5\rPort=81\r\n";
    EXPECT_EQ(ReadProfileString(file, "Quarnel", "Server Name", ""), "10.0.0.5");
    EXPECT_EQ(ReadProfileInt(file, "Quarnel", "Port", 0), 81);
}

TEST_F(Profile, WriteCreatesTheFile) {
    ASSERT_TRUE(WriteProfileString(file, "Quarnel", "k", "v"));
    EXPECT_EQ(ReadAll(file), "[Quarnel]\r\nk=v\r\n");
}

TEST_F(Profile, AFileThatCannotBeReadIsNeitherReplacedNorReportedWritten) {
    // A folder where the file should be: it opens but cannot be read, like a file without read
    // permission (which the tests, running as any user, cannot count on).
    std::filesystem::create_directory(file);
    std::ofstream(file / "keep") << "x";
    EXPECT_FALSE(WriteProfileString(file, "Q", "k", "new"));
    EXPECT_TRUE(std::filesystem::is_directory(file));
    EXPECT_TRUE(std::filesystem::exists(file / "keep"));
}

TEST_F(Profile, OnePairOfSurroundingQuotesIsDropped) {
    const struct {
        const char* stored;
        const char* read;
    } cases[] = {
        {"\"10.0.0.5\"", "10.0.0.5"}, {"'/home/u/Rec'", "/home/u/Rec"},
        {"\"\"a\"\"", "\"a\""},       {"\"open", "\"open"},
        {"'mixed\"", "'mixed\""},     {"say \"hi\"", "say \"hi\""},
        {"\"\"", "fallback"},         {"\"", "\""},
    };
    for (const auto& c : cases) {
        Write(std::string("[Q]\r\nk=") + c.stored + "\r\n");
        EXPECT_EQ(ReadProfileString(file, "Q", "k", "fallback"), c.read) << c.stored;
    }
    Write("[Q]\r\nport=\"8080\"\r\n");
    EXPECT_EQ(ReadProfileInt(file, "Q", "port", 80), 8080);
}

// A save changes only the lines of the keys it writes: a byte-order mark an editor put first is
// read past and kept, and every line keeps its own end; a new line ends as the file's first does.
TEST_F(Profile, ASaveKeepsTheFilesOwnBytes) {
    const std::string bom = "\xEF\xBB\xBF";
    const struct {
        const char* name;
        std::string before;
        std::string after;
    } cases[] = {
        {"LF", "[Quarnel]\nServerPort=81\nUsername=ann\n",
         "[Quarnel]\nServerPort=82\nUsername=ann\nServer Name=10.0.0.9\n"},
        {"CR LF", "[Quarnel]\r\nServerPort=81\r\n; note\r\n",
         "[Quarnel]\r\nServerPort=82\r\n; note\r\nServer Name=10.0.0.9\r\n"},
        {"mixed, last line without an end", "[Quarnel]\nServerPort=81\r\nUsername=ann",
         "[Quarnel]\nServerPort=82\r\nUsername=ann\nServer Name=10.0.0.9\n"},
        {"byte-order mark", bom + "[Quarnel]\r\nServerPort=81\r\n",
         bom + "[Quarnel]\r\nServerPort=82\r\nServer Name=10.0.0.9\r\n"},
        {"byte-order mark alone", bom,
         bom + "[Quarnel]\r\nServerPort=82\r\nServer Name=10.0.0.9\r\n"},
        {"lone CR before an empty LF line", "[Quarnel]\rServerPort=81\n\n",
         "[Quarnel]\rServerPort=82\nServer Name=10.0.0.9\r\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write(c.before);
        EXPECT_EQ(ReadProfileInt(file, "Quarnel", "ServerPort", 0),
                  c.before.find("ServerPort") != std::string::npos ? 81 : 0);
        ASSERT_TRUE(WriteProfileStrings(file, "Quarnel",
                                        {{"ServerPort", "82"}, {"Server Name", "10.0.0.9"}}));
        EXPECT_EQ(ReadAll(file), c.after);
        EXPECT_EQ(ReadProfileInt(file, "Quarnel", "ServerPort", 0), 82);
    }
}

// A save never makes a file the load would take for none: one that would grow past the bound is
// refused and the file stays as it was, readable.
TEST_F(Profile, ASaveThatWouldPassTheReadBoundIsRefused) {
    const std::string head = "[Quarnel]\r\nServerPort=81\r\n";
    const std::string filler = "; " + std::string(kProfileFileMax - head.size() - 8, 'x') + "\r\n";
    Write(head + filler);
    ASSERT_EQ(ReadProfileInt(file, "Quarnel", "ServerPort", 0), 81);
    const FileStatus grown = WriteProfileString(file, "Quarnel", "Server Name", "10.0.0.9");
    EXPECT_EQ(grown.error, FileError::TooLarge);
    EXPECT_EQ(ReadAll(file), head + filler);
    // One that keeps its size is still made.
    EXPECT_TRUE(WriteProfileString(file, "Quarnel", "ServerPort", "82"));
    EXPECT_EQ(ReadProfileInt(file, "Quarnel", "ServerPort", 0), 82);
}

// A file that is not the program's own text reads as none, and a save keeps it aside whole for
// a new one: nothing is ever added to it.
TEST_F(Profile, AFileInAnotherEncodingIsKeptAsideNotAddedTo) {
    const std::string utf16("\xFF\xFE[\0Q\0]\0\r\0\n\0", 12);
    const std::string bom = "\xEF\xBB\xBF";
    for (const std::string& foreign : {utf16, bom + bom + "[Quarnel]\r\nServerPort=81\r\n",
                                       "[Quarnel]\r\nServerPort=81\r\n" + std::string(1, '\0')}) {
        std::filesystem::remove(file.string() + ".damaged");
        Write(foreign);
        EXPECT_TRUE(ForeignProfile(ReadFile(file, kProfileFileMax)));
        EXPECT_EQ(ReadProfileInt(file, "Quarnel", "ServerPort", 0), 0);
        ASSERT_TRUE(WriteProfileString(file, "Quarnel", "ServerPort", "82"));
        EXPECT_EQ(ReadAll(file), "[Quarnel]\r\nServerPort=82\r\n");
        EXPECT_EQ(ReadAll(file.string() + ".damaged"), foreign);
    }
    Write(bom + "[Quarnel]\r\n");
    EXPECT_FALSE(ForeignProfile(ReadFile(file, kProfileFileMax)));
}

}  // namespace
}  // namespace platform
