#include "recording/record_recovery.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "file_bytes.h"
#include "kernel/alarm_db.h"
#include "kernel/trace_log.h"
#include "recording/record_file.h"
#include "recording/record_notes.h"
#include "recovery_fixture.h"
#include "test_support/alarm_list.h"
#include "test_support/child_process.h"
#include "test_support/long_recording.h"
#include "test_support/process_usage.h"
#include "test_support/recording_message_sink.h"
#include "test_support/temp_folder.h"

namespace {

using namespace recovery_test;

// Whatever the moment of the cut, a noted recording whose records are whole up to it ends with
// the bytes its close would have written, and is listed once; one that was closed already is only
// listed; one damaged otherwise is left as it is, and the box names it. A power cut may leave
// zeros where the file's size reached the disk before its last data: after the whole frames, or
// after what a cut leaves there, they are cut off with what they reach into. Each note is done
// with.
TEST_F(Recovery, FinishesWhatACutLeftAndLeavesTheDamaged) {
    const Made made = MakeRecording(kRecordKindAlarm, kAlarmStem, 3);
    const Made shorter = MakeRecording(kRecordKindAlarm, kAlarmStem, 2);
    const std::size_t secondRecord = 82 + 25 + 60;
    const Bytes zeros(1 << 20, 0);
    enum class Then { Finished, Listed, Left };
    struct Case {
        const char* what;
        Bytes file;
        Then then;
        const Made* finishedAs = nullptr;  // `made` unless named
    };
    auto damaged = [&](std::size_t at, std::uint8_t value) {
        Bytes b = made.cut;
        b[at] = value;
        return b;
    };
    // The close's index as the disk may keep it: its block, or the entries of it, zeros.
    const auto indexZeros = [&](std::size_t from, std::size_t to) {
        Bytes b = made.closed;
        std::fill(b.begin() + static_cast<std::ptrdiff_t>(made.cut.size() + from),
                  b.begin() + static_cast<std::ptrdiff_t>(made.cut.size() + to), 0);
        return b;
    };
    const std::size_t entries = 3 * kIndexEntrySize;
    Bytes lastFrameLost = made.closed;
    std::fill(lastFrameLost.begin() + static_cast<std::ptrdiff_t>(shorter.cut.size()),
              lastFrameLost.begin() + static_cast<std::ptrdiff_t>(made.cut.size()), 0);
    const std::vector<Case> cases{
        {"cut after the last frame", made.cut, Then::Finished},
        {"cut in the next record's bitmap", Concat(made.cut, RecordBegun(4, 3)), Then::Finished},
        {"cut in the next frame's bytes", Concat(made.cut, RecordBegun(4, 40)), Then::Finished},
        {"cut before the index, the closing header written", Head(made.closed, made.cut.size()),
         Then::Finished},
        {"cut inside the index", Head(made.closed, made.closed.size() - 6), Then::Finished},
        {"closed, not yet listed", made.closed, Then::Listed},
        {"a damaged record", damaged(secondRecord, 0x7F), Then::Left},
        {"a frame numbered out of turn", damaged(secondRecord + 4, 9), Then::Left},
        {"a record of a frame already written", Concat(made.cut, RecordBegun(3, 40)), Then::Left},
        {"bytes no cut leaves", Concat(made.cut, Bytes(30, 'A')), Then::Left},
        {"an index that names other records",
         Concat(made.cut, Bytes{82, 0, 0, 0, 0, 0, 0, 0, 99, 0}), Then::Left},
        {"a manual recording's header under an alarm recording's note", damaged(59, 0), Then::Left},
        {"a header counting fewer frames than are whole", damaged(48, 2), Then::Left},
        // A close's blocks reach the disk in any order: its header may count frames that did not.
        {"the closing header written, the last frames not", damaged(48, 23), Then::Finished},
        {"the closing header and the index written, the last frame not", lastFrameLost,
         Then::Finished, &shorter},
        {"the index written, the closing header not",
         Concat(made.cut, Bytes(made.closed.begin() + static_cast<std::ptrdiff_t>(made.cut.size()),
                                made.closed.end())),
         Then::Finished},
        // Every frame is whole: none is let go whatever the index holds.
        {"the index's entries zeros, its count written", indexZeros(0, entries), Then::Finished},
        {"the index's first entries zeros", indexZeros(0, entries - kIndexEntrySize),
         Then::Finished},
        {"the index zeros, its count too", indexZeros(0, entries + 4), Then::Finished},
        {"zeros after the last frame", Concat(made.cut, zeros), Then::Finished},
        {"the next record begun, then zeros", Concat(Concat(made.cut, RecordBegun(4, 40)), zeros),
         Then::Finished},
        {"a part of the next record's bitmap, then zeros",
         Concat(Concat(made.cut, RecordBegun(4, 1)), Bytes(4096, 0)), Then::Finished},
        {"the index begun, then zeros",
         Concat(Head(made.closed, made.cut.size() + 9), Bytes(4096, 0)), Then::Finished},
        {"zeros reaching into the last frame", Concat(Head(made.cut, made.cut.size() - 9), zeros),
         Then::Finished, &shorter},
        {"other bytes, then zeros", Concat(Concat(made.cut, Bytes(30, 'A')), zeros), Then::Left},
        {"zeros, then other bytes", Concat(Concat(made.cut, Bytes(4096, 0)), Bytes(30, 'A')),
         Then::Left},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(program.Path() / "AlarmData.dat");
        const fs::path path = records.Path() / made.name;
        Plant(made.name, c.file);
        const RecoveryResult result = Finish();
        if (c.then == Then::Left) {
            EXPECT_TRUE(result.finished.empty());
            EXPECT_EQ(ReadBytes(path), c.file);
            EXPECT_TRUE(AlarmEntries().empty());
            const std::string notice = RecoveryNotice(result);
            EXPECT_NE(notice.find("left as it is:\n" + path.string() + ": "), std::string::npos)
                << notice;
        } else {
            const Made& whole = c.finishedAs ? *c.finishedAs : made;
            EXPECT_EQ(result.finished.size(), 1u);
            if (result.finished.size() != 1u) {
                continue;
            }
            EXPECT_EQ(result.finished[0].path, path);
            EXPECT_EQ(result.finished[0].frames, c.finishedAs ? 2u : 3u);
            EXPECT_EQ(result.finished[0].cut, c.then == Then::Finished);
            EXPECT_EQ(ReadBytes(path), whole.closed);
            EXPECT_EQ(AlarmEntries().size(), 1u);
        }
        EXPECT_TRUE(result.removed.empty());
        EXPECT_TRUE(Notes().empty());
    }
}

// The list gets the entry a close would have made: the file's path as the record folder spells it,
// its frames, the time its first frame was written and the device's address.
TEST_F(Recovery, ListsAnAlarmRecordingAsItsCloseWouldHave) {
    const Made alarm = MakeRecording(kRecordKindAlarm, kAlarmStem, 4);
    const Made user = MakeRecording(kRecordKindManual, kUserStem, 2);
    Plant(alarm.name, alarm.cut);
    Plant(user.name, user.cut, false);
    const RecoveryResult result = Finish();
    ASSERT_EQ(result.finished.size(), 2u);
    EXPECT_EQ(ReadBytes(records.Path() / user.name), user.closed);
    const std::vector<AlarmDBItem> entries = AlarmEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].strFilePath, (records.Path() / alarm.name).string());
    EXPECT_EQ(entries[0].dwFrames, 4u);
    EXPECT_EQ(entries[0].strAddress, "192.168.1.10");
    EXPECT_EQ(std::vector<int>({entries[0].wYear, entries[0].wMonth, entries[0].wDay,
                                entries[0].wHour, entries[0].wMinute, entries[0].wSecond}),
              std::vector<int>({2005, 12, 31, 14, 5, 9}));
    const std::string notice = RecoveryNotice(result);
    EXPECT_NE(notice.find(alarm.name + " (4 frames, entered in the alarm list)"), std::string::npos)
        << notice;
    EXPECT_NE(notice.find(user.name + " (2 frames)"), std::string::npos) << notice;
    // Finished once: the next start finds nothing to do, and says nothing.
    EXPECT_TRUE(Finish().finished.empty());
    EXPECT_EQ(AlarmEntries().size(), 1u);
    EXPECT_EQ(RecoveryNotice(Finish()), "");
}

