// Two copies of the program, each a process of its own, on one folder: each save makes only its
// own copy's changes to the file as it then stands, so neither loses the other's. The steps of the
// two copies (tests/login/sharing_copy.cpp) are interleaved here, one at a time.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "login/ip_record_file.h"
#include "test_support/child_process.h"
#include "test_support/env_override.h"
#include "test_support/shared_folder_link.h"
#include "test_support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// One copy of the program on `folder`, run as a process of its own and driven step by step.
class Copy {
public:
    explicit Copy(const fs::path& folder, const std::vector<std::string>& options = {})
        : m_process(TORVEL_SHARING_COPY, Arguments(folder, options)) {}
    ~Copy() {
        const int status = m_process.Finish();  // the end of its steps ends the copy
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    Copy(const Copy&) = delete;
    Copy& operator=(const Copy&) = delete;

    // Runs one step; its answer: "ok" or what the copy showed.
    std::string Step(const std::string& line) {
        Send(line);
        return Answer();
    }
    // A step, or the answer to a question, without waiting for what follows.
    void Send(const std::string& line) { m_process.WriteLine(line); }
    // The copy's next line: a step's answer, or "ask: " and a question.
    std::string Answer() { return m_process.ReadLine(); }
    pid_t Pid() const { return m_process.Pid(); }

private:
    static std::vector<std::string> Arguments(const fs::path& folder,
                                              const std::vector<std::string>& options) {
        std::vector<std::string> words{folder.string()};
        words.insert(words.end(), options.begin(), options.end());
        return words;
    }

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

// Two copies of one user exclude each other in every ordinary home: each opens the book, adds an
// entry and closes it, 50 times, both at once, and the book keeps all 100. The user the copies
// run as is described to them (home, runtime folder, whether the primary group is the user's
// alone), as the user database and the system would; as root they run as another user, so that a
// read-only home is one.
TEST(TwoCopiesInEveryHome, EveryUpdateIsKept) {
    constexpr int kEach = 50;
    const bool root = ::geteuid() == 0;
    const uid_t user = root ? test_support::kOtherUser : ::geteuid();
    const gid_t group = root ? test_support::kOtherUser : ::getegid();
    const auto own = [&](const fs::path& path, mode_t mode) {
        ASSERT_EQ(::lchown(path.c_str(), user, group), 0) << path;
        if (!fs::is_symlink(path)) {
            ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
        }
    };
    struct Layout {
        const char* name;
        std::function<void(const fs::path& home, const fs::path& elsewhere)> make;
        bool privateGroup;
        bool hasHome;
        const char* locks;  // where the locks are then kept, from the test's folder
    };
    const Layout layouts[] = {
        {"a plain home", [](const fs::path&, const fs::path&) {}, false, true,
         "home/.cache/torvel-locks"},
        {"~/.cache a link of the user's to a private folder of the user's elsewhere",
         [&](const fs::path& home, const fs::path& elsewhere) {
             fs::create_directory_symlink(elsewhere, home / ".cache");
             own(home / ".cache", 0);
         },
         false, true, "elsewhere/torvel-locks"},
        {"~/.cache of mode 0770 for the user's private group",
         [&](const fs::path& home, const fs::path&) {
             fs::create_directory(home / ".cache");
             own(home / ".cache", 0770);
         },
         true, true, "home/.cache/torvel-locks"},
        {"a home of mode 0775 for the user's private group",
         [&](const fs::path& home, const fs::path&) { own(home, 0775); }, true, true,
         "home/.cache/torvel-locks"},
        {"a read-only home", [&](const fs::path& home, const fs::path&) { own(home, 0555); }, false,
         true, "run/torvel-locks"},
        {"no home", [](const fs::path&, const fs::path&) {}, false, false, "run/torvel-locks"},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        const test_support::TempFolder base;
        ASSERT_EQ(::chmod(base.Path().c_str(), 0755), 0);
        for (const char* folder : {"program", "home", "elsewhere", "run"}) {
            fs::create_directory(base.Path() / folder);
            own(base.Path() / folder, folder == std::string("program") ? 0755 : 0700);
        }
        layout.make(base.Path() / "home", base.Path() / "elsewhere");
        std::vector<std::string> options = {"--runtime", (base.Path() / "run").string()};
        if (layout.hasHome) {
            options.insert(options.end(), {"--home", (base.Path() / "home").string()});
        }
        if (layout.privateGroup) {
            options.push_back("--private-group");
        }
        if (root) {
            options.insert(options.end(), {"--user", std::to_string(user)});
        }
        {
            Copy copies[2] = {Copy(base.Path() / "program", options),
                              Copy(base.Path() / "program", options)};
            copies[0].Send("book\tadd-many\tx\t" + std::to_string(kEach));
            copies[1].Send("book\tadd-many\ty\t" + std::to_string(kEach));
            EXPECT_EQ(copies[0].Answer(), "ok");
            EXPECT_EQ(copies[1].Answer(), "ok");
        }
        const std::string book = ReadBytes(base.Path() / "program" / "IPRecord.dat");
        const std::size_t kept = book.size() / kIPRecordSize;
        std::printf("%s: %zu of %d updates kept\n", layout.name, kept, 2 * kEach);
        EXPECT_EQ(kept, std::size_t{2 * kEach});
        EXPECT_TRUE(fs::is_directory(base.Path() / layout.locks)) << layout.locks;
    }
}

// Three copies add to the book, each opening it, adding an entry and closing it, while a cache
// cleaner removes the lock folder every 50 ms: the book keeps every entry, and a close that
// could not save (answered yes, to try again) names the lock folder.
TEST(ThreeCopies, NoEntryIsLostWhileACacheCleanerRemovesTheLockFolder) {
    constexpr int kEach = 30;
    constexpr int kCopies = 3;
    const test_support::TempFolder program;
    const test_support::TempFolder home;
    const fs::path locks = home.Path() / ".cache" / "torvel-locks";
    const std::vector<std::string> options = {"--home", home.Path().string()};
    std::atomic<bool> done{false};
    int cleaned = 0;
    std::vector<std::string> questions;
    {
        Copy copies[kCopies] = {Copy(program.Path(), options), Copy(program.Path(), options),
                                Copy(program.Path(), options)};
        for (int c = 0; c < kCopies; ++c) {
            copies[c].Send("book\tadd-many\t" + std::string(1, static_cast<char>('x' + c)) + "\t" +
                           std::to_string(kEach));
        }
        std::thread cleaner([&] {
            while (!done) {
                std::error_code ignored;
                fs::remove_all(locks, ignored);
                ++cleaned;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        for (Copy& copy : copies) {
            std::string answer = copy.Answer();
            for (; answer.starts_with("ask: "); answer = copy.Answer()) {
                questions.push_back(answer);
                copy.Send("yes");
            }
            EXPECT_EQ(answer, "ok");
        }
        done = true;
        cleaner.join();
    }
    const std::size_t kept = ReadBytes(program.Path() / "IPRecord.dat").size() / kIPRecordSize;
    std::printf("lock folder removed %d times: %zu of %d entries kept, %zu saves asked again\n",
                cleaned, kept, kCopies * kEach, questions.size());
    EXPECT_EQ(kept, std::size_t{kCopies * kEach});
    for (const std::string& question : questions) {
        EXPECT_NE(question.find("lock folder " + locks.string()), std::string::npos) << question;
    }
}

// A copy stopped while it holds the book's lock (a hung program, a suspended laptop) costs the
// other copy nothing that was typed: its close says what is not saved and who holds the file,
// and once the stopped copy goes on, trying again saves it.
TEST(TwoCopiesInEveryHome, ACopyStoppedHoldingTheLockCostsTheOtherNothingTyped) {
    const test_support::TempFolder program;
    const test_support::TempFolder home;
    const std::vector<std::string> options = {"--home", home.Path().string()};
    const fs::path file = program.Path() / "IPRecord.dat";
    Copy stopped(program.Path(), options);
    Copy typing(program.Path(), options);
    ASSERT_EQ(typing.Step(kOpen), "ok");
    ASSERT_EQ(typing.Step(Add(Entry("x1"))), "ok");
    ASSERT_EQ(typing.Step(Add(Entry("x2"))), "ok");
    ASSERT_EQ(stopped.Step("hold\tIPRecord.dat"), "holding");
    int status = 0;
    ASSERT_EQ(::waitpid(stopped.Pid(), &status, WUNTRACED), stopped.Pid());
    ASSERT_TRUE(WIFSTOPPED(status));

    typing.Send(kClose);
    const std::string question = typing.Answer();
    EXPECT_EQ(question, "ask: The address book could not be saved: " + file.string() +
                            " is being written by another copy of the program (process " +
                            std::to_string(stopped.Pid()) +
                            "), which is stopped in its save. Let it go on or close it, then "
                            "try again. Not saved: 2 new entries. Try again?");
    ::kill(stopped.Pid(), SIGCONT);
    EXPECT_EQ(stopped.Answer(), "ok");
    typing.Send("yes");
    EXPECT_EQ(typing.Answer(), "ok");
    EXPECT_EQ(ReadBytes(file), Book({Entry("x1"), Entry("x2")}));
}

}  // namespace
