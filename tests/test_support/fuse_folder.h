#pragma once

// A record folder on a file system that makes no nameless files, as a FAT stick or a network
// mount: an ext2 image served by fuse2fs through FUSE, which has none, mounted in a mount
// namespace of the test's own.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_gate.h"
#include "test_support/own_mount_namespace.h"
#include "test_support/temp_folder.h"

namespace test_support {

// A FUSE file system's server, run by its program `command` (by its path, serving in the
// foreground) on the folder `mount`, in a test run by RunInOwnMountNamespace. Unmounts the folder
// and waits for the server's end when it goes; the server ends with the test's process too.
class FuseServer {
public:
    FuseServer() = default;
    ~FuseServer() { Stop(); }
    FuseServer(const FuseServer&) = delete;
    FuseServer& operator=(const FuseServer&) = delete;

    // Returns once `mount` is served; fails the test when the server ends first.
    void Start(std::vector<std::string> command, const std::filesystem::path& mount) {
        struct stat before {};
        ASSERT_EQ(::stat(mount.c_str(), &before), 0);
        std::vector<char*> argv;
        for (std::string& word : command) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        m_server = ::fork();
        ASSERT_GE(m_server, 0);
        if (m_server == 0) {
            // A process group of its own: a stopped member makes a group that loses its last
            // link outside (whoever started the tests ends, as a shell leaving a background run)
            // get a hang-up, on which the server unmounts its disk in the middle of the test.
            ::setpgid(0, 0);
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        m_mount = mount;
        // Served once the folder is another file system's; the server fails at once otherwise.
        for (struct stat now = before; now.st_dev == before.st_dev;) {
            if (::waitpid(m_server, nullptr, WNOHANG) == m_server) {
                m_server = -1;
                FAIL() << command[0] << " ended without serving " << mount;
            }
            ::usleep(10'000);
            ASSERT_EQ(::stat(mount.c_str(), &now), 0);
        }
    }

    // The disk stops answering: the server is stopped, and every access to the folder waits
    // until Resume.
    void Pause() { ASSERT_EQ(::kill(m_server, SIGSTOP), 0) << std::strerror(errno); }
    void Resume() { ASSERT_EQ(::kill(m_server, SIGCONT), 0) << std::strerror(errno); }

    // Unmounts the folder and waits for the server's end: its exit code, -1 when it had none.
    int Stop() {
        int status = -1;
        if (m_server > 0) {
            ::kill(m_server, SIGCONT);  // a paused server would never see the unmount
            // A call the disk held may still be on its way out of it (a lookup holds the mount
            // without a descriptor to show for it) on a busy machine: the unmount waits for it
            // a bounded time, as a failed one would leave the server, and the test, waiting.
            int unmounted = ::umount2(m_mount.c_str(), 0);
            for (int i = 0; i < 3'000 && unmounted != 0 && errno == EBUSY; ++i) {
                ::usleep(10'000);
                unmounted = ::umount2(m_mount.c_str(), 0);
            }
            EXPECT_EQ(unmounted, 0) << std::strerror(errno);
            if (unmounted != 0) {
                ::umount2(m_mount.c_str(), MNT_DETACH);  // the server ends once it is let go
            }
            EXPECT_EQ(::waitpid(m_server, &status, 0), m_server);
            m_server = -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_server = -1;
    std::filesystem::path m_mount;
};

// A folder on a disk served through FUSE: an ext2 image in `under` served by fuse2fs. Mounted
// only in a test run by RunInOwnMountNamespace, so nothing of it outlives the test; the file
// system's server ends with the test's process. The disk can be made to stop answering.
class FuseDiskFolder {
public:
    explicit FuseDiskFolder(const std::filesystem::path& under)
        : m_image(under / "disk.img"), m_mount(under / "mnt") {}
    FuseDiskFolder(const FuseDiskFolder&) = delete;
    FuseDiskFolder& operator=(const FuseDiskFolder&) = delete;

    // Skips the test where it runs in no mount namespace of its own.
    void Mount() {
        if (!std::getenv(kOwnMountNamespace)) {
            GTEST_SKIP() << "mounts a file system: only in a mount namespace of its own";
        }
        std::ofstream(m_image).close();
        std::filesystem::resize_file(m_image, 64 << 20);
        std::filesystem::create_directory(m_mount);
        ASSERT_EQ(Run({Installed("mkfs.ext2"), "-q", "-F", m_image}), 0);
        m_server.Start({Installed("fuse2fs").string(), "-f", m_image.string(), m_mount.string()},
                       m_mount);
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        std::filesystem::create_directory(Path());
    }

    std::filesystem::path Path() const { return m_mount / "records"; }

    void StopAnswering() { m_server.Pause(); }
    void AnswerAgain() { m_server.Resume(); }

    // Waits up to 30 s until no descriptor of this process is open on the disk, as a call the
    // test no longer waits for may hold one a moment longer (the disk is unmounted at the end);
    // false when one still is.
    bool WaitUntilLetGo() const {
        const auto held = [&] {
            std::error_code error;
            for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", error)) {
                const std::string target = std::filesystem::read_symlink(fd, error).string();
                if (target.starts_with(m_mount.string() + "/") || target == m_mount.string()) {
                    return true;
                }
            }
            return false;
        };
        for (int i = 0; i < 3'000 && held(); ++i) {
            ::usleep(10'000);
        }
        return !held();
    }

private:
    // Runs `command` (its program by its path) to its end; its exit code, -1 when it had none.
    static int Run(std::vector<std::string> command) {
        std::vector<char*> argv;
        for (std::string& word : command) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        const pid_t child = ::fork();
        if (child == 0) {
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        int status = -1;
        return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)
                   ? WEXITSTATUS(status)
                   : -1;
    }

    std::filesystem::path m_image;
    std::filesystem::path m_mount;
    FuseServer m_server;
};

// The disk of `folder` stopped from now until Answer(), `when()` holds (looked at every 10 ms),
// or `most` has passed, whichever comes first; what waited for the disk meanwhile was held back
// until then. It answers again at the latest when this goes.
class StoppedDisk {
public:
    explicit StoppedDisk(FuseDiskFolder& folder, std::function<bool()> when = {},
                         std::chrono::seconds most = std::chrono::seconds(60))
        : m_folder(folder) {
        m_folder.StopAnswering();
        m_answerer = std::thread(
            [this, when = std::move(when), most, stopped = std::chrono::steady_clock::now()] {
                while (!m_let && !(when && when())) {
                    if (std::chrono::steady_clock::now() >= stopped + most) {
                        m_timedOut = true;
                        break;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                m_answered = true;
                m_folder.AnswerAgain();
            });
    }
    ~StoppedDisk() { Answer(); }
    StoppedDisk(const StoppedDisk&) = delete;
    StoppedDisk& operator=(const StoppedDisk&) = delete;

    // Lets the disk answer and returns once it does.
    void Answer() {
        m_let = true;
        if (m_answerer.joinable()) {
            m_answerer.join();
        }
    }
    // Whether it answers again.
    bool Answered() const { return m_answered; }
    // Whether it answered only because `most` had passed.
    bool TimedOut() const { return m_timedOut; }

private:
    FuseDiskFolder& m_folder;
    std::atomic<bool> m_let{false};
    std::atomic<bool> m_answered{false};
    std::atomic<bool> m_timedOut{false};
    std::thread m_answerer;
};

// A folder on a file system that makes no nameless files, as a FAT stick or a network mount:
// the FUSE disk, which has none.
class FolderWithoutNamelessFiles : public FuseDiskFolder {
public:
    using FuseDiskFolder::FuseDiskFolder;

    // Skips the test where it runs in no mount namespace of its own, or where FUSE makes nameless
    // files after all (the test then meets no fallback).
    void Mount() {
        FuseDiskFolder::Mount();
        if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped()) {
            return;
        }
        const platform::CreatedFile nameless = platform::CreateAnonymousFile(
            Path(), [](int) { return "probe"; }, 1);
        if (nameless.status) {
            ::close(nameless.fd);
            ::close(nameless.folder);
            GTEST_SKIP() << "FUSE makes nameless files on this system: the test meets no fallback";
        }
        ASSERT_EQ(nameless.status.code, EOPNOTSUPP) << nameless.Failure();
    }
};

// Runs the disabled test `test` of this test program (a FuseDiskFolder in it) in a mount
// namespace of its own and takes over its outcome: skipped where the machine cannot mount one (no
// superuser, no FUSE, no namespace).
inline void RunOnFuseDisk(const char* test) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only the superuser can mount a file system";
    }
    if (Installed("fuse2fs").empty() || Installed("mkfs.ext2").empty() ||
        ::access("/dev/fuse", R_OK | W_OK) != 0) {
        GTEST_SKIP() << "needs fuse2fs, mkfs.ext2 and /dev/fuse (scripts/bootstrap installs them)";
    }
    RunInOwnMountNamespace(test);
}

}  // namespace test_support