// However many closed recordings the notes held before it, a recording a crash cut is named
// under its own heading; each kind says how many more trace.log names.
TEST(RecoveryNoticeTest, NamesEachKindUnderItsOwnHeading) {
    RecoveryResult result;
    for (int i = 0; i < 22; ++i) {
        result.finished.push_back(
            {"/r/ALARM_" + std::to_string(i) + ".qrn", 300, true, false, {}, {}});
    }
    result.finished.push_back({"/r/ALARM_cut.qrn", 70, true, true, {}, {}});
    const std::string notice = RecoveryNotice(result);
    EXPECT_TRUE(notice.starts_with("This recording was cut short, ")) << notice;
    EXPECT_NE(notice.find("stopped:\n/r/ALARM_cut.qrn (70 frames, entered in the alarm list)\n\n"
                          "These alarm recordings were closed, but the program ended"),
              std::string::npos)
        << notice;
    EXPECT_NE(notice.find("\n/r/ALARM_19.qrn (300 frames, entered in the alarm list)\nand 2 "
                          "more, named in trace.log."),
              std::string::npos)
        << notice;
    EXPECT_TRUE(notice.ends_with("named in trace.log.")) << notice;
}

// The header keeps the device's address as four bytes: the settings' server gives its name back
// when it is the address kept, else the bytes stand for it.
TEST_F(Recovery, NamesTheDeviceByTheSettingsWhenTheyHoldTheAddressKept) {
    struct Case {
        const char* recorded;
        const char* server;
        const char* listed;
    };
    for (const Case& c : {Case{"192.168.1.10", "192.168.1.10", "192.168.1.10"},
                          Case{"192.168.1.10", "10.0.0.7", "192.168.1.10"},
                          Case{"dvr.example", "dvr.example", "dvr.example"}}) {
        SCOPED_TRACE(c.recorded + std::string(" ") + c.server);
        fs::remove(program.Path() / "AlarmData.dat");
        const Made made = MakeRecording(kRecordKindAlarm, kAlarmStem, 1, 60, c.recorded);
        Plant(made.name, made.cut);
        ASSERT_EQ(Finish(c.server).finished.size(), 1u);
        ASSERT_EQ(AlarmEntries().size(), 1u);
        EXPECT_EQ(AlarmEntries()[0].strAddress, c.listed);
    }
}

