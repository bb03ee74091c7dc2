#include "video/snapshot.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QImage>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "kernel/trace_log.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "test_support/gate.h"
#include "test_support/shared_folder_link.h"
#include "test_support/temp_folder.h"

namespace {

std::tm LocalTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

std::vector<std::filesystem::path> Files(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// A bottom-up picture whose pixel (x, y from the top) is blue x, green y, red 200.
std::vector<std::uint8_t> Picture(int width, int height) {
    std::vector<std::uint8_t> p(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* px =
                p.data() + (static_cast<std::size_t>(height - 1 - y) * width + x) * 3;
            px[0] = static_cast<std::uint8_t>(x * 40);
            px[1] = static_cast<std::uint8_t>(y * 40);
            px[2] = 200;
        }
    }
    return p;
}

TEST(Snapshot, NamesFollowTheLocalDateAndTime) {
    EXPECT_EQ(SnapshotBaseName(LocalTime(2005, 12, 31, 23, 59, 59)), "051231T235959");
    EXPECT_EQ(SnapshotBaseName(LocalTime(2005, 8, 31, 9, 5, 7)), "050831T090507");
}

// Width 3 makes rows of 9 bytes, which a BMP pads to 12.
TEST(Snapshot, BmpWithPaddedRowsOpensInAnotherReader) {
    test_support::TempFolder folder;
    const auto picture = Picture(3, 2);
    const auto written = SaveSnapshot(folder.Path().string(), picture.data(), 3, 2, kSnapshotBmp,
                                      std::time(nullptr));
    const auto files = Files(folder.Path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(written.path, files[0]);
    EXPECT_EQ(files[0].extension(), ".bmp");
    EXPECT_EQ(std::filesystem::file_size(files[0]), 54u + 12u * 2);
    const QImage image(QString::fromStdString(files[0].string()));
    ASSERT_EQ(image.size(), QSize(3, 2));
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(image.pixel(x, y), qRgb(200, y * 40, x * 40)) << x << "," << y;
        }
    }
}

TEST(Snapshot, JpegOpensInAnotherReader) {
    test_support::TempFolder folder;
    const auto picture = Picture(64, 48);
    ASSERT_FALSE(
        SaveSnapshot(folder.Path().string() + "/", picture.data(), 64, 48, 1, std::time(nullptr))
            .path.empty());
    const auto files = Files(folder.Path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].extension(), ".jpg");
    const QImage image(QString::fromStdString(files[0].string()));
    ASSERT_EQ(image.size(), QSize(64, 48));
    EXPECT_NEAR(qRed(image.pixel(10, 10)), 200, 12);
}

TEST(Snapshot, SecondFileOfTheSameNameGetsASuffixAndTheFolderSeparatorIsOptional) {
    test_support::TempFolder folder;
    const std::vector<std::uint8_t> bytes = {1, 2, 3};
    const auto first = WriteNewFile(folder.Path(), "051231T235959", ".jpg", bytes);
    const auto second = WriteNewFile(folder.Path().string() + "/", "051231T235959", ".jpg", bytes);
    EXPECT_EQ(first.path, folder.Path() / "051231T235959.jpg");
    EXPECT_EQ(second.path.filename(), "051231T235959_2.jpg");
    EXPECT_EQ(second.path.parent_path().lexically_normal(), folder.Path());
    EXPECT_EQ(Files(folder.Path()).size(), 2u);
}

// Each failure says why in a few words for the status line.
TEST(Snapshot, FailuresReturnNoFileAndLeaveNothingBehind) {
    test_support::TempFolder folder;
    const auto picture = Picture(4, 4);
    std::ofstream(folder.Path() / "a file").close();
    const struct {
        std::filesystem::path folder;
        const std::uint8_t* picture;
        const char* reason;
    } cases[] = {
        {folder.Path() / "missing", picture.data(), "folder not found"},
        {folder.Path() / "a file", picture.data(), "not a folder"},
        {folder.Path(), nullptr, "no picture"},
    };
    for (const auto& c : cases) {
        const SnapshotFile file =
            SaveSnapshot(c.folder.string(), c.picture, 4, 4, 1, std::time(nullptr));
        EXPECT_TRUE(file.path.empty()) << c.reason;
        EXPECT_EQ(file.reason, c.reason) << file.failure;
        EXPECT_EQ(ReportSnapshot(file, c.folder.string()).notice,
                  std::string("Snapshot not saved: ") + c.reason);
    }
    // A file size limit makes the write fail part-way: the failure is seen and the partial
    // file removed.
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto written =
        SaveSnapshot(folder.Path().string(), picture.data(), 4, 4, 0, std::time(nullptr));
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(written.path.empty());
    EXPECT_NE(written.failure.find("File too large"), std::string::npos) << written.failure;
    EXPECT_EQ(written.reason, "file too large");
    EXPECT_EQ(Files(folder.Path()), std::vector<std::filesystem::path>{folder.Path() / "a file"});
}

