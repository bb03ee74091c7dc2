// The notes of recordings in progress as the start and copies of the program share them: a notes
// file that is not the user's own or cannot be read, the notes a start is done with, and those of
// copies still recording.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "file_bytes.h"
#include "kernel/alarm_db.h"
#include "platform/file_gate.h"
#include "recording/record_file.h"
#include "recording/record_notes.h"
#include "recovery_fixture.h"
#include "test_support/alarm_list.h"
#include "test_support/child_process.h"
#include "test_support/recording_message_sink.h"
#include "test_support/temp_folder.h"

namespace {

using namespace recovery_test;

// The user's umask, as the process's status gives it: a file the program makes takes its mode less
// these bits.
mode_t UserUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("Umask:")) {
            return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
        }
    }
    ADD_FAILURE() << "no umask in /proc/self/status";
    return 0;
}

// The notes a start is done with go in one rewrite of the file as it stands then: taken out of
// the notes it read while the file is as it was, and out of the file's notes then once another
// copy added one meanwhile, which stays.
TEST_F(Recovery, TheNotesDoneWithGoAndWhatAnotherCopyNotedMeanwhileStays) {
    const std::string folder = records.Path().string();
    const auto note = [&](int i) {
        return RecordingNote{folder, "USER_MJPEG_" + std::to_string(i) + ".qrn",
                             1,      static_cast<std::uint64_t>(i),
                             false,  0};
    };
    for (const bool meanwhile : {false, true}) {
        SCOPED_TRACE(meanwhile ? "another copy noted meanwhile" : "nothing meanwhile");
        fs::remove(program.Path() / kRecordNotesFile);
        for (int i = 1; i <= 3; ++i) {
            ASSERT_TRUE(AddRecordingNote(program.Path().string(), note(i)));
        }
        const RecordingNotesRead read = ReadRecordingNotesAndBytes(program.Path().string());
        ASSERT_EQ(read.notes.size(), 3u);
        std::vector<RecordingNote> expected{note(2)};
        if (meanwhile) {
            ASSERT_TRUE(AddRecordingNote(program.Path().string(), note(4)));
            expected.push_back(note(4));
        }
        EXPECT_TRUE(RemoveRecordingNotes(program.Path().string(), read, {true, false, true}));
        EXPECT_EQ(Notes(), expected);
    }
}

