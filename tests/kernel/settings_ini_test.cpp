#include "kernel/settings_ini.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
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
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "kernel/copy_wait.h"
#include "kernel/folder_maker.h"
#include "kernel/trace_log.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "test_support/child_process.h"
#include "test_support/env_override.h"
#include "test_support/recording_message_sink.h"
#include "test_support/temp_folder.h"

namespace {

class SettingsFile : public ::testing::Test {
protected:
    SettingsFile() { platform::SetProgramFolder(program.Path()); }

    std::string ReadSettings() const {
        std::ifstream in(program.Path() / "Setting.ini", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // The settings' folders made as the start makes them, off this thread, and waited for.
    static void MakeFolders(const CSettingINI& s) {
        s.MakeFolders();
        for (int i = 0; i < 3'000 && FolderMaker::Instance().Waiting() != 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    test_support::TempFolder home;
    test_support::TempFolder program;
    test_support::EnvOverride homeVar{"HOME", home.Path().string()};
    test_support::EnvOverride configVar{"XDG_CONFIG_HOME", std::nullopt};
};

TEST_F(SettingsFile, DefaultsWithoutAFile) {
    CSettingINI s;
    s.Load();
    const std::string desktop = (home.Path() / "Desktop").string();
    const std::string programPath = program.Path().string() + "/";
    EXPECT_EQ(s.m_strProgramPath, programPath);
    EXPECT_EQ(s.m_strRecordPath, desktop);
    EXPECT_EQ(s.m_strSnapshotPath, desktop);
    EXPECT_EQ(s.m_strUpgradeFWPath, desktop + "/");
    EXPECT_EQ(s.m_strTriggerWavPath, programPath + "alarm.wav");
    EXPECT_EQ(s.m_strServerName, "192.168.1.10");
    EXPECT_EQ(s.m_wWebPort, 80);
    EXPECT_EQ(s.m_strUserName, "admin");
    EXPECT_EQ(s.m_strPassword, "pirow");
    EXPECT_EQ(s.m_nResolution, 1u);
    EXPECT_EQ(s.m_nContrast, 96u);
    EXPECT_EQ(s.m_wFrameRate, 30);
    EXPECT_EQ(s.m_wTargetBitRate, 400);
    EXPECT_EQ(s.m_wPeakBitRate, 450);
    EXPECT_EQ(s.m_bResolutionType, 3);
    EXPECT_EQ(s.m_bSelectedChannel, 1);
    EXPECT_EQ(s.m_wLastMAC1, 255);
    EXPECT_EQ(s.m_bAlarmTriggerRecord, 1);
    EXPECT_EQ(s.m_wAlarmEnableButton, 3);
    EXPECT_EQ(s.m_bRetrAlarmRecord, 1);
    EXPECT_EQ(s.Key(SettingKey::Quarnel), "Quarnel");
    EXPECT_EQ(s.Key(SettingKey::Unused15), "");
    MakeFolders(s);
    EXPECT_TRUE(std::filesystem::is_directory(desktop));
}

TEST_F(SettingsFile, RoundTripKeepsEveryValueButThePassword) {
    CSettingINI first;
    first.Load();
    first.m_strServerName = "10.1.2.3";
    first.m_wWebPort = 8080;
    first.m_strUserName = "guest";
    first.m_strPassword = "secret";
    first.m_bSelectedChannel = 7;
    first.m_nQuality = 2;
    first.m_dwTriggerWavPathLow = 0xFFFFFFF0;
    first.m_strRecordPath = (program.Path() / "records").string();
    first.m_strNetworkFilePath = "/mnt/backup";
    ASSERT_EQ(first.Save(), 1u);

    CSettingINI second;
    second.Load();
    MakeFolders(second);
    EXPECT_EQ(second.m_strServerName, "10.1.2.3");
    EXPECT_EQ(second.m_wWebPort, 8080);
    EXPECT_EQ(second.m_strUserName, "guest");
    EXPECT_EQ(second.m_bSelectedChannel, 7);
    EXPECT_EQ(second.m_nQuality, 2u);
    EXPECT_EQ(second.m_dwTriggerWavPathLow, 0xFFFFFFF0u);
    EXPECT_EQ(second.m_strRecordPath, first.m_strRecordPath);
    EXPECT_EQ(second.m_strNetworkFilePath, "/mnt/backup");
    EXPECT_EQ(second.m_strPassword, "pirow");
    EXPECT_EQ(ReadSettings().find("secret"), std::string::npos);
    EXPECT_NE(ReadSettings().find("Trigger Wav Path LOWORD=4294967280\r\n"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(second.m_strRecordPath.Get()));
}

TEST_F(SettingsFile, WideValuesKeepTheirLowBitsAndRetrAlarmRecordIsNotRead) {
    const auto file = program.Path() / "Setting.ini";
    platform::WriteProfileString(file, "Quarnel", "RETR Alarm Record", "0");
    platform::WriteProfileString(file, "Quarnel", "Selected Channel", "258");
    CSettingINI s;
    s.Load();
    EXPECT_EQ(s.m_bSelectedChannel, 2);
    EXPECT_EQ(s.m_bRetrAlarmRecord, 1);
    s.Save();
    EXPECT_EQ(platform::ReadProfileString(file, "Quarnel", "RETR Alarm Record", ""), "1");
}

// A stored port that is no TCP port is never cut to another one: the login window gets it as
// written, to refuse, and the file keeps it until a port is chosen.
TEST_F(SettingsFile, APortOutsideTheTcpRangeIsKeptAsWrittenNotCut) {
    const auto file = program.Path() / "Setting.ini";
    for (const char* written : {"70000", "65616", "0", "-1", "port"}) {
        SCOPED_TRACE(written);
        platform::WriteProfileString(file, "Quarnel", "ServerPort", written);
        CSettingINI s;
        s.Load();
        EXPECT_EQ(s.WebPortText(), written);
        EXPECT_EQ(s.m_wWebPort, 80);
        s.Save();
        EXPECT_EQ(platform::ReadProfileString(file, "Quarnel", "ServerPort", ""), written);
    }
    platform::WriteProfileString(file, "Quarnel", "ServerPort", "65535");
    CSettingINI s;
    s.Load();
    EXPECT_EQ(s.WebPortText(), "65535");
    EXPECT_EQ(s.m_wWebPort, 65535);
}

// A load takes every key from one read of the file, however many keys the file holds.
TEST_F(SettingsFile, ALoadOpensTheFileOnce) {
    const auto file = program.Path() / "Setting.ini";
    {
        std::ofstream out(file, std::ios::binary);
        out << "[Quarnel]\r\n";
        for (int i = 0; i < 10'000; ++i) {
            out << "Unknown Key " << i << "=" << i << "\r\n";
        }
        out << "ServerPort=8080\r\nRecord Path=" << (program.Path() / "rec").string() << "\r\n";
    }
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The closes keep the opens apart: events alike in a row are reported as one.
    ASSERT_GE(::inotify_add_watch(watch, file.c_str(), IN_OPEN | IN_CLOSE), 0);
    CSettingINI s;
    s.Load();
    EXPECT_EQ(s.m_wWebPort, 8080);
    EXPECT_EQ(s.m_strRecordPath, (program.Path() / "rec").string());
    int opens = 0;
    alignas(inotify_event) char events[4096];
    for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;) {
        for (char* at = events; at < events + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            opens += (event->mask & IN_OPEN) != 0;
            at += sizeof(inotify_event) + event->len;
        }
    }
    ::close(watch);
    EXPECT_EQ(opens, 1);
}

TEST_F(SettingsFile, UnreadableDesktopIsReportedAndLoadGoesOn) {
    test_support::RecordingMessageSink messages;
    test_support::EnvOverride noHome("HOME", std::nullopt);
    CSettingINI s;
    EXPECT_EQ(s.Load(), 1u);
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{"Read DeskTop Path Error!!"});
    EXPECT_EQ(s.m_strDesktopPath, "");
    EXPECT_EQ(s.m_strRecordPath, "");
    EXPECT_EQ(s.m_strUpgradeFWPath, "");
}

// The window thread replaces a path while a session thread reads it: every read is one whole
// value, never a mix of the two (with a plain string this is a use of freed memory).
TEST(SharedSettings, AReaderSeesOnlyWholeValuesWhileTheWindowReplacesThem) {
    CSettingINI settings;
    const std::string a(300, 'a');
    const std::string b(900, 'b');
    settings.m_strRecordPath = a;
    std::atomic<bool> done{false};
    std::thread window([&] {
        for (int i = 0; i < 20'000; ++i) {
            settings.m_strRecordPath = i % 2 ? a : b;
        }
        done = true;
    });
    int torn = 0;
    while (!done) {
        const std::string seen = settings.m_strRecordPath;
        torn += seen != a && seen != b;
    }
    window.join();
    EXPECT_EQ(torn, 0);
}

TEST_F(SettingsFile, QuotedAndRelativeFoldersNameRealFolders) {
    std::ofstream(program.Path() / "Setting.ini", std::ios::binary)
        << "[Quarnel]\r\nServer Name=\"10.0.0.5\"\r\nRecord Path=\"" << home.Path().string()
        << "/Rec\"\r\nSnapshot Path=Shots\r\n";
    CSettingINI s;
    s.Load();
    MakeFolders(s);
    EXPECT_EQ(s.m_strServerName, "10.0.0.5");
    EXPECT_EQ(s.m_strRecordPath, home.Path().string() + "/Rec");
    EXPECT_TRUE(std::filesystem::is_directory(home.Path() / "Rec"));
    EXPECT_EQ(s.m_strSnapshotPath, s.m_strProgramPath + "Shots");
    EXPECT_TRUE(std::filesystem::is_directory(program.Path() / "Shots"));
}

// A save that cannot replace the file says why and what is not saved, and changes nothing: a
// folder at its name, or a file the user made read-only.
TEST_F(SettingsFile, AFailedSaveIsTracedAndShown) {
    const std::filesystem::path file = program.Path() / "Setting.ini";
    const struct {
        const char* name;
        std::function<void()> make;
        const char* why;
    } cases[] = {
        {"a folder", [&] { std::filesystem::create_directory(file); },
         "is not a regular file (a pipe, a device or a folder), so it was not opened"},
        {"a read-only file",
         [&] {
             std::ofstream(file) << "[Quarnel]\r\nServerPort=81\r\n";
             std::filesystem::permissions(file, std::filesystem::perms::owner_read);
         },
         "is read-only, so it was not replaced"},
        {"a file the save would take past what the load reads",
         [&] {
             const std::string head = "[Quarnel]\r\n; ";
             std::ofstream(file, std::ios::binary)
                 << head << std::string(platform::kProfileFileMax - head.size() - 2, 'x') << "\r\n";
         },
         "would grow past 1 MB, more than the program reads back. Remove the lines it does not "
         "need"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(file);
        std::filesystem::remove(program.Path() / "trace.log");
        test_support::RecordingMessageSink messages;
        CSettingINI s;
        s.Load();
        TraceLogInit(30, s.m_strProgramPath);
        c.make();
        const auto before = std::filesystem::status(file).type();
        s.m_wWebPort = 82;
        EXPECT_EQ(s.Save(), 0u);
        TraceLogClose();
        EXPECT_EQ(messages.Texts(),
                  std::vector<std::string>{"The settings could not be saved: " + file.string() +
                                           " " + c.why + ". Not saved: ServerPort. Try again?"});
        EXPECT_EQ(std::filesystem::status(file).type(), before);
        std::ifstream trace(program.Path() / "trace.log", std::ios::binary);
        const std::string traced(std::istreambuf_iterator<char>(trace), {});
        EXPECT_NE(traced.find("Setting.ini save failed\r\n"), std::string::npos) << traced;
    }
}

// A save that waits for a save of this very copy (another of its threads, on a slow disk or a
// busy machine) waits past the moment without a word of another copy: the box names only a copy
// that is not this one, and the save is made once the other thread's ends.
TEST_F(SettingsFile, AWaitForThisCopysOwnSaveNamesNoOtherCopy) {
    const std::filesystem::path file = program.Path() / "Setting.ini";
    std::ofstream(file, std::ios::binary) << "[Quarnel]\r\nServerPort=81\r\n";
    CSettingINI s;
    s.Load();
    std::atomic<bool> holding{false};
    std::atomic<bool> letGo{false};
    std::thread slow([&] {
        platform::UpdateFileAtomically(
            file, platform::kProfileFileMax, [&](const platform::FileSnapshot&) {
                holding = true;
                while (!letGo) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                return std::optional<std::string>();
            });
    });
    while (!holding) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    test_support::RecordingMessageSink messages;
    std::string said = "not looked at";
    // Past the moment the box would show at, the other thread's save ends.
    std::thread end([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ui::kWaitShownAfterMs + 500));
        said = CopyWaitText(file);
        letGo = true;
    });
    s.m_wWebPort = 82;
    EXPECT_EQ(s.Save(), 1u);
    end.join();
    slow.join();
    EXPECT_EQ(said, "");
    EXPECT_EQ(messages.Waits(), std::vector<std::string>{});
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{});
    EXPECT_TRUE(ReadSettings().starts_with("[Quarnel]\r\nServerPort=82\r\n")) << ReadSettings();
}

// The settings of a session closed while another copy of the program, stopped, holds
// Setting.ini: the save asks, names what holds the file and what is not saved, and Yes once that
// copy is gone writes every key the session changed.
TEST_F(SettingsFile, ASaveRefusedByAStoppedCopyIsTriedAgainOnYes) {
    const std::filesystem::path file = program.Path() / "Setting.ini";
    std::ofstream(file, std::ios::binary) << "[Quarnel]\r\nServerPort=81\r\nOwn=kept\r\n";
    CSettingINI s;
    s.Load();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t stopped = ::fork();
    ASSERT_GE(stopped, 0);
    if (stopped == 0) {
        platform::UpdateFileAtomically(file, platform::kProfileFileMax,
                                       [&](const platform::FileSnapshot&) {
                                           static_cast<void>(::write(ready[1], "x", 1));
                                           ::raise(SIGSTOP);
                                           return std::optional<std::string>();
                                       });
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    test_support::RecordingMessageSink answers;
    answers.SetAnswer(true, [&] {
        ::kill(stopped, SIGKILL);
        ::waitpid(stopped, nullptr, 0);
    });
    s.m_wWebPort = 82;
    s.m_strServerName = std::string("10.0.0.5");
    s.m_strRecordPath = (program.Path() / "Clips").string();
    EXPECT_EQ(s.Save(), 1u);
    ASSERT_EQ(answers.Texts().size(), 1u);
    const std::string question = answers.Texts().front();
    EXPECT_NE(question.find("process " + std::to_string(stopped)), std::string::npos) << question;
    EXPECT_NE(question.find("Not saved: Server Name, ServerPort, Record Path. Try again?"),
              std::string::npos)
        << question;
    EXPECT_TRUE(ReadSettings().starts_with("[Quarnel]\r\nServerPort=82\r\nOwn=kept\r\n"))
        << ReadSettings();
    CSettingINI reloaded;
    reloaded.Load();
    EXPECT_EQ(reloaded.m_wWebPort, 82);
    EXPECT_EQ(reloaded.m_strServerName, "10.0.0.5");
    EXPECT_EQ(reloaded.m_strRecordPath, (program.Path() / "Clips").string());
}

// A Setting.ini the program cannot read as its own is kept aside at the start, byte for byte,
// with a box saying where it went; the settings start from their defaults, and the next save
// makes a new file beside the one kept aside.
TEST_F(SettingsFile, AFileThatIsNotTheProgramsOwnIsKeptAsideAtTheStart) {
    const std::filesystem::path file = program.Path() / "Setting.ini";
    const std::string head = "[Quarnel]\r\nServerPort=81\r\n";
    // `head` in a wide encoding: `mark`, then each character with the zero bytes around it.
    const auto wide = [&](std::string mark, std::size_t before, std::size_t after) {
        for (const char c : head) {
            mark += std::string(before, '\0') + c + std::string(after, '\0');
        }
        return mark;
    };
    const std::string utf16 = wide("\xFF\xFE", 0, 1);
    const struct {
        const char* name;
        std::string bytes;
        const char* why;
    } cases[] = {
        {"1 MB and a byte",
         head + "; " + std::string(platform::kProfileFileMax - head.size() - 1, 'x'),
         " is larger than 1 MB, more than the program ever writes there"},
        {"UTF-16", utf16,
         " is saved as UTF-16 (\"Unicode\"), not as the plain text the program reads"},
        {"UTF-16, big-endian", wide("\xFE\xFF", 1, 0),
         " is saved as UTF-16 (\"Unicode\"), not as the plain text the program reads"},
        {"UTF-32", wide(std::string("\xFF\xFE\0\0", 4), 0, 3),
         " is saved as UTF-32, not as the plain text the program reads"},
        {"UTF-32, big-endian", wide(std::string("\0\0\xFE\xFF", 4), 3, 0),
         " is saved as UTF-32, not as the plain text the program reads"},
        {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF" + head,
         " begins with two byte-order marks"},
        {"NUL bytes", head + std::string(8, '\0'),
         " holds NUL bytes: it is damaged, or saved as UTF-16 or in another encoding, not as "
         "the plain text the program reads"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(file);
        std::filesystem::remove(file.string() + ".damaged");
        std::ofstream(file, std::ios::binary) << c.bytes;
        test_support::RecordingMessageSink messages;
        CSettingINI s;
        s.Load();
        EXPECT_EQ(messages.Texts(),
                  std::vector<std::string>{file.string() + c.why +
                                           ", so the program cannot read it. It was kept aside "
                                           "as " +
                                           file.string() +
                                           ".damaged. The settings start from their defaults."});
        std::ifstream aside(file.string() + ".damaged", std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(aside), {}), c.bytes);
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_EQ(s.m_wWebPort, 80);
        s.m_strServerName = std::string("10.0.0.5");
        EXPECT_EQ(s.Save(), 1u);
        EXPECT_EQ(ReadSettings(), "[Quarnel]\r\nServer Name=10.0.0.5\r\n");
    }
}

// Something at the name that is no file (a pipe, a folder, a link to a device), or a file the
// user may not read, is not read, never waited on and never moved: the start says so, and the
// settings start from their defaults. A save asks once whether to try again, and a try that still
// meets no file is refused in words instead of asking again.
TEST_F(SettingsFile, ANameThatHoldsNoFileIsToldAtTheStartAndAskedAboutOnce) {
    const std::filesystem::path file = program.Path() / "Setting.ini";
    const std::string notAFile =
        " is not a regular file (a pipe, a device or a folder), so it was not opened";
    const struct {
        const char* name;
        std::function<void()> make;
        const char* why;
        bool tries;  // the save asks once and then refuses, rather than asking until No
    } cases[] = {
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, notAFile.c_str(), true},
        {"a folder", [&] { std::filesystem::create_directory(file); }, notAFile.c_str(), true},
        {"a link to a device", [&] { std::filesystem::create_symlink("/dev/null", file); },
         notAFile.c_str(), true},
        {"a file the user may not read",
         [&] {
             std::ofstream(file) << "[Quarnel]\r\nServerPort=81\r\n";
             std::filesystem::permissions(file, std::filesystem::perms::none);
         },
         " cannot be used: Permission denied", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.tries && ::geteuid() == 0) {
            continue;  // root reads every file
        }
        std::filesystem::remove_all(file);
        c.make();
        const auto kind = std::filesystem::symlink_status(file).type();
        test_support::RecordingMessageSink messages;
        CSettingINI s;
        s.Load();
        EXPECT_EQ(s.m_wWebPort, 80);
        EXPECT_EQ(messages.Texts(),
                  std::vector<std::string>{file.string() + c.why +
                                           ". The program cannot read its settings from it and "
                                           "leaves it as it is; the settings start from their "
                                           "defaults."});
        s.m_wWebPort = 82;
        messages.SetAnswer(c.tries);
        EXPECT_EQ(s.Save(), 0u);
        const std::string refusal = "The settings could not be saved: " + file.string() + c.why +
                                    ". Not saved: ServerPort.";
        std::vector<std::string> told = {messages.Texts().front(), refusal + " Try again?"};
        if (c.tries) {
            told.push_back(refusal);
        }
        EXPECT_EQ(messages.Texts(), told);
        EXPECT_EQ(std::filesystem::symlink_status(file).type(), kind);
        EXPECT_FALSE(std::filesystem::exists(file.string() + ".damaged"));
    }
}

// Two copies of the program that start at once on one Setting.ini not their own both read it
// before either keeps it aside: one keeps it aside, and the other, finding it gone, says where
// that one kept it. Here the second copy is this test, which read the file before the other
// copy, a process of its own, started.
TEST_F(SettingsFile, ACopyThatFindsTheFileKeptAsideByAnotherSaysWhere) {
    const std::filesystem::path file = program.Path() / "Setting.ini";
    const std::string utf16("\xFF\xFE[\0Q\0]\0\r\0\n\0", 12);
    std::ofstream(file, std::ios::binary) << utf16;
    const platform::FileSnapshot read = platform::ReadFile(file, platform::kProfileFileMax);
    {
        test_support::ChildProcess other(TORVEL_SHARING_COPY,
                                         {program.Path().string(), "--home", TORVEL_LOCK_HOME});
        other.WriteLine("settings\tload");
        EXPECT_EQ(other.ReadLine(), file.string() +
                                        " is saved as UTF-16 (\"Unicode\"), not as the plain text "
                                        "the program reads, so the program cannot read it. It was "
                                        "kept aside as " +
                                        file.string() +
                                        ".damaged. The settings start from their defaults.");
    }
    const platform::KeptAside kept = platform::KeepFileAside(read);
    EXPECT_FALSE(kept.aside);
    EXPECT_TRUE(kept.gone);
    EXPECT_EQ(kept.elsewhere, file.string() + ".damaged");
    // The same when a new file stands at the name by then; and one moved by hand is not found.
    std::ofstream(file) << "[Quarnel]\r\n";
    EXPECT_EQ(platform::KeepFileAside(read).elsewhere, file.string() + ".damaged");
    std::filesystem::rename(file.string() + ".damaged", program.Path() / "old.ini");
    const platform::KeptAside moved = platform::KeepFileAside(read);
    EXPECT_TRUE(moved.gone);
    EXPECT_FALSE(moved.elsewhere);
    std::ifstream aside(program.Path() / "old.ini", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(aside), {}), utf16);
}

// Pairs of copies, each a process of its own, started at once on a Setting.ini not their own,
// as a user who opens the program twice: in every pair one keeps the file aside, and the other
// either found it gone already (no box) or says that another copy kept it aside; none says it
// could not be kept aside.
TEST_F(SettingsFile, TwoCopiesStartingAtOnceOnAForeignFileKeepItAsideOnce) {
    constexpr int kPairs = 20;
    const std::filesystem::path file = program.Path() / "Setting.ini";
    const std::string kept = "It was kept aside as " + file.string() + ".damaged.";
    const std::string keptByAnother =
        "Another copy of the program kept it aside as " + file.string() + ".damaged.";
    int bothRead = 0;
    for (int pair = 0; pair < kPairs; ++pair) {
        SCOPED_TRACE(pair);
        std::filesystem::remove(file.string() + ".damaged");
        std::ofstream(file, std::ios::binary) << std::string("\xFF\xFE[\0Q\0]\0", 8);
        std::vector<std::unique_ptr<test_support::ChildProcess>> copies;
        for (int copy = 0; copy < 2; ++copy) {
            copies.push_back(std::make_unique<test_support::ChildProcess>(
                TORVEL_SHARING_COPY,
                std::vector<std::string>{program.Path().string(), "--home", TORVEL_LOCK_HOME}));
        }
        for (const auto& copy : copies) {
            copy->WriteLine("settings\tload");
        }
        int keeping = 0;
        for (const auto& copy : copies) {
            const std::string told = copy->ReadLine();
            keeping += told.find(kept) != std::string::npos;
            bothRead += told.find(keptByAnother) != std::string::npos;
            EXPECT_TRUE(told == "ok" || told.find(kept) != std::string::npos ||
                        told.find(keptByAnother) != std::string::npos)
                << told;
        }
        EXPECT_EQ(keeping, 1);
    }
    std::printf("%d pairs of copies: in %d both read the file before one kept it aside\n", kPairs,
                bothRead);
}

// Beside those: files that are the program's own however an editor left them. Each is read, a
// start and a close that change nothing leave it byte for byte with no box and nothing kept
// aside, and a changed key is written into it in place.
TEST_F(SettingsFile, AFileOfTheProgramsOwnIsReadAndLeftInPlace) {
    const std::filesystem::path file = program.Path() / "Setting.ini";
    const auto folderHolds = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(program.Path())) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    };
    const std::string head = "[Quarnel]\r\n";
    const std::string keys = "ServerPort=81\r\nUsername=ann\r\n";
    const std::string filler =
        "; " + std::string(platform::kProfileFileMax - head.size() - 4 - keys.size(), 'x') + "\r\n";
    const struct {
        const char* name;
        std::string bytes;
        const char* user;
    } cases[] = {
        {"CR LF", head + keys, "ann"},
        {"LF only", "[Quarnel]\nServerPort=81\nUsername=ann\n", "ann"},
        {"UTF-8 byte-order mark", "\xEF\xBB\xBF" + head + keys, "ann"},
        {"exactly 1 MB, its keys last", head + filler + keys, "ann"},
        {"last line without its end", head + "ServerPort=81\r\nUsername=ann", "ann"},
        {"Latin-1 bytes in a value", head + "ServerPort=81\r\nUsername=J\xF6rg M\xFCller\r\n",
         "J\xF6rg M\xFCller"},
    };
    ASSERT_EQ(cases[3].bytes.size(), platform::kProfileFileMax);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : std::filesystem::directory_iterator(program.Path())) {
            std::filesystem::remove_all(entry.path());
        }
        std::ofstream(file, std::ios::binary) << c.bytes;
        test_support::RecordingMessageSink messages;
        CSettingINI s;
        s.Load();
        EXPECT_EQ(s.m_wWebPort, 81);
        EXPECT_EQ(s.m_strUserName, c.user);
        EXPECT_EQ(s.Save(), 1u);
        EXPECT_EQ(ReadSettings(), c.bytes);
        EXPECT_EQ(folderHolds(), std::vector<std::string>{"Setting.ini"});

        s.m_wWebPort = 82;
        EXPECT_EQ(s.Save(), 1u);
        std::string changed = c.bytes;
        changed.replace(changed.find("ServerPort=81"), 13, "ServerPort=82");
        EXPECT_EQ(ReadSettings(), changed);
        EXPECT_EQ(folderHolds(), std::vector<std::string>{"Setting.ini"});
        EXPECT_EQ(messages.Texts(), std::vector<std::string>{});
    }
}

}  // namespace
