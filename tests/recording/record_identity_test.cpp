// How a note knows its file: across a disk mounted again under another device number, against an
// inode handed to another file, and in a notes file shared with the program before identities.
// And what the start's box tells of notes it cannot act on.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>

#include "file_bytes.h"
#include "kernel/alarm_db.h"
#include "recording/record_file.h"
#include "recording/record_notes.h"
#include "recording/record_recovery.h"
#include "test_support/alarm_list.h"
#include "test_support/child_process.h"
#include "test_support/env_override.h"
#include "test_support/loop_device.h"
#include "test_support/own_mount_namespace.h"
#include "test_support/recording_message_sink.h"
#include "test_support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace recording;
using recording_test::Bytes;
using recording_test::ReadBytes;

std::string Text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// `bytes` of a record file whose header says its first frame was written at `at`, in local time
// as a recorder writes it.
Bytes FirstFrameAt(Bytes bytes, std::time_t at) {
    constexpr std::size_t kStartTime = 24;
    LocalSystemTime(at).Encode(&bytes[kStartTime]);
    return bytes;
}

// A zone an hour ahead of UTC, two in summer time, whose summer time ends at `end` (and began two
// days before): the hour before `end` shows again after it.
std::string ZoneWhoseSummerTimeEndsAt(std::time_t end) {
    // A rule's day counts from 0 on the 1st of January (29 February counted), its time is the
    // local time it happens at: summer time's for its end, standard time's for its beginning.
    const auto rule = [](std::time_t local) {
        std::tm t{};
        ::gmtime_r(&local, &t);
        char text[32];
        std::snprintf(text, sizeof text, "%d/%02d:%02d:%02d", t.tm_yday, t.tm_hour, t.tm_min,
                      t.tm_sec);
        return std::string(text);
    };
    return "AAA-1BBB-2," + rule(end - 2 * 86'400 + 3600) + "," + rule(end + 7200);
}

// A copy of the program killed in the middle of an alarm recording of `frames` frames into
// `records`, its notes in `program`: the recording's path.
fs::path CutRecording(const fs::path& program, const fs::path& records, int frames = 3) {
    test_support::ChildProcess copy(
        TORVEL_CUT_RECORDER, {program.string(), records.string(), "alarm", std::to_string(frames)});
    fs::path cut = copy.ReadLine();
    copy.Kill();
    return cut;
}

class Identity : public ::testing::Test {
public:
    Identity() { AlarmDatabase().NewAlarmDataItem(""); }

    RecoveryResult Finish() const {
        return FinishNotedRecordings(program.Path().string(), "192.168.1.10");
    }
    std::vector<RecordingNote> Notes() const { return ReadRecordingNotes(program.Path().string()); }
    fs::path ProgramFolder() const { return program.Path(); }

protected:
    test_support::TempFolder records;
    test_support::TempFolder program;
};

// A copy of the program killed mid-alarm with its record folder on a disk (an image of `type`
// on a loop device) that the next start finds mounted again through another device, under
// another device number: the start finishes the cut recording and lists it once. On ext4 the
// file system id stays; on XFS it follows the device number (`idMoves`), and the file is known
// by its inode and birth time alone. Run alone, in a mount namespace of its own.
void FinishesARecordingCutBeforeARemount(const Identity& test, const char* type,
                                         std::uintmax_t size, bool idMoves) {
    if (!test_support::InOwnMountNamespace()) {
        GTEST_SKIP() << "mounts a file system: only in a mount namespace of its own";
    }
    const fs::path mkfs = test_support::Installed((std::string("mkfs.") + type).c_str());
    if (mkfs.empty()) {
        GTEST_SKIP() << "needs mkfs." << type << " (" << (idMoves ? "xfsprogs" : "e2fsprogs")
                     << ")";
    }
    test_support::TempFolder disk;
    const fs::path image = disk.Path() / "disk.img";
    const fs::path mount = disk.Path() / "mnt";
    std::ofstream(image).close();
    fs::resize_file(image, size);
    fs::create_directory(mount);
    {
        test_support::ChildProcess made(
            mkfs.string(), {"-q", type == std::string("xfs") ? "-f" : "-F", image.string()});
        ASSERT_EQ(made.Finish(), 0);
    }
    // The disk on one device, a recording cut on it, the disk taken out; and back on another
    // device while the first still holds it, so the two numbers cannot be the same.
    test_support::LoopDevice first(image);
    if (first.Path().empty()) {
        GTEST_SKIP() << "no loop device can be had here";
    }
    ASSERT_EQ(::mount(first.Path().c_str(), mount.c_str(), type, 0, nullptr), 0)
        << std::strerror(errno);
    struct stat before {};
    ASSERT_EQ(::stat(mount.c_str(), &before), 0);
    const fs::path folder = mount / "records";
    fs::create_directory(folder);
    const fs::path cut = CutRecording(test.ProgramFolder(), folder);
    ASSERT_TRUE(fs::is_regular_file(cut)) << cut;
    const Bytes cutBytes = ReadBytes(cut);
    const std::vector<RecordingNote> noted = test.Notes();
    ASSERT_EQ(noted.size(), 1u);
    ASSERT_EQ(::umount2(mount.c_str(), 0), 0) << std::strerror(errno);

    test_support::LoopDevice second(image);
    ASSERT_FALSE(second.Path().empty());
    first.Release();
    ASSERT_EQ(::mount(second.Path().c_str(), mount.c_str(), type, 0, nullptr), 0)
        << std::strerror(errno);
    second.Release();
    struct stat after {};
    ASSERT_EQ(::stat(mount.c_str(), &after), 0);
    ASSERT_NE(after.st_dev, before.st_dev) << "the disk came back under the same device number";
    ASSERT_EQ(ReadBytes(cut), cutBytes);
    {
        const int fd = ::open(cut.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const FileIdentity now = IdentityOf(fd);
        ::close(fd);
        EXPECT_EQ(now.fileSystem != noted[0].fileSystem, idMoves)
            << "the file system id is not as the test expects of " << type;
    }

    const RecoveryResult result = test.Finish();
    ASSERT_EQ(result.finished.size(), 1u) << (result.left.empty() ? "" : result.left[0]);
    EXPECT_EQ(result.finished[0].path, cut);
    {
        RecordFileReader reader;
        ASSERT_TRUE(reader.Open(cut)) << reader.Error();
        EXPECT_TRUE(reader.Indexed());
    }
    EXPECT_EQ(test_support::AlarmListIn(test.ProgramFolder().string()).size(), 1u);
    EXPECT_TRUE(test.Notes().empty());
    // Listed once: the next start has nothing to do.
    EXPECT_TRUE(test.Finish().finished.empty());
    EXPECT_EQ(test_support::AlarmListIn(test.ProgramFolder().string()).size(), 1u);
    EXPECT_EQ(::umount2(mount.c_str(), 0), 0) << std::strerror(errno);
}

TEST_F(Identity, DISABLED_ARemountedExt4RecordFolder) {
    FinishesARecordingCutBeforeARemount(*this, "ext4", 32 << 20, false);
}

TEST_F(Identity, DISABLED_ARemountedXfsRecordFolder) {
    // XFS makes no file system under 300 MiB; the image is sparse.
    FinishesARecordingCutBeforeARemount(*this, "xfs", 320 << 20, true);
}

TEST_F(Identity, ARecordingCutOnADiskMountedAgainUnderAnotherNumberIsFinished) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only the superuser can attach a loop device and mount a file system";
    }
    test_support::RunInOwnMountNamespace("Identity.DISABLED_ARemountedExt4RecordFolder");
}

