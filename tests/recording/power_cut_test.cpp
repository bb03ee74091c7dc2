// A power cut during a recording and during its close, on real file systems. The disk is an image
// on a loop device served through tests/recording/logged_disk, which logs every write and flush in
// order; the disk as a cut at a moment leaves it is the log's entries up to that moment laid on
// the image as it was before (an in-order prefix: a state the disk may be in). The next start, on
// that disk mounted again, finds every frame written 2 s before the cut in the recording's named
// file, finished and, for an alarm recording, listed once; after the close, every frame.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/falloc.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "recording/record_file.h"
#include "recording/record_notes.h"
#include "test_support/alarm_list.h"
#include "test_support/child_process.h"
#include "test_support/env_override.h"
#include "test_support/fuse_folder.h"
#include "test_support/loop_device.h"
#include "test_support/own_mount_namespace.h"
#include "test_support/temp_folder.h"
#include "write_log.h"

namespace {

namespace fs = std::filesystem;
using recording_test::Bytes;
using recording_test::DiskOp;
using recording_test::DiskWrite;

constexpr std::uint64_t kSecond = 1'000'000'000;
// A frame written this long before the cut is to be kept.
constexpr std::uint64_t kKeptBefore = 2 * kSecond;
// The moments of the cuts while it records, after the recording began; the recording is closed
// after the last, and the disk cut at each of its close's writes and flushes and after it.
constexpr std::array<std::uint64_t, 3> kCutsMs{4000, 5300, 6700};
constexpr std::uint64_t kCloseMs = 7500;

struct FileSystem {
    const char* type;      // as mount(2) names it
    const char* force;     // mkfs's word for writing over what the image holds
    int megabytes;         // the least the file system is made on
    bool idFollowsDevice;  // its statfs id moves with the device number
    const char* options = "";  // mount(2)'s data
};

constexpr FileSystem kExt4{"ext4", "-F", 32, false};
// Without the flush of a file's data that ext4 makes when a rename replaces a file with one
// written since: as btrfs and XFS, it then keeps only what was synced.
constexpr FileSystem kExt4NoAutoDaAlloc{"ext4", "-F", 32, false, "noauto_da_alloc"};
constexpr FileSystem kXfs{"xfs", "-f", 300, true};
constexpr FileSystem kBtrfs{"btrfs", "-f", 110, false};

struct CutCase {
    FileSystem fileSystem;
    // cut_recorder's: an alarm recording (the pre-alarm ring on), a manual one, or a manual one
    // beside which an alarm is recorded, the disk cut at each write and flush of every change of
    // the notes, each change followed by a sync of the program folder
    const char* kind;
};

constexpr std::string_view kBesideAlarm = "user+alarm";  // NUL-ended, as a CutCase holds it

std::string NameOf(const ::testing::TestParamInfo<CutCase>& info) {
    std::string name =
        std::string(info.param.fileSystem.type) + "_" +
        (*info.param.fileSystem.options ? info.param.fileSystem.options + std::string("_")
                                        : std::string()) +
        info.param.kind;
    std::replace(name.begin(), name.end(), '+', '_');
    return name;
}

void PrintTo(const CutCase& c, std::ostream* out) {
    *out << c.fileSystem.type << (*c.fileSystem.options ? " " : "") << c.fileSystem.options << ", "
         << c.kind;
}

// A frame the copy recording said it had written, and when (the monotonic clock, as the log's).
struct Written {
    std::uint32_t id;
    std::uint64_t at;
};

struct Recorded {
    std::uint64_t began = 0;
    std::vector<Written> frames;
    // The close: asked, and done with (synced, listed, its note out).
    std::uint64_t closing = 0;
    std::uint64_t closed = 0;
    // The alarm recorded beside a manual recording: begun, and its close asked.
    std::uint64_t alarmBegan = 0;
    std::uint64_t alarmClosing = 0;
    // When each change of the notes began, and when each took the file's name.
    std::vector<std::uint64_t> notesChanging;
    std::vector<std::uint64_t> notesPlaced;
};

// A file system mounted on `folder` for as long as this lives.
class Mounted {
public:
    Mounted(const std::string& device, const fs::path& folder, const FileSystem& fileSystem)
        : m_folder(folder) {
        m_mounted =
            ::mount(device.c_str(), folder.c_str(), fileSystem.type, 0, fileSystem.options) == 0;
        m_error = errno;
    }
    ~Mounted() { Unmount(); }
    Mounted(const Mounted&) = delete;
    Mounted& operator=(const Mounted&) = delete;

