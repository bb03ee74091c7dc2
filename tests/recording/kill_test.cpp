// A copy of the program recording (tests/recording/cut_recorder.cpp, a process of its own) on a
// slow disk, every sync slowed, killed at a moment of its recording: every frame it had written
// 0.2 s before into a file that had its name by then is in that file, which the next start (a
// process of its own too) finishes and, for an alarm recording, lists; also with a tail a power
// cut leaves after it. A file takes its name once its note is on the disk (one sync of the small
// notes file): one killed before is gone with the process, and leaves neither file nor note.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "file_bytes.h"
#include "recording/record_file.h"
#include "recording/record_notes.h"
#include "test_support/alarm_list.h"
#include "test_support/blocked_time.h"
#include "test_support/child_process.h"
#include "test_support/fuse_folder.h"
#include "test_support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using recording_test::FinishedFrameIds;
using std::chrono::milliseconds;

// How long before the kill a frame written is to be in the named file.
constexpr milliseconds kKeptBeforeKill{200};

struct KillCase {
    const char* kind;  // cut_recorder's: alarm2 begins while the close of a first alarm syncs
    int syncMs;        // what each disk sync takes longer
    int killMs;        // after the recording began
};

std::ostream& operator<<(std::ostream& out, const KillCase& c) {
    return out << c.kind << ", syncs slowed " << c.syncMs << " ms, killed at " << c.killMs << " ms";
}