// A recording that holds no frame is removed, as its close removes it, whether the program ended
// before its header or after, or a power cut left zeros where its first frame was to be; nothing
// is listed, and the box names it: a recorder's file has its name once it holds a frame, so the
// frames were lost.
TEST_F(Recovery, RemovesARecordingThatHoldsNoFrameAndSaysSo) {
    const Made made = MakeRecording(kRecordKindAlarm, kAlarmStem, 1);
    const fs::path path = records.Path() / made.name;
    for (const Bytes& file :
         {Bytes{}, Head(made.cut, 60), Head(made.cut, 82),
          Concat(Head(made.cut, 82), RecordBegun(1, 30)),
          Concat(Head(made.cut, 82), Bytes(4096, 0)),
          Concat(Concat(Head(made.cut, 82), RecordBegun(1, 30)), Bytes(4096, 0))}) {
        SCOPED_TRACE(file.size());
        Plant(made.name, file);
        const RecoveryResult result = Finish();
        EXPECT_EQ(result.removed, std::vector<fs::path>{path});
        EXPECT_TRUE(result.finished.empty());
        EXPECT_FALSE(fs::exists(path));
        const std::string notice = RecoveryNotice(result);
        EXPECT_TRUE(
            notice.starts_with("This recording the program was making when it ended held no "
                               "frame"))
            << notice;
        EXPECT_TRUE(notice.ends_with("so its empty file was removed:\n" + path.string())) << notice;
    }
    EXPECT_TRUE(AlarmEntries().empty());
}