// A snapshot writer on a disk that holds its writes until the test lets them go, its lines in a
// trace.log of its own.
class Writer : public ::testing::Test {
protected:
    Writer() { TraceLogInit(300, program.Path().string() + "/"); }
    ~Writer() override {
        disk.Open();
        platform::SetClockSpeed(1.0);
        platform::JoinAllThreads();
        TraceLogClose();
    }

    SnapshotJob Job() const {
        return {folder.Path().string(), picture, 4, 4, 1, std::time(nullptr)};
    }

    std::string Trace() const {
        TraceLogFlush();
        std::ifstream in(program.Path() / "trace.log", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    test_support::TempFolder program;
    test_support::TempFolder folder;
    const std::vector<std::uint8_t> picture = Picture(4, 4);
    test_support::Gate disk;
    SnapshotWriter writer{[this](const SnapshotJob& job) {
        disk.Pass();
        return SaveSnapshotJob(job);
    }};
};

// While the disk holds one, eight more wait; one more is refused at once, and its trace counts
// the nine not yet written, the one in hand among them. The nine are written once the disk
// answers.
TEST_F(Writer, EightWaitBehindTheOneTheDiskHoldsAndMoreAreRefused) {
    writer.Take(Job());
    ASSERT_TRUE(disk.WaitUntilHeld());
    for (std::size_t waiting = 0; waiting < SnapshotWriter::kMostWaiting; ++waiting) {
        writer.Take(Job());
    }
    writer.Take(Job());
    disk.Open();
    platform::JoinAllThreads();
    EXPECT_EQ(Files(folder.Path()).size(), SnapshotWriter::kMostWaiting + 1);
    const std::string trace = Trace();
    EXPECT_NE(trace.find("Snapshot not saved: cannot write to " + folder.Path().string() +
                         " (9 earlier snapshots still wait)"),
              std::string::npos)
        << trace;
}

// The program's end waits for what the disk holds, but only until its deadline (30 s, a tenth of
// a second here): trace.log then says how many were not written and where. Those that waited are
// dropped, and the one the disk held is the disk's to finish. A writer whose disk answers ends
// in time, each snapshot told.
TEST_F(Writer, TheEndWaitsForTheDiskOnlyUntilItsDeadline) {
    for (int taken = 0; taken < 3; ++taken) {
        writer.Take(Job());
    }
    ASSERT_TRUE(disk.WaitUntilHeld());
    // A disk that answers after 20 s: the end must have given up on it long before.
    std::promise<void> given;
    std::thread answer([this, up = given.get_future()] {
        up.wait_for(std::chrono::seconds(20));
        disk.Open();
    });
    platform::SetClockSpeed(300.0);
    EXPECT_FALSE(writer.Finish(platform::ClockDeadline(30'000)));
    platform::SetClockSpeed(1.0);
    given.set_value();
    const std::string trace = Trace();
    EXPECT_NE(trace.find("Snapshots not saved: " + folder.Path().string() +
                         " did not answer before the program ended; 3 snapshots were not written"),
              std::string::npos)
        << trace;
    disk.Open();
    answer.join();
    platform::JoinAllThreads();
    EXPECT_EQ(Files(folder.Path()).size(), 1u) << "a snapshot that waited was written after all";

    SnapshotWriter answering;
    answering.Take(Job());
    answering.Take(Job());
    EXPECT_TRUE(answering.Finish(platform::ClockDeadline(30'000)));
    EXPECT_EQ(Files(folder.Path()).size(), 3u);
    const std::string told = Trace();
    std::size_t saved = 0;
    for (std::size_t at = told.find("Snapshot saved to "); at != std::string::npos;
         at = told.find("Snapshot saved to ", at + 1)) {
        ++saved;
    }
    EXPECT_EQ(saved, 3u) << told;
}

// A link as the snapshot folder, in a folder others can write to, is followed when it is the
// user's own, and never when another user made it: nothing is written in his folder, and the
// report says which link was refused.
TEST(Snapshot, AnotherUsersFolderLinkIsNotFollowed) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only the superuser can give a link to another user";
    }
    const auto picture = Picture(4, 4);
    for (const uid_t owner : {::geteuid(), test_support::kOtherUser}) {
        SCOPED_TRACE(owner);
        test_support::TempFolder shared;
        test_support::TempFolder target;
        const auto link =
            test_support::LinkInASharedFolder(shared.Path(), "Pictures", target.Path(), owner);
        ASSERT_FALSE(link.empty());
        const SnapshotFile file =
            SaveSnapshot(link.string(), picture.data(), 4, 4, 1, std::time(nullptr));
        const SnapshotReport report = ReportSnapshot(file, link.string());
        if (owner == test_support::kOtherUser) {
            EXPECT_TRUE(file.path.empty());
            EXPECT_TRUE(Files(target.Path()).empty());
            EXPECT_EQ(report.notice, "Snapshot not saved: folder link refused");
            EXPECT_NE(report.trace.find(link.string() + " is a symbolic link that another user"),
                      std::string::npos)
                << report.trace;
        } else {
            EXPECT_EQ(Files(target.Path()).size(), 1u);
            EXPECT_EQ(file.path.parent_path(), link);
        }
    }
}

}  // namespace
