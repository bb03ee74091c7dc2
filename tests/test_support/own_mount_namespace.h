#pragma once

// Tests that mount a file system do it in a mount namespace of their own, so that nothing they
// mount outlives them or is seen by anything else on the machine.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "test_support/child_process.h"
#include "test_support/env_override.h"
#include "test_support/temp_folder.h"

namespace test_support {

// Set in the environment of a test run in a mount namespace of its own.
inline constexpr const char* kOwnMountNamespace = "TORVEL_TEST_OWN_MOUNT_NAMESPACE";

// The program this test runs, found where the system keeps its programs; empty when it is not
// installed.
inline std::filesystem::path Installed(const char* name) {
    for (const char* folder : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
        const std::filesystem::path program = std::filesystem::path(folder) / name;
        if (::access(program.c_str(), X_OK) == 0) {
            return program;
        }
    }
    return {};
}

// Whether this test runs in a mount namespace of its own (RunInOwnMountNamespace).
inline bool InOwnMountNamespace() {
    return std::getenv(kOwnMountNamespace) != nullptr;
}

// Runs `test` of this test program (a disabled one, by its full name) again in a process of its
// own, in a mount namespace of its own: the calling test fails or is skipped as that one does, and
// is skipped where the machine makes no such namespace.
inline void RunInOwnMountNamespace(const std::string& test) {
    TempFolder report;
    const std::string xml = (report.Path() / "report.xml").string();
    const EnvOverride own(kOwnMountNamespace, "1");
    const std::string filter = "--gtest_filter=" + test;
    const std::string output = "--gtest_output=xml:" + xml;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            ::_exit(126);
        }
        ExecOwnTest("own-mounts", filter.c_str(), output.c_str());
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 126) {
        GTEST_SKIP() << "this machine makes no mount namespace for the test";
    }
    std::ifstream in(xml, std::ios::binary);
    const std::string result{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << result;
    ASSERT_NE(result.find(test.substr(test.find('.') + 1)), std::string::npos) << result;
    if (result.find("<skipped") != std::string::npos) {
        GTEST_SKIP() << result;
    }
}

}  // namespace test_support