// Nothing but the file noted is touched: a recording with the recorders' name that is not noted
// stays as it is, and a note whose name no longer leads to the noted file of this user (gone,
// moved, replaced by a file, a link or a FIFO, given to another user) is dropped, whatever has
// the name left alone.
TEST_F(Recovery, ActsOnlyOnTheFileNoted) {
    const Made made = MakeRecording(kRecordKindAlarm, kAlarmStem, 2);
    const fs::path path = records.Path() / made.name;
    const fs::path other = records.Path() / "other.qrn";
    struct Case {
        const char* what;
        std::function<void()> change;  // after the note is taken
        bool anotherUser = false;      // the change needs a second user
        bool alarm = true;             // noted as an alarm recording, else a manual one
    };
    const std::vector<Case> cases{
        {"not noted", [&] { fs::remove(program.Path() / kRecordNotesFile); }},
        {"gone", [&] { fs::remove(path); }},
        {"moved", [&] { fs::rename(path, other); }},
        {"replaced by another file",
         [&] {
             WriteBytes(other, made.cut);
             fs::rename(other, path);
         }},
        {"replaced by a link to it",
         [&] {
             fs::rename(path, other);
             fs::create_symlink(other, path);
         }},
        {"replaced by a FIFO",
         [&] {
             fs::remove(path);
             ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
         }},
        {"given to another user", [&] { ASSERT_EQ(::lchown(path.c_str(), 65534, 65534), 0); },
         true},
        {"a manual recording's, replaced by a link to it",
         [&] {
             fs::rename(path, other);
             fs::create_symlink(other, path);
         },
         false, false},
    };
    // What the box tells of each: nothing of a file not noted, the recording gone, or one whose
    // name leads to something else, which may still be it (not listed, when an alarm recording).
    const std::string unmatched =
        "the file at its name is not known to be the one recorded there: it was replaced since, or "
        "the program cannot tell it is (its disk mounted again through another device, or noted "
        "by an earlier version of the program). It was left as it is; where it is the recording, "
        "it plays up to where it was cut:\n" +
        path.string();
    const std::string notListed = " (an alarm recording: it was not entered in the alarm list)";
    const std::vector<std::string> told{
        "",
        "The file of 1 recording the program was making when it ended is not where it "
        "was recorded, so it could not be finished: a power cut may have kept it from reaching "
        "the disk, or it was moved or removed since: " +
            path.string() + ".",
        "The file of 1 recording",
        unmatched + notListed,
        unmatched + notListed,
        unmatched + notListed,
        path.string() + ": it is another user's",
        unmatched,
    };
    const char* leftOut = nullptr;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        if (c.anotherUser && !CanActAsAnotherUser()) {
            leftOut = c.what;
            continue;
        }
        fs::remove(path);
        fs::remove(other);
        Plant(made.name, made.cut, c.alarm);
        c.change();
        const RecoveryResult result = Finish();
        EXPECT_TRUE(result.finished.empty());
        EXPECT_TRUE(result.removed.empty());
        for (const fs::path& file : {path, other}) {
            if (fs::is_regular_file(fs::symlink_status(file))) {
                EXPECT_EQ(ReadBytes(file), made.cut) << file;
            }
        }
        EXPECT_TRUE(AlarmEntries().empty());
        EXPECT_TRUE(Notes().empty());
        const std::string notice = RecoveryNotice(result);
        if (told[i].empty()) {
            EXPECT_EQ(notice, "");
        } else {
            EXPECT_NE(notice.find(told[i]), std::string::npos) << notice;
            EXPECT_NE(notice.find(path.string()), std::string::npos) << notice;
            EXPECT_EQ(notice.find(notListed) != std::string::npos, told[i].ends_with(notListed))
                << notice;
        }
    }
    if (leftOut) {
        GTEST_SKIP() << "the other cases ran; \"" << leftOut << "\" was left out: " << kNoOtherUser;
    }
}

