// Two copies of the program, each a process of its own, on one folder: each save makes only its
// own copy's changes to the file as it then stands, so neither loses the other's. The steps of the
// two copies (tests/login/sharing_copy.cpp) are interleaved here, one at a time.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "login/ip_record_file.h"
#include "test_support/child_process.h"
#include "test_support/env_override.h"
#include "test_support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// One copy of the program on `folder`, run as a process of its own and driven step by step.
class Copy {
public:
    explicit Copy(const fs::path& folder) : m_process(TORVEL_SHARING_COPY, {folder.string()}) {}
    ~Copy() {
        const int status = m_process.Finish();  // the end of its steps ends the copy
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    Copy(const Copy&) = delete;
    Copy& operator=(const Copy&) = delete;

    // Runs one step; its answer: "ok" or what the copy showed.
    std::string Step(const std::string& line) {
        m_process.WriteLine(line);
        return m_process.ReadLine();
    }

private:
    test_support::ChildProcess m_process;
};

struct Step {
    int copy;  // 0 or 1
    std::string line;
    bool leavesFile = false;  // the file is not replaced by this step
};

struct Case {
    const char* name;
    std::string before;  // the file's bytes; none when empty
    std::vector<Step> steps;
    std::string after;
};

std::string ReadBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

ino_t InodeOf(const fs::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
}

class TwoCopies : public ::testing::Test {
protected:
    // Starts two copies on a folder that holds `file` as the case has it, runs the steps in the
    // case's order, and ends both copies before the file is compared.
    void Run(const std::string& file, const Case& c) {
        SCOPED_TRACE(c.name);
        const test_support::TempFolder program;
        const fs::path path = program.Path() / file;
        if (!c.before.empty()) {
            std::ofstream(path, std::ios::binary) << c.before;
        }
        {
            Copy copies[2] = {Copy(program.Path()), Copy(program.Path())};
            for (const Step& step : c.steps) {
                const ino_t before = InodeOf(path);
                EXPECT_EQ(copies[step.copy].Step(step.line), "ok")
                    << "copy " << step.copy << ": " << step.line;
                if (step.leavesFile) {
                    EXPECT_EQ(InodeOf(path), before) << "copy " << step.copy << ": " << step.line;
                }
            }
        }
        const std::string after = ReadBytes(path);
        EXPECT_EQ(Shown(after), Shown(c.after));
        EXPECT_TRUE(after == c.after) << "byte for byte";
    }

    // The file in words, for the failures.
    virtual std::string Shown(const std::string& bytes) const { return bytes; }

