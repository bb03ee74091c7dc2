#pragma once

// A program run by a test as a process of its own, its input and output piped to the test.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace test_support {

class ChildProcess {
public:
    ChildProcess(std::string program, std::vector<std::string> arguments) {
        int input[2];
        int output[2];
        EXPECT_EQ(::pipe2(input, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(output, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        ::posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        std::vector<char*> argv{program.data()};
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        EXPECT_EQ(::posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ),
                  0);
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        m_to = ::fdopen(input[1], "w");
        m_from = ::fdopen(output[0], "r");
    }
    // Kills it when it still runs.
    ~ChildProcess() {
        Kill();
        std::fclose(m_from);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void WriteLine(const std::string& line) {
        std::fputs((line + "\n").c_str(), m_to);
        std::fflush(m_to);
    }
    // The next line of its output, without its end; what there is when the output ends.
    std::string ReadLine() {
        std::string line;
        for (int c; (c = std::fgetc(m_from)) != EOF && c != '\n';) {
            line += static_cast<char>(c);
        }
        return line;
    }

    pid_t Pid() const { return m_pid; }

    // Ends its input and waits until it ends; its wait status.
    int Finish() { return Wait(false); }
    // Ends it at once, wherever it is; its wait status.
    int Kill() { return Wait(true); }

private:
    int Wait(bool kill) {
        // Killed before its input ends: a program that finishes its work at the end of its input
        // must not get the chance to, as a crash would not give it.
        if (kill && m_pid > 0) {
            ::kill(m_pid, SIGKILL);
        }
        if (m_to) {
            std::fclose(m_to);
            m_to = nullptr;
        }
        if (m_pid > 0) {
            EXPECT_EQ(::waitpid(m_pid, &m_status, 0), m_pid);
            m_pid = -1;
        }
        return m_status;
    }

    pid_t m_pid = -1;
    int m_status = -1;
    std::FILE* m_to = nullptr;
    std::FILE* m_from = nullptr;
};

// In a child forked by a test: becomes this test program again, named `name`, running the one test
// `test` (a disabled one too) and `more`, one more argument or none. The parent's shard of the
// tests is not passed on, so the test runs in whichever shard of them its parent ran.
[[noreturn]] inline void ExecOwnTest(const char* name, const char* test,
                                     const char* more = nullptr) {
    ::unsetenv("GTEST_TOTAL_SHARDS");
    ::unsetenv("GTEST_SHARD_INDEX");
    ::execl("/proc/self/exe", name, "--gtest_also_run_disabled_tests", test, more, nullptr);
    ::_exit(127);
}

}  // namespace test_support