// Runs one case start to end, recording into `records` (`byName` where its file system makes no
// file without a name); what fails is told with the case. The window from each file's making to
// its name is said on `said`.
void KillAndRecover(const KillCase& c, const fs::path& records, bool byName, std::ostream& said) {
    const test_support::TempFolder program;
    const std::string trace = (std::ostringstream() << c).str();
    test_support::ChildProcess copy(
        TORVEL_CUT_RECORDER, {"--slow-syncs=" + std::to_string(c.syncMs), program.Path().string(),
                              records.string(), c.kind, "stream"});
    // Each frame written and when the test learnt it; the steps' times as the copy gave them.
    std::mutex lock;
    std::vector<std::pair<std::uint32_t, Clock::time_point>> written;
    std::vector<long> made;
    std::vector<long> named;
    std::promise<Clock::time_point> began;
    std::thread reader([&] {
        bool recording = false;
        for (std::string line; !(line = copy.ReadLine()).empty();) {
            const auto space = line.find(' ');
            const std::string word = line.substr(0, space);
            const std::lock_guard hold(lock);
            if (word == "recording" && !recording) {
                recording = true;
                began.set_value(Clock::now());
            } else if (word == "written") {
                written.emplace_back(std::stoul(line.substr(space + 1)), Clock::now());
            } else if (word == "made" || word == "named") {
                (word == "made" ? made : named).push_back(std::stol(line.substr(space + 1)));
            }
        }
        if (!recording) {
            began.set_value(Clock::now());
        }
    });
    const Clock::time_point begun = began.get_future().get();
    // The moment of the kill is the copy's own: the time its threads waited to run on a busy
    // machine is added to it, the time they slept in a slowed sync is not.
    const auto waitedBefore = test_support::WaitedToRunOf(copy.Pid());
    std::chrono::nanoseconds heldBack{};
    while (Clock::now() < begun + milliseconds(c.killMs) + heldBack) {
        std::this_thread::sleep_for(milliseconds(5));
        heldBack = std::max(heldBack, test_support::WaitedToRunOf(copy.Pid()) - waitedBefore);
    }
    const Clock::time_point killed = Clock::now();
    copy.Kill();
    reader.join();

    // A frame goes into the last file made before it was written; it is due when that file had
    // its name 0.2 s before the kill. A file made by its name (a stand-in's) is noted again under
    // its own inode, one sync more, before its bytes go in.
    const auto msOf = [](Clock::time_point at) {
        return static_cast<long>(
            std::chrono::duration_cast<milliseconds>(at.time_since_epoch()).count());
    };
    const long dueBy = msOf(killed - kKeptBeforeKill);
    const auto namedBy =
        static_cast<std::size_t>(std::count_if(named.begin(), named.end(), [&](long at) {
            return at + (byName || std::string_view(c.kind).ends_with("-byname") ? c.syncMs : 0) <=
                   dueBy;
        }));
    std::set<std::uint32_t> due;
    for (const auto& [id, when] : written) {
        const auto file = std::upper_bound(made.begin(), made.end(), msOf(when)) - made.begin();
        if (when <= killed - kKeptBeforeKill && file > 0 &&
            static_cast<std::size_t>(file) <= namedBy) {
            due.insert(id);
        }
    }
    EXPECT_FALSE(written.empty()) << trace << ": no frame was written";
    for (std::size_t i = 0; i < std::min(made.size(), named.size()); ++i) {
        said << trace << ": file " << i + 1 << " named " << named[i] - made[i]
             << " ms after its making\n";
    }

    test_support::ChildProcess next(TORVEL_CUT_RECORDER, {program.Path().string(), "recover"});
    EXPECT_EQ(next.ReadLine(), "done") << trace;
    EXPECT_EQ(next.Finish(), 0) << trace;

    const std::vector<fs::path> files = recording_test::FilesIn(records, ".qrn");
    const bool alarm = std::string_view(c.kind).starts_with("alarm");
    const bool second = std::string_view(c.kind).starts_with("alarm2") && files.size() == 2;
    EXPECT_GE(files.size(), namedBy) << trace;
    EXPECT_LE(files.size(), std::string_view(c.kind).starts_with("alarm2") ? 2u : 1u) << trace;
    std::set<std::uint32_t> kept;
    for (const fs::path& file : files) {
        const std::vector<std::uint32_t> ids = FinishedFrameIds(file);
        EXPECT_FALSE(ids.empty()) << trace << ": " << file << " was not finished";
        kept.insert(ids.begin(), ids.end());
        // The first alarm's recording begins with the frames of the pre-alarm ring.
        if (alarm && !second) {
            EXPECT_TRUE(ids.size() >= 5 && ids[0] == 1 && ids[4] == 5) << trace;
        }
    }
    std::vector<std::uint32_t> lost;
    std::set_difference(due.begin(), due.end(), kept.begin(), kept.end(), std::back_inserter(lost));
    EXPECT_TRUE(lost.empty()) << trace << ": " << lost.size() << " of the " << due.size()
                              << " frames written 0.2 s before the kill are lost, the first "
                              << (lost.empty() ? 0 : lost[0]);
    // The first alarm's recording: the ring's frames and its own three.
    if (second) {
        const std::vector<std::uint32_t> first{1, 2, 3, 4, 5, 6, 7, 8};
        EXPECT_TRUE(std::any_of(files.begin(), files.end(), [&](const fs::path& file) {
            return FinishedFrameIds(file) == first;
        })) << trace;
    }
    std::vector<std::string> listed;
    for (const AlarmDBItem& entry : test_support::AlarmListIn(program.Path().string())) {
        listed.push_back(entry.strFilePath);
    }
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> expected;
    if (alarm) {
        for (const fs::path& file : files) {
            expected.push_back(file.string());
        }
    }
    EXPECT_EQ(listed, expected) << trace;
    EXPECT_TRUE(recording::ReadRecordingNotes(program.Path().string()).empty()) << trace;
}

// The cases at once, each in processes and folders of its own, `together` at a time; each
// records into a folder of its own in `under`, or in a temporary one.
void RunAll(const std::vector<KillCase>& cases, std::size_t together, const fs::path& under = {}) {
    for (std::size_t first = 0; first < cases.size(); first += together) {
        std::vector<std::ostringstream> said(std::min(together, cases.size() - first));
        std::vector<std::thread> runs;
        for (std::size_t i = 0; i < said.size(); ++i) {
            runs.emplace_back([&, i] {
                std::optional<test_support::TempFolder> temporary;
                fs::path records = under / ("case-" + std::to_string(first + i));
                if (under.empty()) {
                    records = temporary.emplace().Path();
                } else {
                    fs::create_directory(records);
                }
                KillAndRecover(cases[first + i], records, !under.empty(), said[i]);
            });
        }
        for (std::size_t i = 0; i < runs.size(); ++i) {
            runs[i].join();
            std::cout << said[i].str();
        }
    }
}

// Each sync time, each moment of the kill and each kind of recording at least once: an alarm,
// a manual recording, a second alarm while the first one's close syncs, and each of them on a
// file system without nameless files (the seam), where the first alarm's bytes wait in memory
// until its file is made; killed before a name (its note's sync not done), just after and well
// after.
TEST(KilledRecording, KeepsEveryFrameWrittenBeforeInANamedFileTheStartFinishes) {
    RunAll({{"alarm", 5000, 6000},
            {"user", 3000, 1500},
            {"user", 3000, 4500},
            {"alarm2", 3000, 8000},
            {"alarm-byname", 1000, 500},
            {"user-byname", 3000, 3600},
            {"user", 1000, 6000},
            {"alarm2-byname", 1000, 3000}},
           8);
}

