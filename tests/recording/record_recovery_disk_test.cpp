// The start's recovery on a disk that will not let it finish a recording now: full, read-only,
// or past a size the system lets a file grow to.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "kernel/trace_log.h"
#include "recording/record_recovery.h"
#include "recovery_fixture.h"
#include "test_support/own_mount_namespace.h"
#include "test_support/recording_message_sink.h"

namespace {

using namespace recovery_test;

constexpr const char* kWaiting =
    "This recording, cut short by the program's end or by its disk, could not be finished at this "
    "start; why, and what becomes of it:\n";
constexpr const char* kFinishedLater =
    "This recording was cut short, as the program ended while recording (a crash, a power cut) or "
    "the disk was full or failed, and has been finished now; it plays whole up to where the "
    "recording stopped:\n";

class RefusingDisk : public Recovery {
protected:
    // A cut alarm recording, noted, that the start meets while `refuse` holds: its box names it,
    // says `why` and that it stays noted for a later start, and the start changes no frame, lists
    // nothing and keeps the note, noting in it when and why (`error`) it left it. Once `allow`
    // lets the disk take writes again, the next start finishes it whole and lists it, says it was
    // cut short, never that it was the last time, and which start left it and `because` of what;
    // trace.log says so too.
    void ToldAndFinishedLater(const std::function<void()>& refuse,
                              const std::function<void()>& allow, const std::string& why, int error,
                              const std::string& because) {
        // One frame that ends the file at a page's end: its index needs a block the disk lacks.
        const Made made = MakeRecording(kRecordKindAlarm, kAlarmStem, 1, 4096 - 82 - 25);
        ASSERT_EQ(made.cut.size(), 4096u);
        const std::string path = (records.Path() / made.name).string();
        const RecordingNote note = Plant(made.name, made.cut);
        const std::string folder = program.Path().string();
        TraceLogInit(300, folder + "/");
        test_support::RecordingMessageSink messages;
        const std::time_t before = std::time(nullptr);
        refuse();
        FinishNotedRecordingsAtStart(folder, "192.168.1.10");
        allow();
        const std::time_t after = std::time(nullptr);
        ASSERT_EQ(messages.Texts().size(), 1u) << messages.Texts().back();
        EXPECT_EQ(messages.Texts()[0],
                  kWaiting + path + ": " + why +
                      "; its frames are kept as they are meanwhile; as an alarm recording, it is "
                      "entered in the alarm list then.");
        std::vector<RecordingNote> notes = Notes();
        ASSERT_EQ(notes.size(), 1u);
        ASSERT_TRUE(notes[0].left);
        const StartLeft left = *std::exchange(notes[0].left, std::nullopt);
        EXPECT_EQ(notes[0], note);
        EXPECT_EQ(left.error, error);
        EXPECT_GE(left.seconds, before);
        EXPECT_LE(left.seconds, after);
        EXPECT_TRUE(AlarmEntries().empty());
        RecordFileReader reader;
        ASSERT_TRUE(reader.Open(path));
        EXPECT_EQ(reader.Frames().size(), 1u);

        FinishNotedRecordingsAtStart(folder, "192.168.1.10");
        TraceLogFlush();
        TraceLogClose();
        ASSERT_EQ(messages.Texts().size(), 2u) << messages.Texts().back();
        const auto seconds = static_cast<std::time_t>(left.seconds);
        std::tm local{};
        ASSERT_NE(::localtime_r(&seconds, &local), nullptr);
        std::array<char, 32> when{};
        ASSERT_GT(std::strftime(when.data(), when.size(), "%Y-%m-%d %H:%M", &local), 0u);
        const std::string earlier =
            std::string("the start of ") + when.data() + " could not finish it, as " + because;
        EXPECT_EQ(messages.Texts()[1],
                  kFinishedLater + path + " (1 frame, entered in the alarm list; " + earlier + ")");
        EXPECT_EQ(ReadBytes(path), made.closed);
        EXPECT_EQ(AlarmEntries().size(), 1u);
        EXPECT_TRUE(Notes().empty());
        std::ifstream in(program.Path() / "trace.log");
        const std::string log{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_NE(log.find("Finished the cut recording " + path + " (1 frame; " + earlier + ")"),
                  std::string::npos)
            << log;
    }
};

// What a start notes of a recording it left lands on that note whether or not another copy
// changed the notes since the start read them, and the other copy's note stays as it was.
TEST_F(RefusingDisk, TheStartThatLeftARecordingIsNotedBesideAnotherCopysNotes) {
    const std::string folder = program.Path().string();
    const Made made = MakeRecording(kRecordKindAlarm, kAlarmStem, 1);
    const RecordingNote left = Plant(made.name, made.cut);
    const StartLeft mark{1'765'000'000, ENOSPC};
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "changed meanwhile" : "as read");
        const RecordingNotesRead read = ReadRecordingNotesAndBytes(folder);
        ASSERT_EQ(read.notes.size(), 1u);
        const RecordingNote other{records.Path().string(), std::string(kUserStem) + ".qrn", 7, 8,
                                  false};
        if (changed) {
            ASSERT_TRUE(AddRecordingNote(folder, other));
        }
        ASSERT_TRUE(RemoveRecordingNotes(folder, read, {false}, {mark}));
        RecordingNote marked = left;
        marked.left = mark;
        std::vector<RecordingNote> expected{marked};
        if (changed) {
            expected.push_back(other);
        }
        EXPECT_EQ(Notes(), expected);
        ASSERT_TRUE(RemoveRecordingNote(folder, other));
        ASSERT_TRUE(RemoveRecordingNote(folder, marked));
        ASSERT_TRUE(AddRecordingNote(folder, left));
    }
}

// A file-size limit the system sets on the process, which needs no privilege: the index's write
// past it fails as a full disk's does.
TEST_F(RefusingDisk, AFileThatMayGrowNoFurtherWaitsForAStartWhereItMay) {
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const sighandler_t handler = ::signal(SIGXFSZ, SIG_IGN);
    ToldAndFinishedLater(
        [&] {
            struct rlimit limited = old;
            limited.rlim_cur = 4096;
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        },
        [&] { ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0); },
        "it could not be finished, as the system lets the file grow no larger there; it stays "
        "noted, and a later start tries again once it may grow",
        EFBIG, "the system lets the file grow no larger there");
    ::signal(SIGXFSZ, handler);
}