// Many notes naming one folder (a notes file copied in, crash after crash) are told apart as one
// is, whether the start reads the folder's names once (a folder of few files) or looks each name
// up (a folder of many more files than notes): a cut recording among them is finished and listed,
// a file put at a noted name is left byte for byte, the note of a live copy whose file has no name
// yet is kept, and the notes of files that are gone, of a process that has ended, are dropped.
// Those go in one line of trace.log, which keeps a few hundred lines: the finished recording's line
// stays in it; and in one line of the start's box.
TEST_F(Recovery, ManyNotesOfOneFolderAreToldApartAsOneIs) {
    constexpr int kGone = 400;
    const Made made = MakeRecording(kRecordKindAlarm, kAlarmStem, 2);
    // Each a process of this program: a live one, and one that has ended.
    const pid_t live = ::fork();
    if (live == 0) {
        ::pause();
        ::_exit(0);
    }
    const pid_t ended = ::fork();
    if (ended == 0) {
        ::_exit(0);
    }
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    TraceLogInit(300, program.Path().string() + "/");
    for (const int others : {0, 10'000}) {
        SCOPED_TRACE(std::to_string(others) + " other files");
        for (const fs::path& file :
             {program.Path() / kRecordNotesFile, program.Path() / "AlarmData.dat",
              program.Path() / "trace.log"}) {
            fs::remove(file);
        }
        for (const fs::directory_entry& entry : fs::directory_iterator(records.Path())) {
            fs::remove(entry.path());
        }
        for (int i = 0; i < others; ++i) {
            std::ofstream(records.Path() / ("other-" + std::to_string(i)));
        }
        Plant(made.name, made.cut);
        const std::string replaced = std::string(kAlarmStem) + "2.qrn";
        Plant(replaced, made.cut);
        WriteBytes(records.Path() / "new", {1, 2, 3});
        fs::rename(records.Path() / "new", records.Path() / replaced);
        const std::string folder = records.Path().string();
        RecordingNote waiting{folder, std::string(kAlarmStem) + "3.qrn", 1, 1, true, live};
        ASSERT_TRUE(AddRecordingNote(program.Path().string(), waiting));
        {
            std::ofstream notes(program.Path() / kRecordNotesFile, std::ios::app);
            for (int i = 0; i < kGone; ++i) {
                notes << "ALARM 1 " << i + 2 << " " << folder << " gone-" << i << ".qrn " << ended
                      << "\n";
            }
        }

        test_support::RecordingMessageSink messages;
        FinishNotedRecordingsAtStart(program.Path().string(), "192.168.1.10");
        TraceLogFlush();

        RecordFileReader reader;
        ASSERT_TRUE(reader.Open(records.Path() / made.name)) << reader.Error();
        EXPECT_TRUE(reader.Indexed());
        EXPECT_EQ(AlarmEntries().size(), 1u);
        EXPECT_EQ(ReadBytes(records.Path() / replaced), (Bytes{1, 2, 3}));
        EXPECT_EQ(Notes(), std::vector<RecordingNote>{waiting});
        std::ifstream in(program.Path() / "trace.log");
        const std::string log{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_NE(log.find("Finished the cut recording " + (records.Path() / made.name).string()),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("The notes of " + std::to_string(kGone) +
                           " recordings in progress whose files are gone were dropped: " + folder +
                           "/gone-0.qrn, " + folder + "/gone-1.qrn, " + folder +
                           "/gone-2.qrn and " + std::to_string(kGone - 3) + " more."),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("gone-3"), std::string::npos);
        // The box tells the recordings that are gone in one line, and not the one a live copy
        // is making.
        ASSERT_EQ(messages.Texts().size(), 1u);
        const std::string box = messages.Texts()[0];
        EXPECT_TRUE(box.ends_with("The files of " + std::to_string(kGone) +
                                  " recordings the program was making when it ended "
                                  "are not where they were recorded, so they could not be "
                                  "finished: a power cut may have kept them from reaching the "
                                  "disk, or they were moved or removed since: " +
                                  folder + "/gone-0.qrn, " + folder + "/gone-1.qrn, " + folder +
                                  "/gone-2.qrn and " + std::to_string(kGone - 3) + " more."))
            << box;
        EXPECT_EQ(box.find(waiting.name), std::string::npos) << box;
    }
    TraceLogClose();
    ::kill(live, SIGKILL);
    ::waitpid(live, nullptr, 0);
}

// A notes file written by hand or damaged may name, by their device and inode, files of the user's
// that no recorder left: each is left byte for byte, its note dropped, and the box names the ones
// that hold anything. Only a file of no byte, or of the beginning of the header its recorder
// writes, is removed (RemovesARecordingThatGotNoFrame).
TEST_F(Recovery, AFileNoRecorderCanHaveLeftIsLeftByteForByte) {
    const Made made = MakeRecording(kRecordKindAlarm, kAlarmStem, 2);
    test_support::TempFolder elsewhere;
    fs::create_directory_symlink(elsewhere.Path(), records.Path() / "linked");
    const Bytes readme(40, 'r');
    const std::string alarmName = "ALARM_MJPEG_051231T140509_Ab1-.qrn";
    const std::string userName = "USER_MJPEG_051231T140509_UR.qrn";
    struct Probe {
        const char* what;
        fs::path folder;
        std::string name;
        Bytes bytes;
        bool alarm = true;
        bool linked = false;  // a second name in `elsewhere`
    };
    const std::vector<Probe> probes{
        {"a readme in the record folder", records.Path(), "readme.txt", readme},
        {"a readme under a recording's name", records.Path(), alarmName, readme},
        {"a todo in another folder", elsewhere.Path(), "todo", Bytes(9, 't')},
        {"an empty log in the program folder", program.Path(), "trace.log", {}},
        {"four bytes in the program folder", program.Path(), alarmName, Bytes{'a', 'b', 'c', 'd'}},
        {"a readme through a linked folder", records.Path() / "linked", alarmName, readme},
        {"a header's length of zeros", records.Path(), alarmName, Bytes(82, 0)},
        {"an alarm recording's header under a manual one's note", records.Path(), userName,
         Head(made.cut, 60), false},
        {"a cut recording with a second name", records.Path(), alarmName, made.cut, true, true},
        {"an empty file with a second name", records.Path(), alarmName, {}, true, true},
    };
    for (const Probe& probe : probes) {
        SCOPED_TRACE(probe.what);
        const fs::path path = probe.folder / probe.name;
        WriteBytes(path, probe.bytes);
        if (probe.linked) {
            fs::create_hard_link(path, elsewhere.Path() / "second");
        }
        RecordingNote note = NoteOfFile(path, probe.alarm);
        note.folder = probe.folder.string();
        ASSERT_TRUE(AddRecordingNote(program.Path().string(), note));
        // Lines no program writes around it.
        std::ofstream(program.Path() / kRecordNotesFile, std::ios::app)
            << "ALARM 1 2\n\x01\xFF garbage %\nUSER x y " << records.Path().string() << " "
            << probe.name << " 0\n";

        const RecoveryResult result = Finish();
        EXPECT_EQ(ReadBytes(path), probe.bytes);
        EXPECT_TRUE(result.finished.empty());
        EXPECT_TRUE(result.removed.empty());
        EXPECT_TRUE(Notes().empty());
        EXPECT_TRUE(AlarmEntries().empty());
        const std::string notice = RecoveryNotice(result);
        EXPECT_EQ(notice.find(path.string()) != std::string::npos, !probe.bytes.empty()) << notice;
        fs::remove(path);
        fs::remove(elsewhere.Path() / "second");
    }
}

// A recording closed and listed before the program ended is the one file however a note spells
// its folder: the start leaves the list with its one entry.
TEST_F(Recovery, AListedRecordingIsKnownByItsFileHoweverItsNoteSpellsItsFolder) {
    const Made made = MakeRecording(kRecordKindAlarm, kAlarmStem, 2);
    const fs::path path = records.Path() / made.name;
    fs::create_directory_symlink(records.Path(), program.Path() / "link");
    Plant(made.name, made.cut);
    ASSERT_EQ(Finish().finished.size(), 1u);
    ASSERT_EQ(AlarmEntries().size(), 1u);
    for (const std::string& folder : {"/" + records.Path().string(), records.Path().string() + "/.",
                                      (records.Path() / ".." / records.Path().filename()).string(),
                                      (program.Path() / "link").string()}) {
        SCOPED_TRACE(folder);
        RecordingNote note = NoteOfFile(path, true);
        note.folder = folder;
        ASSERT_TRUE(AddRecordingNote(program.Path().string(), note));
        const RecoveryResult result = Finish();
        EXPECT_TRUE(result.finished.empty());
        EXPECT_EQ(AlarmEntries().size(), 1u);
        EXPECT_EQ(ReadBytes(path), made.closed);
        EXPECT_TRUE(Notes().empty());
    }
}

// A record folder the start cannot reach (a drive or a share not mounted yet) may still hold the
// recording: its note stays, and the first start that reaches the folder finishes it.
TEST_F(Recovery, ANoteWhoseFolderIsOutOfReachWaitsForIt) {
    const Made made = MakeRecording(kRecordKindAlarm, kAlarmStem, 2);
    const fs::path mounted = records.Path() / "drive";
    const fs::path unmounted = records.Path() / "elsewhere";
    fs::create_directories(mounted / "records");
    WriteBytes(mounted / "records" / made.name, made.cut);
    const RecordingNote note = NoteOfFile(mounted / "records" / made.name, true);
    ASSERT_TRUE(AddRecordingNote(program.Path().string(), note));
    fs::rename(mounted, unmounted);

    RecoveryResult result = Finish();
    EXPECT_TRUE(result.finished.empty());
    EXPECT_EQ(Notes(), std::vector<RecordingNote>{note});
    EXPECT_TRUE(RecoveryNotice(result).ends_with(
        ":\n" + note.Path().string() + ": its folder " + note.folder +
        " does not exist; it stays noted, and a later start tries again once it reaches the "
        "folder; as an alarm recording, it is entered in the alarm list then."))
        << RecoveryNotice(result);
    fs::rename(unmounted, mounted);
    result = Finish();
    ASSERT_EQ(result.finished.size(), 1u);
    EXPECT_EQ(ReadBytes(mounted / "records" / made.name), made.closed);
    EXPECT_EQ(AlarmEntries().size(), 1u);
    EXPECT_TRUE(Notes().empty());
}

// A cut recording whose last record runs past the 4 GiB a record file's offsets reach (no
// recorder writes one; a damaged length does) is damaged: left as it is, lock and all, its note
// dropped.
TEST_F(Recovery, AFrameEndingPastWhatARecordFileHoldsIsDamaged) {
    const Made made = MakeRecording(kRecordKindAlarm, kAlarmStem, 2);
    RecordFrameRecord far;
    far.dwSequence = 3;
    far.dwLength = 0xFFFF'FF00;
    const auto prefix = far.Encode();
    const Bytes head = Concat(made.cut, Bytes(prefix.begin(), prefix.end()));
    const std::uint64_t size = head.size() + std::uint64_t{far.dwLength};
    const fs::path path =
        test_support::WriteSparseRecording(records.Path() / made.name, head, size, 0x1234'5678);
    ASSERT_TRUE(AddRecordingNote(program.Path().string(), NoteOf(made.name, true)));
    const long descriptors = test_support::ProcessDescriptorCount();

    const RecoveryResult result = Finish();
    EXPECT_TRUE(result.finished.empty());
    ASSERT_EQ(result.left.size(), 1u);
    EXPECT_NE(result.left[0].find("damaged"), std::string::npos) << result.left[0];
    EXPECT_TRUE(Notes().empty());
    EXPECT_EQ(fs::file_size(path), size);
    EXPECT_EQ(test_support::ProcessDescriptorCount(), descriptors);
    const int other = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
}

// Zeros at the end are what a power cut leaves: holes where the file's size reached the disk
// before its data, however large (the system tells them without a read), and zeros written up to
// far more than a system holds unwritten, are cut off; past that (a file of many GB of them, which
// would cost as much to read) the file is left as it is, and the box says why and that the alarm
// recording was not listed.
TEST_F(Recovery, ZerosPastWhatAPowerCutLeavesAreLeftAsTheyAre) {
    const Made made = MakeRecording(kRecordKindAlarm, kAlarmStem, 3);
    const fs::path path = records.Path() / made.name;
    struct Case {
        const char* what;
        bool written;  // zeros written, else a hole
        std::uint64_t zeros;
        bool finished;
    };
    for (const Case& c :
         {Case{"a hole past the bound", false, kMostZerosAtTheEnd + 1, true},
          Case{"zeros written up to the bound", true, kMostZerosAtTheEnd, true},
          Case{"zeros written past the bound", true, kMostZerosAtTheEnd + 1, false}}) {
        SCOPED_TRACE(c.what);
        WriteBytes(path, c.written ? Concat(made.cut, Bytes(c.zeros, 0)) : made.cut);
        const std::uint64_t size = made.cut.size() + c.zeros;
        fs::resize_file(path, size);
        ASSERT_TRUE(AddRecordingNote(program.Path().string(), NoteOf(made.name, true)));
        const RecoveryResult result = Finish();
        EXPECT_EQ(result.finished.size(), c.finished ? 1u : 0u);
        if (c.finished) {
            EXPECT_EQ(ReadBytes(path), made.closed);
        } else {
            EXPECT_EQ(fs::file_size(path), size);
            EXPECT_EQ(result.untouched,
                      std::vector<std::string>{
                          path.string() +
                          ": after its last whole frame it holds more zeros written to the disk "
                          "than a start reads through (it plays up to them); the note of it is "
                          "dropped; as an alarm recording, it was not entered in the alarm list"});
        }
        EXPECT_TRUE(Notes().empty());
        fs::remove(program.Path() / "AlarmData.dat");
    }
}

// A file a live copy of the program holds (its recorder locks it until its note is out) stays as
// it is and noted, for that copy to see to its end; a file made read-only stays as it is, also for
// root, who may write it all the same; and so does one of more frames than a recording holds.
TEST_F(Recovery, LeavesHeldReadOnlyAndOverlongFiles) {
    const Made made = MakeRecording(kRecordKindAlarm, kAlarmStem, 2);
    const fs::path path = records.Path() / made.name;
    Plant(made.name, made.cut);
    const int holder = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    RecoveryResult result = Finish();
    EXPECT_TRUE(result.finished.empty());
    ASSERT_EQ(result.left.size(), 1u);
    EXPECT_NE(result.left[0].find("holds it"), std::string::npos);
    // That copy sees it to its end, and tells of it.
    EXPECT_EQ(RecoveryNotice(result), "");
    EXPECT_EQ(ReadBytes(path), made.cut);
    EXPECT_EQ(Notes().size(), 1u);
    ::close(holder);
    EXPECT_EQ(Finish().finished.size(), 1u);
    EXPECT_EQ(ReadBytes(path), made.closed);

    fs::remove(program.Path() / "AlarmData.dat");
    Plant(made.name, made.cut);
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read);
    result = Finish();
    EXPECT_TRUE(result.finished.empty());
    EXPECT_EQ(ReadBytes(path), made.cut);
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);

    const Made many = MakeRecording(kRecordKindManual, kUserStem, kMaxFramesPerFile + 1, 4);
    Plant(many.name, many.cut, false);
    result = Finish();
    EXPECT_TRUE(result.finished.empty());
    EXPECT_EQ(ReadBytes(records.Path() / many.name), many.cut);
    EXPECT_TRUE(AlarmEntries().empty());
    EXPECT_TRUE(Notes().empty());
}

// Another user (a process of uid 65534) who may write to the record folder, a group folder of
// mode 2770 or a world folder with the sticky bit, plants a cut recording under a name the
// recorders give theirs (his, writable by all), an empty one, a link and a FIFO: a start changes,
// removes and lists none of them, and finishes the one recording of ours beside them.
TEST_F(Recovery, AnotherUsersFilesInASharedFolderAreNeverTouched) {
    if (!CanActAsAnotherUser()) {
        GTEST_SKIP() << kNoOtherUser;
    }
    const Made made = MakeRecording(kRecordKindAlarm, kAlarmStem, 2);
    const Made ours = MakeRecording(kRecordKindManual, kUserStem, 3);
    const fs::path source = program.Path() / "source.qrn";
    WriteBytes(source, made.cut);
    fs::permissions(records.Path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(program.Path(), fs::perms::owner_all | fs::perms::others_exec);
    fs::permissions(source, fs::perms::owner_read | fs::perms::others_read);
    for (const mode_t mode : {02770, 01777}) {
        SCOPED_TRACE(mode);
        const fs::path shared = records.Path() / std::to_string(mode);
        fs::create_directory(shared);
        ASSERT_EQ(::chown(shared.c_str(), 0, 65534), 0);
        ASSERT_EQ(::chmod(shared.c_str(), mode), 0);
        const std::string his = (shared / made.name).string();
        const std::string empty = (shared / "ALARM_MJPEG_051231T140510_Ab1-.qrn").string();
        const std::string link = (shared / "ALARM_MJPEG_051231T140511_Ab1-.qrn").string();
        const std::string fifo = (shared / "ALARM_MJPEG_051231T140512_Ab1-.qrn").string();
        test_support::ChildProcess planter(
            "/usr/bin/setpriv",
            {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh", "-c",
             "umask 0; cp \"$1\" \"$2\" && chmod 0666 \"$2\" && : >\"$3\" && "
             "ln -s \"$2\" \"$4\" && mkfifo \"$5\"",
             "planter", source.string(), his, empty, link, fifo});
        ASSERT_EQ(planter.Finish(), 0);
        // Ours, noted, in the same folder.
        WriteBytes(shared / ours.name, ours.cut);
        ASSERT_TRUE(
            AddRecordingNote(program.Path().string(), NoteOfFile(shared / ours.name, false)));

        const RecoveryResult result = Finish();
        ASSERT_EQ(result.finished.size(), 1u);
        EXPECT_EQ(result.finished[0].path, shared / ours.name);
        EXPECT_TRUE(result.removed.empty());
        EXPECT_EQ(ReadBytes(his), made.cut);
        struct stat info {};
        ASSERT_EQ(::lstat(his.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 65534u);
        EXPECT_EQ(info.st_mode & 07777, 0666u);
        EXPECT_EQ(fs::file_size(empty), 0u);
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_TRUE(fs::is_fifo(fifo));
        EXPECT_TRUE(AlarmEntries().empty());
    }
}

// A recording another program copies into the record folder (cp takes no lock) while the program
// starts: the start leaves it to the copy, which ends with the source's bytes, and lists nothing.
TEST_F(Recovery, ARecordingCopiedInMeanwhileIsLeftToTheCopy) {
    const Made made = MakeRecording(kRecordKindAlarm, kAlarmStem, 6);
    const fs::path source = program.Path() / "source.qrn";
    WriteBytes(source, made.closed);
    const fs::path copy = records.Path() / made.name;
    const std::size_t half = made.closed.size() / 2;
    test_support::ChildProcess copier(
        "/bin/sh", {"-c",
                    "head -c \"$1\" \"$2\" >\"$3\" && echo half && read go && "
                    "tail -c +$(($1 + 1)) \"$2\" >>\"$3\"",
                    "copier", std::to_string(half), source.string(), copy.string()});
    ASSERT_EQ(copier.ReadLine(), "half");
    const RecoveryResult result = Finish();
    EXPECT_TRUE(result.finished.empty());
    EXPECT_TRUE(result.removed.empty());
    EXPECT_EQ(ReadBytes(copy), Head(made.closed, half));
    copier.WriteLine("go");
    ASSERT_EQ(copier.Finish(), 0);
    EXPECT_EQ(ReadBytes(copy), made.closed);
    EXPECT_TRUE(AlarmEntries().empty());
    EXPECT_EQ(RecoveryNotice(result), "");
}

}  // namespace