    bool Ok() const { return m_mounted; }
    int Error() const { return m_error; }
    void Unmount() {
        if (m_mounted) {
            EXPECT_EQ(::umount2(m_folder.c_str(), 0), 0) << std::strerror(errno);
            m_mounted = false;
        }
    }

private:
    fs::path m_folder;
    bool m_mounted = false;
    int m_error = 0;
};

// Copies `from` to `to` leaving its holes holes: the images are mostly unwritten.
void CopySparse(const fs::path& from, const fs::path& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(in, 0) << std::strerror(errno);
    ASSERT_GE(out, 0) << std::strerror(errno);
    const off_t size = ::lseek(in, 0, SEEK_END);
    ASSERT_EQ(::ftruncate(out, size), 0);
    for (off_t data = ::lseek(in, 0, SEEK_DATA); data >= 0 && data < size;
         data = ::lseek(in, data, SEEK_DATA)) {
        const off_t hole = ::lseek(in, data, SEEK_HOLE);
        for (off_t to = data; data < hole;) {
            const ssize_t copied =
                ::copy_file_range(in, &data, out, &to, static_cast<std::size_t>(hole - data), 0);
            ASSERT_GT(copied, 0) << std::strerror(errno);
        }
    }
    ::close(in);
    ::close(out);
}

// The image `base` with the log's first `count` entries laid on it, as `to`.
void Replay(const fs::path& base, const std::vector<DiskWrite>& log, std::size_t count,
            const fs::path& to) {
    CopySparse(base, to);
    const int out = ::open(to.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(out, 0) << std::strerror(errno);
    for (std::size_t i = 0; i < count; ++i) {
        const DiskWrite& w = log[i];
        const auto offset = static_cast<off_t>(w.entry.offset);
        if (w.entry.op == DiskOp::kWrite) {
            ASSERT_EQ(::pwrite(out, w.bytes.data(), w.bytes.size(), offset),
                      static_cast<ssize_t>(w.bytes.size()));
        } else if (w.entry.op == DiskOp::kZero) {
            ASSERT_EQ(::fallocate(out, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset,
                                  w.entry.length),
                      0);
        }
    }
    ::close(out);
}

// A copy of the program recording into `records` (its notes in `program`), its recording closed
// `closeMs` after it began; killed once the close is done: what it said it wrote, and when.
Recorded Record(const char* kind, const fs::path& program, const fs::path& records,
                std::uint64_t closeMs) {
    std::vector<std::string> args{program.string(), records.string(), kind, "stream",
                                  std::to_string(closeMs)};
    if (kind == kBesideAlarm) {
        args.insert(args.begin(), "--commit-after-notes");
    }
    test_support::ChildProcess copy(TORVEL_CUT_RECORDER, args);
    Recorded recorded;
    // "recording NS", "written ID NS", "closing NS", "closed NS", "alarm NS", "alarm closing NS",
    // "changing NS", "placed NS"; a line the kill cut short says nothing.
    auto take = [&](const std::string& line) {
        std::istringstream words(line);
        std::string word;
        std::uint64_t first = 0;
        std::uint64_t second = 0;
        if (line.starts_with("alarm closing ")) {
            recorded.alarmClosing = std::stoull(line.substr(14));
        } else if (words >> word >> first && word == "recording") {
            recorded.began = first;
        } else if (word == "closing") {
            recorded.closing = first;
        } else if (word == "closed") {
            recorded.closed = first;
        } else if (word == "alarm") {
            recorded.alarmBegan = first;
        } else if (word == "changing" || word == "placed") {
            (word == "changing" ? recorded.notesChanging : recorded.notesPlaced).push_back(first);
        } else if (word == "written" && words >> second) {
            recorded.frames.push_back({static_cast<std::uint32_t>(first), second});
        }
    };
    for (std::string line; recorded.closed == 0 && !(line = copy.ReadLine()).empty();) {
        take(line);
    }
    copy.Kill();
    for (std::string line; !(line = copy.ReadLine()).empty();) {
        take(line);
    }
    return recorded;
}

void Recover(const fs::path& program, const std::string& trace) {
    test_support::ChildProcess start(TORVEL_CUT_RECORDER, {program.string(), "recover"});
    EXPECT_EQ(start.ReadLine(), "done") << trace;
    EXPECT_EQ(start.Finish(), 0) << trace;
}

// What the cut left in `records`, said before the start looks at it: whether a recording ends in
// zeros, as a file whose size reached the disk before its last data does.
struct Left {
    std::string said;
    bool zeros = false;
};

Left LeftIn(const fs::path& records) {
    Left left;
    for (const fs::path& file : recording_test::FilesIn(records, ".qrn")) {
        const Bytes bytes = recording_test::ReadBytes(file);
        const std::size_t tail = std::min<std::size_t>(bytes.size(), 512);
        const bool zeros =
            tail > 0 && std::all_of(bytes.end() - static_cast<std::ptrdiff_t>(tail), bytes.end(),
                                    [](std::uint8_t b) { return b == 0; });
        left.zeros = left.zeros || zeros;
        left.said += (left.said.empty() ? "" : ", ") + std::to_string(bytes.size()) + " bytes" +
                     (zeros ? " ending in zeros" : "");
    }
    left.said =
        "the cut left " + (left.said.empty() ? "no recording" : "a recording of " + left.said);
    return left;
}

// The recordings in `records` whose names begin with `prefix`.
std::vector<fs::path> FilesOf(const fs::path& records, std::string_view prefix) {
    std::vector<fs::path> files = recording_test::FilesIn(records, ".qrn");
    std::erase_if(
        files, [&](const fs::path& file) { return !file.filename().string().starts_with(prefix); });
    return files;
}

// The frames kept in `files`, each of which is to be finished; at most one file, and one when a
// frame is due.
std::set<std::uint32_t> KeptIn(const std::vector<fs::path>& files, bool due,
                               const std::string& trace) {
    EXPECT_LE(files.size(), 1u) << trace << ": the recording's files";
    EXPECT_TRUE(!due || files.size() == 1) << trace << ": the recording's file is missing";
    std::set<std::uint32_t> kept;
    for (const fs::path& file : files) {
        const std::vector<std::uint32_t> ids = recording_test::FinishedFrameIds(file);
        EXPECT_FALSE(ids.empty()) << trace << ": " << file << " was not finished";
        kept.insert(ids.begin(), ids.end());
    }
    return kept;
}

void ExpectKept(const std::vector<std::uint32_t>& due, const std::set<std::uint32_t>& kept,
                std::uint64_t keptBefore, double loss, const std::string& trace) {
    std::vector<std::uint32_t> lost;
    std::copy_if(due.begin(), due.end(), std::back_inserter(lost),
                 [&](std::uint32_t id) { return !kept.contains(id); });
    EXPECT_TRUE(lost.empty()) << trace << ": " << lost.size() << " of the " << due.size()
                              << " frames written " << keptBefore / kSecond
                              << " s before are lost, the first " << lost[0] << "; the loss "
                              << std::fixed << std::setprecision(2) << loss << " s";
}

// Judges what the start left of a recording cut at `cut`: every frame written `keptBefore` before
// it is in its named file, which is finished and, for an alarm recording, listed once; so is
// every frame of an alarm recorded beside it; no note is left. Returns the loss: how long before
// the cut the first frame lost was written, 0 when none.
double Judge(const Recorded& recorded, bool alarm, std::uint64_t cut, std::uint64_t keptBefore,
             const fs::path& program, const fs::path& records, const std::string& trace) {
    std::vector<std::uint32_t> due;
    double loss = 0;
    for (const Written& frame : recorded.frames) {
        if (frame.at + keptBefore <= cut) {
            due.push_back(frame.id);
        }
    }
    const std::set<std::uint32_t> kept =
        KeptIn(FilesOf(records, alarm ? "ALARM_" : "USER_"), !due.empty(), trace);
    for (const Written& frame : recorded.frames) {
        if (frame.at <= cut && !kept.contains(frame.id)) {
            loss = std::max(loss, static_cast<double>(cut - frame.at) / kSecond);
        }
    }
    // An alarm recording begins with the pre-alarm ring's frames, written before its own.
    if (alarm && !due.empty()) {
        due.insert(due.begin(), {1, 2, 3, 4, 5});
        if (!std::all_of(due.begin(), due.begin() + 5,
                         [&](auto id) { return kept.contains(id); })) {
            loss = std::max(loss, static_cast<double>(cut - recorded.began) / kSecond);
        }
    }
    ExpectKept(due, kept, keptBefore, loss, trace);
    if (recorded.alarmBegan != 0) {
        std::vector<std::uint32_t> alarmDue;
        for (const Written& frame : recorded.frames) {
            if (frame.at > recorded.alarmBegan &&
                (recorded.alarmClosing == 0 || frame.at < recorded.alarmClosing) &&
                frame.at + keptBefore <= cut) {
                alarmDue.push_back(frame.id);
            }
        }
        ExpectKept(alarmDue, KeptIn(FilesOf(records, "ALARM_"), !alarmDue.empty(), trace),
                   keptBefore, 0, trace + ", the alarm beside");
    }

    std::vector<std::string> listed;
    for (const AlarmDBItem& entry : test_support::AlarmListIn(program.string())) {
        listed.push_back(entry.strFilePath);
    }
    std::vector<std::string> expected;
    for (const fs::path& file : FilesOf(records, "ALARM_")) {
        expected.push_back(file.string());
    }
    EXPECT_EQ(listed, expected) << trace << ": the alarm list";
    EXPECT_TRUE(recording::ReadRecordingNotes(program.string()).empty()) << trace << ": notes left";
    return loss;
}

// The first bytes of a file of the kernel's; what could be read of them, as its process or device
// may go meanwhile.
std::string WhatIsIn(const fs::path& file) {
    char bytes[4096];
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t got = fd < 0 ? -1 : ::read(fd, bytes, sizeof bytes);
    if (fd >= 0) {
        ::close(fd);
    }
    return got > 0 ? std::string(bytes, static_cast<std::size_t>(got)) : std::string();
}

class PowerCut : public ::testing::TestWithParam<CutCase> {
protected:
    // Runs the case again in a mount namespace of its own, its temporary folders in one of this
    // test's, and finds every loop device and process of it gone after. Cuts at kCutsMs and inside
    // the close, and with `everyFlush` also where the disk was told to keep what it had while it
    // recorded, from the first cut on.
    void RunAlone(bool everyFlush);

private:
    // The case on its disk, in this test's own mount namespace.
    void Run(const CutCase& c, bool everyFlush);
};

void PowerCut::Run(const CutCase& c, bool everyFlush) {
    const FileSystem& fileSystem = c.fileSystem;
    const bool alarm = std::string_view(c.kind) == "alarm";
    const std::string name = std::string(fileSystem.type) + (*fileSystem.options ? " " : "") +
                             fileSystem.options + ", " + c.kind;
    const test_support::TempFolder disk;
    const fs::path base = disk.Path() / "base.img";
    const fs::path backing = disk.Path() / "logged.img";
    const fs::path logFile = disk.Path() / "writes.log";
    const fs::path served = disk.Path() / "served";
    const fs::path mount = disk.Path() / "mnt";
    const fs::path program = mount / "program";
    const fs::path records = mount / "records";
    fs::create_directory(served);
    fs::create_directory(mount);
    std::ofstream(base).close();
    fs::resize_file(base, static_cast<std::uintmax_t>(fileSystem.megabytes) << 20);
    {
        const std::string mkfs = "mkfs." + std::string(fileSystem.type);
        test_support::ChildProcess made(test_support::Installed(mkfs.c_str()).string(),
                                        {"-q", fileSystem.force, base.string()});
        ASSERT_EQ(made.Finish(), 0) << mkfs;
    }
    CopySparse(base, backing);
    ASSERT_FALSE(HasFatalFailure());

    test_support::FuseServer server;
    server.Start({TORVEL_LOGGED_DISK, backing.string(), logFile.string(), served.string()}, served);
    ASSERT_FALSE(HasFatalFailure());
    Recorded recorded;
    {
        test_support::LoopDevice logged(served / "disk");
        ASSERT_FALSE(logged.Path().empty()) << "no loop device could be had";
        Mounted first(logged.Path(), mount, fileSystem);
        if (!first.Ok() && first.Error() == ENODEV) {
            GTEST_SKIP() << "this kernel mounts no " << fileSystem.type;
        }
        ASSERT_TRUE(first.Ok()) << std::strerror(first.Error());
        // The user's folders were there long before the recording.
        fs::create_directory(program);
        fs::create_directory(records);
        const int synced = ::open(mount.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_EQ(::syncfs(synced), 0) << std::strerror(errno);
        ::close(synced);
        struct statfs ids {};
        ASSERT_EQ(::statfs(mount.c_str(), &ids), 0);

        recorded = Record(c.kind, program, records, kCloseMs);
        ASSERT_FALSE(recorded.frames.empty()) << name << ": no frame was written";
        ASSERT_NE(recorded.closed, 0u) << name << ": the close was not done";
        first.Unmount();

        // The disk taken out after the kill and mounted again through another device, while the
        // first holds it: another device number (btrfs gives its folders a number of its own,
        // which may come back), and XFS's id follows it.
        test_support::LoopDevice other(backing);
        Mounted again(other.Path(), mount, fileSystem);
        ASSERT_TRUE(again.Ok()) << std::strerror(again.Error());
        struct statfs idsNow {};
        ASSERT_EQ(::statfs(mount.c_str(), &idsNow), 0);
        if (fileSystem.idFollowsDevice) {
            ASSERT_NE(std::memcmp(&ids.f_fsid, &idsNow.f_fsid, sizeof ids.f_fsid), 0);
        }
        const std::string trace = name + ", killed, mounted again through another device";
        Recover(program, trace);
        // A kill keeps every frame written.
        Judge(recorded, alarm, recorded.frames.back().at, 0, program, records, trace);
    }
    ASSERT_EQ(server.Stop(), 0) << "the write log is not whole";
    const std::optional<std::vector<DiskWrite>> log = recording_test::ReadDiskLog(logFile);
    ASSERT_TRUE(log) << "the write log cannot be read";
    // The file system's flushes reach the log: the folders were synced before the recording.
    ASSERT_TRUE(std::any_of(log->begin(), log->end(), [&](const DiskWrite& w) {
        return w.entry.op == DiskOp::kFlush && w.entry.nanoseconds < recorded.began;
    }));

    std::vector<std::uint64_t> cuts;
    for (const std::uint64_t cutMs : kCutsMs) {
        cuts.push_back(recorded.began + cutMs * 1'000'000);
    }
    // Inside the close: after each of its writes and flushes, as the disk may stop after any;
    // and after it, where nothing it wrote may be lost.
    const std::uint64_t first = cuts.front();
    for (const DiskWrite& w : *log) {
        const std::uint64_t at = w.entry.nanoseconds;
        if ((at >= recorded.closing && at <= recorded.closed) ||
            (everyFlush && w.entry.op == DiskOp::kFlush && at > first && at < recorded.closing)) {
            cuts.push_back(at);
        }
    }
    cuts.push_back(recorded.closed);
    // Around each change of the notes: after each write and flush from its beginning to the
    // third flush after it took the file's name (the syncs that follow it: its folder's, a new
    // recording's name).
    std::vector<std::uint64_t> aroundNotes;
    for (const std::uint64_t changing :
         c.kind == kBesideAlarm ? recorded.notesChanging : std::vector<std::uint64_t>()) {
        const auto placed = std::find_if(recorded.notesPlaced.begin(), recorded.notesPlaced.end(),
                                         [&](std::uint64_t at) { return at >= changing; });
        int flushes = 0;
        for (const DiskWrite& w : *log) {
            const std::uint64_t at = w.entry.nanoseconds;
            if (placed == recorded.notesPlaced.end() ||
                (at > *placed && w.entry.op == DiskOp::kFlush && ++flushes > 3)) {
                break;
            }
            if (at >= changing) {
                aroundNotes.push_back(at);
            }
        }
    }
    std::sort(aroundNotes.begin(), aroundNotes.end());
    aroundNotes.erase(std::unique(aroundNotes.begin(), aroundNotes.end()), aroundNotes.end());
    cuts.insert(cuts.end(), aroundNotes.begin(), aroundNotes.end());
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    double worst = 0;
    int zeroTails = 0;
    for (const std::uint64_t cut : cuts) {
        const std::size_t count = static_cast<std::size_t>(
            std::find_if(log->begin(), log->end(),
                         [&](const DiskWrite& w) { return w.entry.nanoseconds > cut; }) -
            log->begin());
        std::ostringstream trace;
        trace << name << ", cut " << std::fixed << std::setprecision(3)
              << static_cast<double>(cut - recorded.began) / kSecond << " s in (write " << count
              << " of " << log->size() << ")";
        const fs::path image = disk.Path() / "cut.img";
        Replay(base, *log, count, image);
        ASSERT_FALSE(HasFatalFailure());
        test_support::LoopDevice device(image);
        Mounted cutDisk(device.Path(), mount, fileSystem);
        ASSERT_TRUE(cutDisk.Ok()) << trace.str() << ": " << std::strerror(cutDisk.Error());
        const Left left = LeftIn(records);
        zeroTails += left.zeros ? 1 : 0;
        Recover(program, trace.str());
        const double loss = Judge(recorded, alarm, cut, cut < recorded.closed ? kKeptBefore : 0,
                                  program, records, trace.str());
        std::cout << trace.str() << ": " << left.said << "; the loss " << std::fixed
                  << std::setprecision(2) << loss << " s\n";
        worst = std::max(worst, loss);
        cutDisk.Unmount();
        device.Release();
        fs::remove(image);
    }
    std::cout << name << ": the worst loss " << worst << " s of frames before the cut; "
              << zeroTails << " of " << cuts.size() << " cuts left a tail of zeros";
    if (c.kind == kBesideAlarm) {
        std::cout << "; " << aroundNotes.size() << " of them around the notes' "
                  << recorded.notesPlaced.size() << " changes";
    }
    std::cout << "\n";
}

void PowerCut::RunAlone(bool everyFlush) {
    if (test_support::InOwnMountNamespace()) {
        Run(GetParam(), everyFlush);
        return;
    }
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only the superuser can attach a loop device and mount a file system";
    }
    const std::string mkfs = "mkfs." + std::string(GetParam().fileSystem.type);
    if (test_support::Installed(mkfs.c_str()).empty() || ::access("/dev/fuse", R_OK | W_OK) != 0) {
        GTEST_SKIP() << "needs " << mkfs << " and /dev/fuse (scripts/bootstrap installs them)";
    }
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const test_support::TempFolder own;
    {
        const test_support::EnvOverride temporary("TMPDIR", own.Path().c_str());
        test_support::RunInOwnMountNamespace(std::string(test->test_suite_name()) + "." +
                                             test->name());
    }
    for (const auto& loop : fs::directory_iterator("/sys/block")) {
        const std::string file = WhatIsIn(loop.path() / "loop" / "backing_file");
        EXPECT_FALSE(file.starts_with(own.Path().string())) << loop.path() << " holds " << file;
    }
    for (const auto& process : fs::directory_iterator("/proc")) {
        EXPECT_EQ(WhatIsIn(process.path() / "cmdline").find(own.Path().string()), std::string::npos)
            << process.path() << " still runs";
    }
}

TEST_P(PowerCut, KeepsEveryFrameWrittenTwoSecondsBeforeFinishedAndListed) {
    RunAlone(false);
}

// At every flush while it records too: about half a minute a case, run by hand.
TEST_P(PowerCut, DISABLED_AtEveryFlushToo) {
    RunAlone(true);
}

INSTANTIATE_TEST_SUITE_P(OnRealFileSystems, PowerCut,
                         ::testing::Values(CutCase{kExt4, "alarm"}, CutCase{kExt4, "user"},
                                           CutCase{kExt4, kBesideAlarm.data()},
                                           CutCase{kExt4NoAutoDaAlloc, kBesideAlarm.data()},
                                           CutCase{kXfs, "alarm"}, CutCase{kXfs, "user"},
                                           CutCase{kXfs, kBesideAlarm.data()},
                                           CutCase{kBtrfs, "alarm"}, CutCase{kBtrfs, "user"},
                                           CutCase{kBtrfs, kBesideAlarm.data()}),
                         NameOf);

}  // namespace