// In a program folder others may write to (a group folder of mode 2770), a notes file that is not
// the user's own names, by their device and inode, files of the user's: a cut recording never
// noted, a readme in the record folder, a small file in the program folder and one in a folder of
// the user's elsewhere. Whether another user put a file of his in its place, the file lets others
// write to it (its mode, an ACL) or its name is a link, the start acts on none of it: nothing of
// the user's is changed, removed or listed, whatever has the name is kept aside as it is, the
// user is told where and why, and the next note goes into a new file of the user's own.
TEST_F(Recovery, ANotesFileThatIsNotTheUsersOwnIsKeptAsideUnread) {
    if (!CanActAsAnotherUser()) {
        GTEST_SKIP() << kNoOtherUser;
    }
    const Made made = MakeRecording(kRecordKindAlarm, kAlarmStem, 2);
    test_support::TempFolder elsewhere;
    const fs::path shared = program.Path() / "shared";
    fs::create_directory(shared);
    ASSERT_EQ(::chown(shared.c_str(), 0, 65534), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 02770), 0);
    fs::permissions(program.Path(), fs::perms::owner_all | fs::perms::others_exec);
    fs::permissions(elsewhere.Path(), fs::perms::owner_all | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read |
                                          fs::perms::others_exec);
    const std::vector<std::pair<fs::path, Bytes>> victims{
        {records.Path() / made.name, made.cut},
        {records.Path() / "ALARM_MJPEG_051231T140510_Ab1-.qrn", Bytes(40, 'r')},
        {shared / "USER_MJPEG_051231T140509_UR.qrn", Bytes{'a', 'b', 'c', 'd'}},
        {elsewhere.Path() / "todo", Bytes(9, 't')},
    };
    // The lines as the program writes them, naming each of the user's files.
    const fs::path planted = program.Path() / "planted";
    {
        test_support::TempFolder scratch;
        for (const auto& [path, bytes] : victims) {
            WriteBytes(path, bytes);
            ASSERT_TRUE(AddRecordingNote(scratch.Path().string(),
                                         NoteOfFile(path, path.filename() != "todo")));
        }
        WriteBytes(planted, ReadBytes(scratch.Path() / kRecordNotesFile));
        fs::permissions(planted, fs::perms::owner_read | fs::perms::others_read);
    }
    const fs::path notes = shared / kRecordNotesFile;
    const fs::path aside = shared / (std::string(kRecordNotesFile) + ".damaged");
    // An access ACL of the owner rw-, user 65534 rw-, the owning group r--, the mask rw-, others
    // r--.
    const auto grantWrite = [&] {
        std::string acl("\x02\0\0\0", 4);
        for (const auto& [tag, perm, id] :
             std::vector<std::array<std::uint32_t, 3>>{{0x01, 6, ~0u},
                                                       {0x02, 6, 65534},
                                                       {0x04, 4, ~0u},
                                                       {0x10, 6, ~0u},
                                                       {0x20, 4, ~0u}}) {
            for (const std::uint32_t value : {tag, perm}) {
                acl += static_cast<char>(value);
                acl += static_cast<char>(value >> 8);
            }
            for (int shift = 0; shift < 32; shift += 8) {
                acl += static_cast<char>(id >> shift);
            }
        }
        ASSERT_EQ(::setxattr(notes.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0),
                  0)
            << std::strerror(errno);
    };
    struct Case {
        const char* what;
        const char* why;
        std::function<void()> plant;
    };
    const std::vector<Case> cases{
        {"another user's file put in its place", "belongs to another user",
         [&] {
             ASSERT_TRUE(AddRecordingNote(shared.string(), {"/nowhere", "x.qrn", 1, 2, true}));
             test_support::ChildProcess other(
                 "/usr/bin/setpriv",
                 {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh", "-c",
                  "umask 002; cp \"$1\" \"$2.new\" && "
                  "mv \"$2.new\" \"$2\"",
                  "other", planted.string(), notes.string()});
             ASSERT_EQ(other.Finish(), 0);
         }},
        {"the user's file that the group may write", "may be written by other users",
         [&] {
             WriteBytes(notes, ReadBytes(planted));
             fs::permissions(notes, fs::perms::owner_read | fs::perms::owner_write |
                                        fs::perms::group_read | fs::perms::group_write);
         }},
        {"the user's file with an ACL letting another user write", "may be written by other users",
         [&] {
             WriteBytes(notes, ReadBytes(planted));
             grantWrite();
         }},
        {"a link to a notes file of the user's", "is a symbolic link",
         [&] {
             WriteBytes(elsewhere.Path() / "notes", ReadBytes(planted));
             fs::create_symlink(elsewhere.Path() / "notes", notes);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(notes);
        fs::remove(aside);
        c.plant();
        struct stat was {};
        ASSERT_EQ(::lstat(notes.c_str(), &was), 0);
        const Bytes wasBytes = ReadBytes(notes);

        const RecoveryResult result = FinishNotedRecordings(shared.string(), "192.168.1.10");
        EXPECT_TRUE(result.finished.empty());
        EXPECT_TRUE(result.removed.empty());
        for (const auto& [path, bytes] : victims) {
            EXPECT_EQ(ReadBytes(path), bytes) << path;
        }
        EXPECT_TRUE(test_support::AlarmListIn(shared.string()).empty());
        ASSERT_TRUE(result.notes);
        EXPECT_EQ(result.notes->aside, aside);
        const std::string told = NotesSetAsideNotice(*result.notes);
        EXPECT_NE(told.find(c.why), std::string::npos) << told;
        EXPECT_NE(told.find("kept aside as " + aside.string()), std::string::npos) << told;
        struct stat kept {};
        ASSERT_EQ(::lstat(aside.c_str(), &kept), 0);
        EXPECT_EQ(std::make_pair(kept.st_ino, kept.st_uid), std::make_pair(was.st_ino, was.st_uid));
        EXPECT_EQ(ReadBytes(aside), wasBytes);
        EXPECT_FALSE(fs::exists(fs::symlink_status(notes)));

        const RecordingNote next{records.Path().string(), made.name, 1, 2, true};
        ASSERT_TRUE(AddRecordingNote(shared.string(), next));
        EXPECT_EQ(ReadRecordingNotes(shared.string()), std::vector<RecordingNote>{next});
        struct stat made {};
        ASSERT_EQ(::lstat(notes.c_str(), &made), 0);
        EXPECT_TRUE(S_ISREG(made.st_mode));
        EXPECT_EQ(made.st_uid, ::geteuid());
        EXPECT_EQ(made.st_mode & 07777, 0644u & ~UserUmask());
    }
}

// A notes file that is not the user's own and cannot be kept aside (earlier ones fill every name
// it could be kept under) is neither acted on nor replaced: the start finishes nothing it names, a
// note is refused rather than written into it, and the user is told once a run that recordings go
// un-noted.
TEST_F(Recovery, ANotesFileThatCannotBeKeptAsideIsNeitherReadNorReplaced) {
    const Made made = MakeRecording(kRecordKindAlarm, kAlarmStem, 2);
    const RecordingNote note = Plant(made.name, made.cut);
    const fs::path notes = program.Path() / kRecordNotesFile;
    fs::permissions(notes, fs::perms::group_write, fs::perm_options::add);
    const Bytes planted = ReadBytes(notes);
    for (int n = 1; n <= platform::kMaxKeptAside; ++n) {
        WriteBytes(notes.string() + (n == 1 ? ".damaged" : ".damaged-" + std::to_string(n)), {});
    }
    test_support::RecordingMessageSink messages;

    FinishNotedRecordingsAtStart(program.Path().string(), "192.168.1.10");
    EXPECT_FALSE(AddRecordingNote(program.Path().string(), note));
    EXPECT_FALSE(RemoveRecordingNote(program.Path().string(), note));
    EXPECT_EQ(ReadBytes(records.Path() / made.name), made.cut);
    EXPECT_EQ(ReadBytes(notes), planted);
    EXPECT_TRUE(Notes().empty());
    EXPECT_TRUE(AlarmEntries().empty());
    const std::vector<std::string> told = messages.Texts();
    EXPECT_LE(told.size(), 1u);
    for (const std::string& text : told) {
        EXPECT_NE(text.find(notes.string() + " may be written by other users"), std::string::npos)
            << text;
        EXPECT_NE(text.find("It could not be kept aside: the old copies fill every name"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("recordings are not noted"), std::string::npos) << text;
    }
}

// A notes file the program cannot read whole (larger than its bound) and a folder at its name are
// kept aside as they are and told of, at the start and when a recorder's note meets them; a new
// file takes the notes, so a recording a crash cuts after that is finished and listed at the next
// start.
TEST_F(Recovery, ANotesFileThatCannotBeReadIsKeptAsideAndRecordingGoesOnNoted) {
    const fs::path notes = program.Path() / kRecordNotesFile;
    struct Case {
        const char* what;
        const char* why;
        std::function<void()> make;
        std::function<bool(const fs::path&)> kept;
    };
    const std::vector<Case> cases{
        {"larger than its bound", "is larger than 1 MB",
         [&] { WriteBytes(notes, Bytes(kMaxRecordNotesBytes + 1, '\n')); },
         [&](const fs::path& aside) {
             return ReadBytes(aside) == Bytes(kMaxRecordNotesBytes + 1, '\n');
         }},
        {"a folder", "is not a regular file",
         [&] {
             fs::create_directory(notes);
             WriteBytes(notes / "inside", Bytes{'i'});
         },
         [&](const fs::path& aside) { return ReadBytes(aside / "inside") == Bytes{'i'}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(program.Path() / "AlarmData.dat");
        fs::remove(notes);
        test_support::RecordingMessageSink messages;
        const std::string damaged = notes.string() + ".damaged";
        const std::vector<std::string> asides{damaged, damaged + "-2", damaged + "-3"};

        c.make();
        FinishNotedRecordingsAtStart(program.Path().string(), "192.168.1.10");
        c.make();
        const RecordingNote note{records.Path().string(), "USER_MJPEG_x.qrn", 1, 2, false};
        ASSERT_TRUE(AddRecordingNote(program.Path().string(), note));
        EXPECT_EQ(Notes(), std::vector<RecordingNote>{note});
        const std::vector<std::string> told = messages.Texts();
        ASSERT_EQ(told.size(), 2u);
        // The start only keeps it aside; the note that met the second one started a new file.
        const std::array<const char*, 2> renewed{", and the next recording is noted in a new one.",
                                                 ", and a new one was started."};
        for (std::size_t i = 0; i < told.size(); ++i) {
            EXPECT_NE(told[i].find(c.why), std::string::npos) << told[i];
            EXPECT_NE(told[i].find("kept aside as " + asides[i] + renewed[i]), std::string::npos)
                << told[i];
            EXPECT_TRUE(c.kept(asides[i]));
        }

        // A copy of the program killed in the middle of an alarm recording.
        ASSERT_TRUE(RemoveRecordingNote(program.Path().string(), note));
        fs::remove(notes);
        c.make();
        fs::path cut;
        {
            test_support::ChildProcess copy(
                TORVEL_CUT_RECORDER,
                {program.Path().string(), records.Path().string(), "alarm", "3"});
            cut = copy.ReadLine();
            copy.Kill();
        }
        EXPECT_TRUE(c.kept(asides[2]));
        const RecoveryResult result = Finish();
        ASSERT_EQ(result.finished.size(), 1u);
        EXPECT_EQ(result.finished[0].path, cut);
        EXPECT_EQ(AlarmEntries().size(), 1u);
        RecordFileReader reader;
        ASSERT_TRUE(reader.Open(cut)) << reader.Error();
        EXPECT_TRUE(reader.Indexed());
        for (const std::string& aside : asides) {
            fs::remove_all(aside);
        }
        fs::remove(cut);
    }
}

// Copies of the program sharing one program folder, each a process of its own, note their
// recordings in the one file at once and lose none of each other's notes. A start meanwhile leaves
// every recording to the copy that holds it; once the copies are killed, the next start finishes
// each of them.
TEST_F(Recovery, CopiesSharingTheProgramFolderKeepEachOthersNotes) {
    constexpr int kCopies = 4;
    std::vector<std::unique_ptr<test_support::ChildProcess>> copies;
    for (int i = 0; i < kCopies; ++i) {
        copies.push_back(std::make_unique<test_support::ChildProcess>(
            TORVEL_CUT_RECORDER,
            std::vector<std::string>{program.Path().string(), records.Path().string(),
                                     i % 2 ? "user" : "alarm", "3"}));
    }
    std::vector<fs::path> paths;
    for (auto& copy : copies) {
        paths.emplace_back(copy->ReadLine());
        ASSERT_TRUE(fs::is_regular_file(paths.back())) << paths.back();
    }
    std::vector<fs::path> noted;
    for (const RecordingNote& note : Notes()) {
        noted.push_back(note.Path());
    }
    std::sort(noted.begin(), noted.end());
    std::vector<fs::path> expected = paths;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(noted, expected);

    RecoveryResult result = Finish();
    EXPECT_TRUE(result.finished.empty());
    EXPECT_EQ(result.left.size(), static_cast<std::size_t>(kCopies));
    EXPECT_EQ(Notes().size(), static_cast<std::size_t>(kCopies));

    for (auto& copy : copies) {
        copy->Kill();
    }
    result = Finish();
    EXPECT_EQ(result.finished.size(), static_cast<std::size_t>(kCopies));
    EXPECT_EQ(AlarmEntries().size(), static_cast<std::size_t>(kCopies / 2));
    EXPECT_TRUE(Notes().empty());
    for (const fs::path& path : paths) {
        RecordFileReader reader;
        ASSERT_TRUE(reader.Open(path)) << reader.Error();
        EXPECT_TRUE(reader.Indexed()) << path;
    }
}

// A copy's recording that has had no frame yet has no name in its folder: its note leads nowhere,
// and another copy's start (a process of the same program) leaves it to that copy while the copy
// runs. A note whose name leads nowhere of a process that has ended, of none, of a process id no
// process can have, or of a live process that is no copy of the program (the system's first, an
// unrelated one) is dropped; once the copy is gone, so is its note, and no file is left.
TEST_F(Recovery, ANoteLeadingNowhereStaysWhileTheCopyThatTookItRuns) {
    const auto start = [&] {
        test_support::ChildProcess recovery(TORVEL_CUT_RECORDER,
                                            {program.Path().string(), "recover"});
        EXPECT_EQ(recovery.ReadLine(), "done");
        EXPECT_EQ(recovery.Finish(), 0);
    };
    test_support::ChildProcess copy(
        TORVEL_CUT_RECORDER, {program.Path().string(), records.Path().string(), "user", "0"});
    const fs::path path = copy.ReadLine();
    ASSERT_FALSE(path.empty());
    EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << "named before its first frame";
    const std::vector<RecordingNote> live = Notes();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].process, copy.Pid());
    test_support::ChildProcess ended("/bin/true", {});
    const pid_t gone = ended.Pid();
    ASSERT_EQ(ended.Finish(), 0);
    test_support::ChildProcess unrelated("/bin/sleep", {"60"});
    const std::string folder = records.Path().string();
    std::ofstream(program.Path() / kRecordNotesFile, std::ios::app)
        << "USER 1 2 " << folder << " ended.qrn " << gone << "\n"
        << "USER 1 3 " << folder << " none.qrn 0\n"
        << "USER 1 4 " << folder << " five-words.qrn\n"
        << "USER 1 5 " << folder << " all-processes.qrn 4294967295\n"
        << "USER 1 6 " << folder << " first-process.qrn 1\n"
        << "USER 1 7 " << folder << " unrelated.qrn " << unrelated.Pid() << "\n";

    start();
    EXPECT_EQ(Notes(), live);
    copy.Kill();
    start();
    EXPECT_TRUE(Notes().empty());
    EXPECT_TRUE(fs::is_empty(records.Path()));
}

}  // namespace