TEST_F(Identity, ARecordingCutOnAnXfsDiskMountedAgainUnderAnotherNumberIsFinished) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only the superuser can attach a loop device and mount a file system";
    }
    test_support::RunInOwnMountNamespace("Identity.DISABLED_ARemountedXfsRecordFolder");
}

// A cut recording a copy of the program left, noted under what identifies it, and the note
// changed as the file's identity would differ: the same inode and birth time stand for the file
// wherever its disk comes back; a note without a birth time (the program before identities), on
// the same device or file system, only when the file's header says its first frame came in the
// moments after its birth; anything else leaves it byte for byte.
TEST_F(Identity, ANoteStandsForItsFileByWhatOutlivesARemount) {
    const fs::path cut = CutRecording(program.Path(), records.Path());
    const std::vector<RecordingNote> taken = Notes();
    ASSERT_EQ(taken.size(), 1u);
    const RecordingNote noted = taken[0];
    const Bytes bytes = ReadBytes(cut);
    if (noted.fileSystem == 0 || !noted.born) {
        GTEST_SKIP() << "the temporary folder's file system gives no id or keeps no birth time";
    }
    const auto before = [](RecordingNote& n) {
        n.fileSystem = 0;
        n.born.reset();
    };
    struct Case {
        const char* what;
        std::function<void(RecordingNote&)> change;
        bool finished;
        // When the header says its first frame was written, after the file's birth.
        std::optional<std::time_t> firstFrameAfterBirth = std::nullopt;
    };
    const std::vector<Case> cases{
        {"the disk mounted again under another device number", [](RecordingNote& n) { ++n.device; },
         true},
        {"the disk mounted again under another device number and file system id",
         [](RecordingNote& n) {
             ++n.device;
             ++n.fileSystem;
         },
         true},
        {"a note of the program before identities", before, true},
        {"such a note, of another device",
         [&](RecordingNote& n) {
             before(n);
             ++n.device;
         },
         false},
        {"such a note, the header's first frame a day before the file's birth", before, false,
         -86'400},
        {"such a note, the header's first frame an hour after the file's birth", before, false,
         3600},
        // The clock may step back a little between the birth and the header; the first frame
        // comes within two minutes of the file's making.
        {"such a note, the header's first frame 2 s before the file's birth", before, true, -2},
        {"such a note, the header's first frame 3 s before the file's birth", before, false, -3},
        {"such a note, the header's first frame 120 s after the file's birth", before, true, 120},
        {"such a note, the header's first frame 121 s after the file's birth", before, false, 121},
        {"another device, file system and birth time",
         [](RecordingNote& n) {
             ++n.device;
             ++n.fileSystem;
             ++n.born->seconds;
         },
         false},
        {"its inode handed to another file", [](RecordingNote& n) { --n.born->seconds; }, false},
        {"the same second, another nanosecond",
         [](RecordingNote& n) { n.born->nanoseconds = (n.born->nanoseconds + 1) % 1'000'000'000; },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes file = c.firstFrameAfterBirth
                               ? FirstFrameAt(bytes, noted.born->seconds + *c.firstFrameAfterBirth)
                               : bytes;
        std::ofstream(cut, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()),
                   static_cast<std::streamsize>(file.size()));
        fs::remove(program.Path() / kRecordNotesFile);
        fs::remove(program.Path() / "AlarmData.dat");
        RecordingNote note = noted;
        c.change(note);
        ASSERT_TRUE(AddRecordingNote(program.Path().string(), note));
        const RecoveryResult result = Finish();
        EXPECT_EQ(result.finished.size(), c.finished ? 1u : 0u);
        if (!c.finished) {
            EXPECT_EQ(ReadBytes(cut), file);
            EXPECT_TRUE(test_support::AlarmListIn(program.Path().string()).empty());
        }
        EXPECT_TRUE(Notes().empty());
    }
}

// A note of the program before identities, of a recording made in the hour that the end of
// summer time repeats, in either of its two passes: the header keeps local time without saying
// which, and the file is the recording whichever it is.
TEST_F(Identity, ANoteOfTheHourSummerTimeRepeatsStandsForItsFile) {
    const fs::path cut = CutRecording(program.Path(), records.Path());
    const std::vector<RecordingNote> taken = Notes();
    ASSERT_EQ(taken.size(), 1u);
    if (!taken[0].born) {
        GTEST_SKIP() << "the temporary folder's file system keeps no birth time";
    }
    RecordingNote note = taken[0];
    note.fileSystem = 0;
    const std::time_t born = note.born->seconds;
    note.born.reset();
    const Bytes bytes = ReadBytes(cut);
    for (const std::time_t ends : {born - 1800, born + 1800}) {
        SCOPED_TRACE(ends < born ? "made in the second pass" : "made in the first pass");
        const test_support::EnvOverride zone("TZ", ZoneWhoseSummerTimeEndsAt(ends));
        ::tzset();
        const Bytes file = FirstFrameAt(bytes, born + 1);
        ASSERT_EQ(LocalSystemTime(born + 1),
                  LocalSystemTime(born + 1 + (ends < born ? -3600 : 3600)))
            << "the zone does not repeat the hour of the file's birth";
        std::ofstream(cut, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()),
                   static_cast<std::streamsize>(file.size()));
        fs::remove(program.Path() / kRecordNotesFile);
        fs::remove(program.Path() / "AlarmData.dat");
        ASSERT_TRUE(AddRecordingNote(program.Path().string(), note));
        const RecoveryResult result = Finish();
        EXPECT_EQ(result.finished.size(), 1u) << RecoveryNotice(result);
        EXPECT_EQ(test_support::AlarmListIn(program.Path().string()).size(), 1u);
    }
    ::tzset();
}

// The noted file removed and a file of the user's put at its name until the file system hands
// it the noted inode (ext4 and tmpfs often do at once; where it does not within a few tries, the
// note is made to name the new file's inode): his copy of another recording, begun a day before,
// and an empty file. Under a note of this program (the birth time) as under one of the program
// before identities (device and inode only, where the header's time and the file's birth must
// agree), the start leaves that file byte for byte and lists nothing.
TEST_F(Identity, AnInodeHandedToAnotherFileAtTheNameIsNotTheRecording) {
    Bytes copied;
    {
        test_support::TempFolder elsewhere;
        test_support::TempFolder otherProgram;
        copied = FirstFrameAt(ReadBytes(CutRecording(otherProgram.Path(), elsewhere.Path(), 4)),
                              std::time(nullptr) - 86'400);
    }
    for (const bool before : {false, true}) {
        for (const Bytes& his : {copied, Bytes{}}) {
            SCOPED_TRACE(std::string(before ? "a note of the program before identities"
                                            : "a note of this program") +
                         (his.empty() ? ", an empty file" : ", a copy of another recording"));
            const fs::path cut = CutRecording(program.Path(), records.Path());
            std::vector<RecordingNote> notes = Notes();
            ASSERT_EQ(notes.size(), 1u);
            RecordingNote note = notes[0];
            if (!note.born) {
                GTEST_SKIP() << "the temporary folder's file system keeps no birth time";
            }
            if (before) {
                note.fileSystem = 0;
                note.born.reset();
            }
            struct stat now {};
            for (int tries = 0; tries < 10; ++tries) {
                fs::remove(cut);
                std::ofstream(cut, std::ios::binary)
                    .write(reinterpret_cast<const char*>(his.data()),
                           static_cast<std::streamsize>(his.size()));
                ASSERT_EQ(::stat(cut.c_str(), &now), 0);
                if (now.st_ino == note.inode) {
                    break;
                }
            }
            note.inode = now.st_ino;
            fs::remove(program.Path() / kRecordNotesFile);
            ASSERT_TRUE(AddRecordingNote(program.Path().string(), note));
            const RecoveryResult result = Finish();
            EXPECT_TRUE(result.finished.empty());
            EXPECT_TRUE(result.removed.empty());
            EXPECT_EQ(ReadBytes(cut), his);
            EXPECT_TRUE(test_support::AlarmListIn(program.Path().string()).empty());
            EXPECT_TRUE(Notes().empty());
            fs::remove(cut);
        }
    }
}

// A notes file shared with the program before identities: its notes read as device and inode; a
// note of this program keeps its first line as that program reads it (six words), and a rewrite
// by it, which keeps only those lines, leaves notes this program still takes out. An identity
// line after anything but a note is passed over.
TEST_F(Identity, NotesReadAlikeWithTheProgramBeforeIdentities) {
    const std::string folder = records.Path().string();
    const fs::path file = program.Path() / kRecordNotesFile;
    const RecordingNote ours{folder, "ALARM_MJPEG_a.qrn", 7, 8, true, 99, 0x1234, BirthTime{5, 6}};
    const RecordingNote standIn{folder, "USER_MJPEG_b.qrn", 7, 0, false, 99, 0x1234};
    ASSERT_TRUE(AddRecordingNote(program.Path().string(), ours));
    ASSERT_TRUE(AddRecordingNote(program.Path().string(), standIn));
    EXPECT_EQ(Notes(), (std::vector<RecordingNote>{ours, standIn}));
    std::istringstream lines(Text(file));
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("ALARM ") || line.starts_with("USER ")) {
            EXPECT_EQ(std::count(line.begin(), line.end(), ' '), 5) << line;
            kept += line + "\n";
        }
    }
    std::ofstream(file, std::ios::trunc) << kept << "no note\nFILE 1 2 3\n"
                                         << "USER 1 2 " << folder << " old.qrn 5\n"
                                         << "FILE 4 - -\n";
    const std::vector<RecordingNote> read = Notes();
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[0].fileSystem, 0u);
    EXPECT_FALSE(read[0].born);
    EXPECT_EQ(read[1].fileSystem, 0u) << "an identity line after a line of no note is none";
    EXPECT_EQ(read[2].fileSystem, 4u);
    ASSERT_TRUE(RemoveRecordingNote(program.Path().string(), ours));
    ASSERT_TRUE(RemoveRecordingNote(program.Path().string(), standIn));
    ASSERT_EQ(Notes().size(), 1u);
    EXPECT_EQ(Notes()[0].name, "old.qrn");
}