    test_support::TempFolder home;
    test_support::EnvOverride homeVar{"HOME", home.Path().string()};
    test_support::EnvOverride configVar{"XDG_CONFIG_HOME", std::nullopt};
};

IPRecord Entry(const std::string& user, std::uint16_t port = 80, const std::string& comment = "") {
    return {user, "10.0.0.1", comment, port};
}

std::string Book(const std::vector<IPRecord>& entries) {
    std::string bytes;
    for (const IPRecord& entry : entries) {
        const IPRecordBytes record = EncodeIPRecord(entry);
        bytes.append(reinterpret_cast<const char*>(record.data()), record.size());
    }
    return bytes;
}

std::string Fields(const IPRecord& entry) {
    return entry.user + "\t" + entry.address + "\t" + std::to_string(entry.port) + "\t" +
           entry.comment;
}

std::string Add(const IPRecord& entry) {
    return "book\tadd\t" + Fields(entry);
}
std::string Edit(const std::string& user, const IPRecord& entry) {
    return "book\tedit\t" + user + "\t" + Fields(entry);
}
std::string Delete(const std::string& user) {
    return "book\tdelete\t" + user;
}
const std::string kOpen = "book\topen";
const std::string kClose = "book\tclose";

class TwoBooks : public TwoCopies {
protected:
    std::string Shown(const std::string& bytes) const override {
        std::string shown;
        for (std::size_t at = 0; at + kIPRecordSize <= bytes.size(); at += kIPRecordSize) {
            const auto entry =
                DecodeIPRecord(reinterpret_cast<const std::uint8_t*>(bytes.data() + at));
            shown +=
                entry ? entry->user + ":" + std::to_string(entry->port) + ":" + entry->comment + " "
                      : "(bad) ";
        }
        return shown;
    }
};

// The book's order is the file's, then each copy's additions in the order the copies saved.
TEST_F(TwoBooks, EachBookKeepsTheOthersChanges) {
    const std::vector<IPRecord> five = {Entry("a"), Entry("b"), Entry("c"), Entry("d"), Entry("e")};
    const Case cases[] = {
        {"both open an empty book, one adds three, the other two",
         "",
         {{0, kOpen},
          {1, kOpen},
          {0, Add(Entry("x1"))},
          {0, Add(Entry("x2"))},
          {0, Add(Entry("x3"))},
          {1, Add(Entry("y1"))},
          {1, Add(Entry("y2"))},
          {0, kClose},
          {1, kClose}},
         Book({Entry("x1"), Entry("x2"), Entry("x3"), Entry("y1"), Entry("y2")})},
        {"a book of five, one adds three, the other only looks and closes last",
         Book(five),
         {{0, kOpen},
          {1, kOpen},
          {0, Add(Entry("x1"))},
          {0, Add(Entry("x2"))},
          {0, Add(Entry("x3"))},
          {0, kClose},
          {1, kClose, true}},
         Book({Entry("a"), Entry("b"), Entry("c"), Entry("d"), Entry("e"), Entry("x1"), Entry("x2"),
               Entry("x3")})},
        {"one deletes an entry while the other adds one",
         Book(five),
         {{0, kOpen}, {1, kOpen}, {0, Delete("b")}, {1, Add(Entry("x"))}, {0, kClose}, {1, kClose}},
         Book({Entry("a"), Entry("c"), Entry("d"), Entry("e"), Entry("x")})},
        {"one changes an entry the other deleted: the changed entry stays, after the file's",
         Book(five),
         {{0, kOpen},
          {1, kOpen},
          {1, Edit("b", Entry("b", 8080, "changed"))},
          {0, Delete("b")},
          {0, kClose},
          {1, kClose}},
         Book({Entry("a"), Entry("c"), Entry("d"), Entry("e"), Entry("b", 8080, "changed")})},
        {"each changes and deletes an entry of its own; the later to open saves first",
         Book(five),
         {{0, kOpen},
          {0, Edit("a", Entry("a", 81))},
          {0, Delete("e")},
          {1, kOpen},
          {1, Edit("c", Entry("c2"))},
          {1, Delete("d")},
          {1, kClose},
          {0, kClose}},
         Book({Entry("a", 81), Entry("b"), Entry("c2")})},
        {"of two entries alike, each copy deletes one: both go, an unchanged book writes nothing",
         Book({Entry("a"), Entry("a"), Entry("b")}),
         {{0, kOpen},
          {1, kOpen},
          {0, Delete("a")},
          {1, Delete("a")},
          {0, kClose},
          {1, kClose},
          {1, kOpen},
          {1, kClose, true}},
         Book({Entry("b")})},
    };
    for (const Case& c : cases) {
        Run("IPRecord.dat", c);
    }
}

// A save writes the keys this copy changed, over what the other saved meanwhile.
TEST_F(TwoCopies, EachSettingsSaveKeepsTheOthersKeys) {
    const std::string records = (home.Path() / "records").string();
    const std::string other = (home.Path() / "other records").string();
    const std::string before =
        "[Quarnel]\r\nRecord Path=" + records + "\r\nServer Name=10.0.0.1\r\n; the user's note\r\n";
    const std::string load = "settings\tload";
    const std::string save = "settings\tsave";
    const Case cases[] = {
        {"one sets the record folder, then the other the server",
         before,
         {{0, load},
          {1, load},
          {0, "settings\tset\tRecord Path\t" + other},
          {0, save},
          {1, "settings\tset\tServer Name\t10.0.0.2"},
          {1, save}},
         "[Quarnel]\r\nRecord Path=" + other + "\r\nServer Name=10.0.0.2\r\n; the user's note\r\n"},
        {"a copy that changed nothing leaves the file as the other saved it",
         before,
         {{0, load},
          {1, load},
          {0, "settings\tset\tServer Name\t10.0.0.2"},
          {0, save},
          {1, save, true},
          {1, "settings\tset\tServer Name\t10.0.0.2"},
          {1, save, true}},
         "[Quarnel]\r\nRecord Path=" + records +
             "\r\nServer Name=10.0.0.2\r\n; the user's note\r\n"},
        {"a second save writes only what changed since the first",
         before,
         {{0, load},
          {1, load},
          {0, "settings\tset\tUsername\tguest"},
          {0, save},
          {1, "settings\tset\tServer Name\t10.0.0.3"},
          {1, save},
          {0, "settings\tset\tRecord Path\t" + other},
          {0, save}},
         "[Quarnel]\r\nRecord Path=" + other +
             "\r\nServer Name=10.0.0.3\r\n; the user's note\r\nUsername=guest\r\n"},
    };
    for (const Case& c : cases) {
        Run("Setting.ini", c);
    }
}

}  // namespace