TEST_F(RefusingDisk, DISABLED_FullOrReadOnlyInItsOwnMountNamespace) {
    if (!test_support::InOwnMountNamespace()) {
        GTEST_SKIP() << "runs only in a mount namespace of its own";
    }
    const std::string folder = records.Path().string();
    {
        SCOPED_TRACE("a full disk");
        ASSERT_EQ(::mount("full", folder.c_str(), "tmpfs", 0, "size=256k,mode=0700"), 0)
            << std::strerror(errno);
        const std::string filler = folder + "/filler";
        ToldAndFinishedLater(
            [&] {
                std::ofstream fill(filler, std::ios::binary);
                const std::string block(4096, 'x');
                while (fill.write(block.data(), static_cast<std::streamsize>(block.size())) &&
                       fill.flush()) {
                }
            },
            [&] { ASSERT_EQ(::unlink(filler.c_str()), 0); },
            "it could not be finished, as its disk is full; it stays noted, and a later start "
            "tries again once its disk has room",
            ENOSPC, "its disk is full");
        ASSERT_EQ(::umount(folder.c_str()), 0) << std::strerror(errno);
    }
    fs::remove(program.Path() / "AlarmData.dat");
    {
        SCOPED_TRACE("a disk mounted read-only");
        ToldAndFinishedLater(
            [&] {
                ASSERT_EQ(::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr), 0);
                ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr,
                                  MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr),
                          0);
            },
            [&] {
                ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT, nullptr),
                          0);
            },
            "it could not be opened, as its disk takes no writes (it is mounted read-only); it "
            "stays noted, and a later start tries again once its disk takes writes",
            EROFS, "its disk takes no writes (it is mounted read-only)");
    }
    {
        // The notes on a disk that takes no writes: no note is dropped, whatever it was said of.
        SCOPED_TRACE("the notes on a disk mounted read-only");
        const Made made = MakeRecording(kRecordKindManual, kUserStem, 2);
        const fs::path path = records.Path() / made.name;
        const RecordingNote note = Plant(made.name, made.cut, false);
        fs::permissions(path, fs::perms::owner_read);
        const std::string notes = program.Path().string();
        ASSERT_EQ(::mount(notes.c_str(), notes.c_str(), nullptr, MS_BIND, nullptr), 0);
        ASSERT_EQ(
            ::mount(nullptr, notes.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);
        const std::string notice = RecoveryNotice(Finish());
        EXPECT_NE(notice.find(path.string() +
                              ": it was made read-only; the note of it could not be dropped, so "
                              "the next start looks at it again"),
                  std::string::npos)
            << notice;
        EXPECT_TRUE(notice.ends_with(
            "\n\nThe notes of the recordings above could not be taken "
            "out of " +
            RecordNotesIn(notes).string() + ", which cannot be used: " + std::strerror(EROFS) +
            ". They stay, also those "
            "said to be dropped, and the next start looks at each of "
            "these recordings again (one finished or listed now is "
            "done with then)."))
            << notice;
        EXPECT_EQ(Notes(), std::vector<RecordingNote>{note});
        ASSERT_EQ(::umount(notes.c_str()), 0) << std::strerror(errno);
    }
}

TEST_F(RefusingDisk, AFullOrReadOnlyDiskLetsARecordingWaitAndSaysSo) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only the superuser can mount a small disk or remount one read-only";
    }
    test_support::RunInOwnMountNamespace(
        "RefusingDisk.DISABLED_FullOrReadOnlyInItsOwnMountNamespace");
}

}  // namespace