// The same where the file system makes no nameless files: ext2 through FUSE.
TEST(KilledRecording, DISABLED_OnAFileSystemWithoutNamelessFiles) {
    const test_support::TempFolder disk;
    test_support::FolderWithoutNamelessFiles records(disk.Path());
    records.Mount();
    if (!::testing::Test::HasFatalFailure() && !::testing::Test::IsSkipped()) {
        RunAll({{"alarm", 3000, 7500}, {"user", 1000, 500}, {"alarm2", 1000, 4000}}, 3,
               records.Path());
    }
}

TEST(KilledRecording, KeepsEveryFrameAlikeWhereNoFileIsMadeWithoutAName) {
    test_support::RunOnFuseDisk("KilledRecording.DISABLED_OnAFileSystemWithoutNamelessFiles");
}

// A recording cut by a kill, with what a power cut may leave at its end appended (its size on the
// disk before its last blocks): zeros, or a record's first bytes and then zeros. The start
// finishes it to its last whole frame and lists it; the tail is no damage.
TEST(KilledRecording, ATailACrashLeavesIsCutBackToTheLastWholeFrame) {
    for (const bool recordStart : {false, true}) {
        SCOPED_TRACE(recordStart ? "the start of a record, then zeros" : "zeros");
        const test_support::TempFolder program;
        const test_support::TempFolder records;
        fs::path cut;
        {
            test_support::ChildProcess copy(
                TORVEL_CUT_RECORDER,
                {program.Path().string(), records.Path().string(), "alarm", "20"});
            cut = copy.ReadLine();
            copy.Kill();
        }
        recording::RecordFileReader reader;
        ASSERT_TRUE(reader.Open(cut)) << reader.Error();
        ASSERT_FALSE(reader.Indexed());
        ASSERT_FALSE(reader.Frames().empty());
        std::vector<std::uint32_t> ids;
        for (std::size_t i = 0; i < reader.Frames().size(); ++i) {
            ids.push_back(recording_test::FrameId(reader.ReadFrame(i)));
        }
        recording_test::Bytes bytes = recording_test::ReadBytes(cut);
        if (recordStart) {
            // The next frame's record as the recorder writes it, half of it on the disk.
            const std::uint32_t next = ids.back() + 1;
            const recording_test::Bytes frame = recording_test::NumberedFrame(next, 100 + next);
            recording::RecordFrameRecord record = reader.Frames().back().record;
            ++record.dwSequence;
            record.dwTimeStamp += 40;
            record.dwLength = static_cast<std::uint32_t>(frame.size());
            const auto head = record.Encode();
            bytes.insert(bytes.end(), head.begin(), head.end());
            bytes.insert(bytes.end(), frame.begin(), frame.begin() + frame.size() / 2);
        }
        bytes.resize(bytes.size() + (1 << 20));
        std::ofstream(cut, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));

        test_support::ChildProcess next(TORVEL_CUT_RECORDER, {program.Path().string(), "recover"});
        EXPECT_EQ(next.ReadLine(), "done");
        EXPECT_EQ(next.Finish(), 0);
        EXPECT_EQ(FinishedFrameIds(cut), ids);
        const std::vector<AlarmDBItem> listed = test_support::AlarmListIn(program.Path().string());
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].strFilePath, cut.string());
        EXPECT_TRUE(recording::ReadRecordingNotes(program.Path().string()).empty());
    }
}

// Every kind at every kill moment with every sync time: about two minutes, run by hand.
TEST(KilledRecording, DISABLED_EveryKindAtEveryMomentWithEverySyncTime) {
    std::vector<KillCase> cases;
    for (const char* kind :
         {"alarm", "user", "alarm2", "alarm-byname", "user-byname", "alarm2-byname"}) {
        for (const int syncMs : {1000, 3000, 5000}) {
            for (const int killMs : {500, 1500, 3000, 6000}) {
                cases.push_back({kind, syncMs, killMs});
            }
        }
    }
    RunAll(cases, 6);
}

}  // namespace