// A notes file of the user's that the group may write (a umask of 002, a restore) is kept aside
// with the cut recording it notes: the box says that recording stays unfinished and how to have
// it finished, and doing what it says (the file put back, writable only by the user) has the next
// start finish and list it.
TEST_F(Identity, TheBoxOfANotesFileKeptAsideTellsTheWayBack) {
    const fs::path cut = CutRecording(program.Path(), records.Path());
    const fs::path notes = program.Path() / kRecordNotesFile;
    const fs::path aside = program.Path() / (std::string(kRecordNotesFile) + ".damaged");
    fs::permissions(notes, fs::perms::group_write, fs::perm_options::add);
    const Bytes cutBytes = ReadBytes(cut);
    {
        test_support::RecordingMessageSink messages;
        FinishNotedRecordingsAtStart(program.Path().string(), "192.168.1.10");
        ASSERT_EQ(messages.Texts().size(), 1u);
        const std::string box = messages.Texts()[0];
        for (const std::string& told : std::vector<std::string>{
                 "may be written by other users", "kept aside as " + aside.string() + ",",
                 "Recordings it notes that the program did not see to their end (a crash, a power "
                 "cut) stay unfinished and out of the alarm list.",
                 "put it back as " + notes.string(), "writable only by you (mode 644)",
                 "start the program again."}) {
            EXPECT_NE(box.find(told), std::string::npos) << told << "\n" << box;
        }
    }
    EXPECT_EQ(ReadBytes(cut), cutBytes);
    EXPECT_TRUE(test_support::AlarmListIn(program.Path().string()).empty());

    fs::rename(aside, notes);
    fs::permissions(notes, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::others_read);
    const RecoveryResult result = Finish();
    ASSERT_EQ(result.finished.size(), 1u);
    EXPECT_EQ(result.finished[0].path, cut);
    EXPECT_EQ(test_support::AlarmListIn(program.Path().string()).size(), 1u);
}

// A copy of the program killed after its recording had frames, the recording then removed: the
// start's box says it is not there and could not be finished, and that a power cut may have kept
// it from the disk, in words that count one.
TEST_F(Identity, TheBoxTellsARecordingWhoseFileIsGone) {
    const fs::path cut = CutRecording(program.Path(), records.Path());
    fs::remove(cut);
    test_support::RecordingMessageSink messages;
    FinishNotedRecordingsAtStart(program.Path().string(), "192.168.1.10");
    ASSERT_EQ(messages.Texts().size(), 1u);
    EXPECT_EQ(messages.Texts()[0],
              "The file of 1 recording the program was making when it ended is not "
              "where it was recorded, so it could not be finished: a power cut may have kept it "
              "from reaching the disk, or it was moved or removed since: " +
                  cut.string() + ".");
    EXPECT_TRUE(Notes().empty());
}

}  // namespace
