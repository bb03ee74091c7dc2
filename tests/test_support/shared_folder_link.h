#pragma once

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>

namespace test_support {

// The user other than the one running the tests (root: only root can give a file away).
inline constexpr uid_t kOtherUser = 65534;

// Opens `shared` to every user (sticky, as /tmp) and puts in it a link `name` to the folder
// `target`, both made `owner`'s: with another user as the owner, the link that user planted on
// a path the program uses. Empty when the link cannot be made.
inline std::filesystem::path LinkInASharedFolder(const std::filesystem::path& shared,
                                                 const char* name,
                                                 const std::filesystem::path& target, uid_t owner) {
    const std::filesystem::path link = shared / name;
    std::error_code failed;
    std::filesystem::create_directory_symlink(target, link, failed);
    if (failed || ::chmod(shared.c_str(), 01777) != 0 ||
        ::chown(target.c_str(), owner, owner) != 0 || ::lchown(link.c_str(), owner, owner) != 0) {
        return {};
    }
    return link;
}

// Becomes the other user, with his group only (a child process's last step as root).
inline bool BecomeOtherUser() {
    return ::setgroups(0, nullptr) == 0 && ::setresgid(kOtherUser, kOtherUser, kOtherUser) == 0 &&
           ::setresuid(kOtherUser, kOtherUser, kOtherUser) == 0;
}

// The children InChild started that End has not ended yet.
inline std::vector<pid_t>& ChildrenLeft() {
    static std::vector<pid_t> children;
    return children;
}

// Runs `hold` in a child process until the test ends it (End, or EndChildrenLeft on the way out
// of a test that failed first); returns the child once `hold` began (wrote a byte to `ready`). A
// child dies with the test program, so none is left holding a lock or the test's output.
inline pid_t InChild(const std::function<void(int ready)>& hold) {
    int pipe[2];
    EXPECT_EQ(::pipe(pipe), 0);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) {
            ::_exit(1);
        }
        ::close(pipe[0]);
        hold(pipe[1]);
        ::_exit(0);
    }
    ::close(pipe[1]);
    if (child > 0) {
        ChildrenLeft().push_back(child);
    }
    char byte = 0;
    EXPECT_EQ(::read(pipe[0], &byte, 1), 1);
    ::close(pipe[0]);
    return child;
}

// The other user, in a child process, puts his link `his` to `target` beside `name` and swaps
// the two names in a loop until the test ends him (End).
inline pid_t SwapForHisLinkInALoop(const std::filesystem::path& name,
                                   const std::filesystem::path& his,
                                   const std::filesystem::path& target) {
    return InChild([&](int ready) {
        if (!BecomeOtherUser() || ::symlink(target.c_str(), his.c_str()) != 0) {
            return;
        }
        static_cast<void>(::write(ready, "x", 1));
        for (;;) {
            ::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, his.c_str(), RENAME_EXCHANGE);
        }
    });
}

// The other user, in a child process, plants his link to `target` at each of `names` that is
// free, then takes his links away again, in a loop until the test ends him (End): a name the
// program found free may be his by the time it takes it. He never touches what is not his.
inline pid_t PlantHisLinksInALoop(const std::vector<std::filesystem::path>& names,
                                  const std::filesystem::path& target) {
    return InChild([&](int ready) {
        if (!BecomeOtherUser()) {
            return;
        }
        static_cast<void>(::write(ready, "x", 1));
        std::vector<bool> planted(names.size());
        for (;;) {
            for (std::size_t i = 0; i < names.size(); ++i) {
                planted[i] = ::symlink(target.c_str(), names[i].c_str()) == 0;
            }
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (planted[i]) {
                    ::unlink(names[i].c_str());
                }
            }
        }
    });
}

inline void End(pid_t child) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    std::erase(ChildrenLeft(), child);
}

// Ends every child InChild started that is still there: for a fixture's tear-down, so a test that
// failed before it ended its children leaves none behind.
inline void EndChildrenLeft() {
    while (!ChildrenLeft().empty()) {
        End(ChildrenLeft().back());
    }
}

}  // namespace test_support
