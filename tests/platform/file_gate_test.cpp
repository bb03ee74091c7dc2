#include "platform/file_gate.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "platform/profile.h"
#include "test_support/bytes.h"
#include "test_support/shared_folder_link.h"
#include "test_support/temp_folder.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

using test_support::End;
using test_support::InChild;
using test_support::kOtherUser;
using test_support::PlantHisLinksInALoop;
using test_support::SwapForHisLinkInALoop;

using test_support::ReadAll;

std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// The locks of a test kept in a home of its own, where the test can look at them, while it runs.
struct OwnLockHome {
    OwnLockHome() { SetLockHome(LockHome::At(home.Path())); }
    ~OwnLockHome() { SetLockHome(LockHome::At(TORVEL_LOCK_HOME)); }
    OwnLockHome(const OwnLockHome&) = delete;
    OwnLockHome& operator=(const OwnLockHome&) = delete;

    test_support::TempFolder home;
    fs::path locks = LockFolderOf(LockHome::At(home.Path()));
};

// How many places in line there are in the locks' folder `locks`.
long PlacesIn(const fs::path& locks) {
    const std::set<std::string> names = Names(locks);
    return std::count_if(names.begin(), names.end(),
                         [](const std::string& name) { return name.ends_with(".wait"); });
}

bool Root() {
    return ::geteuid() == 0;
}

class FileGate : public ::testing::Test {
protected:
    void TearDown() override { test_support::EndChildrenLeft(); }

    test_support::TempFolder program;
    test_support::TempFolder elsewhere;
    fs::path settings = program.Path() / "Setting.ini";
};

// A save replaces the file the name stands for and nothing else: the permissions the user gave
// it stay, and a link stays a link whose target gets the new content, in the target's folder.
TEST_F(FileGate, ASaveKeepsTheModeAndWritesThroughALink) {
    const fs::path target = elsewhere.Path() / "settings.ini";
    const struct {
        const char* name;
        fs::path link;  // empty: Setting.ini is the file itself
        bool targetExists;
    } cases[] = {
        {"the file itself", "", true},
        {"an absolute link", target, true},
        {"a relative link", fs::path("..") / elsewhere.Path().filename() / "settings.ini", true},
        {"a dangling link", target, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(settings);
        fs::remove(target);
        const fs::path file = c.link.empty() ? settings : target;
        if (!c.link.empty()) {
            fs::create_symlink(c.link, settings);
        }
        if (c.targetExists) {
            std::ofstream(file) << "[Quarnel]\nServerPort=80\n";
            fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
        }
        ASSERT_TRUE(WriteProfileString(settings, "Quarnel", "Server Name", "10.0.0.5"));
        EXPECT_EQ(fs::is_symlink(settings), !c.link.empty());
        EXPECT_EQ(ReadProfileString(file, "Quarnel", "Server Name", ""), "10.0.0.5");
        if (c.targetExists) {
            EXPECT_EQ(ReadProfileInt(file, "Quarnel", "ServerPort", 0), 80);
            EXPECT_EQ(fs::status(file).permissions(),
                      fs::perms::owner_read | fs::perms::owner_write);
        }
        EXPECT_EQ(Names(program.Path()), std::set<std::string>{"Setting.ini"});
        EXPECT_EQ(Names(elsewhere.Path()),
                  c.link.empty() ? std::set<std::string>{} : std::set<std::string>{"settings.ini"});
    }
}

// Links are followed by one rule, for reads and writes alike: where others can write to the
// folder, only a link of the user or of the folder's owner; where only the folder's owner can, any.
TEST_F(FileGate, ALinkIsFollowedUnlessAnotherUserPlantedItInAFolderOthersCanWrite) {
    if (!Root()) {
        GTEST_SKIP() << "only the superuser can give a link to another user";
    }
    const fs::path precious = elsewhere.Path() / "precious";
    const struct {
        const char* name;
        mode_t folderMode;
        uid_t folderOwner;
        uid_t linkOwner;
        bool followed;
    } cases[] = {
        {"the user's own link in the user's folder", 0755, 0, 0, true},
        {"another's link in a folder only the user writes", 0755, 0, kOtherUser, true},
        {"the user's own link in a group-writable folder", 0775, 0, 0, true},
        {"another's link in a group-writable folder", 0775, 0, kOtherUser, false},
        {"another's link in a world-writable folder", 0777, 0, kOtherUser, false},
        {"another's link in a sticky shared folder", 01777, 0, kOtherUser, false},
        {"the folder owner's link in his sticky shared folder", 01777, kOtherUser, kOtherUser,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(settings);
        std::ofstream(precious) << "[Quarnel]\nServerPort=81\n";
        ASSERT_EQ(::chmod(program.Path().c_str(), c.folderMode), 0);
        ASSERT_EQ(::chown(program.Path().c_str(), c.folderOwner, 0), 0);
        fs::create_symlink(precious, settings);
        ASSERT_EQ(::lchown(settings.c_str(), c.linkOwner, 0), 0);

        EXPECT_EQ(ReadProfileInt(settings, "Quarnel", "ServerPort", 80), c.followed ? 81 : 80);
        const FileStatus written = WriteProfileString(settings, "Quarnel", "ServerPort", "82");
        EXPECT_EQ(written.error, c.followed ? FileError::None : FileError::UntrustedLink);
        EXPECT_EQ(ReadProfileInt(precious, "Quarnel", "ServerPort", 0), c.followed ? 82 : 81);
        EXPECT_TRUE(fs::is_symlink(settings));
    }
    ::chown(program.Path().c_str(), 0, 0);
}

TEST_F(FileGate, ALinkLoopIsNeitherFollowedNorReplaced) {
    fs::create_symlink("other.ini", settings);
    fs::create_symlink("Setting.ini", program.Path() / "other.ini");
    EXPECT_EQ(WriteProfileString(settings, "Quarnel", "ServerPort", "80").error,
              FileError::LinkLoop);
    EXPECT_TRUE(fs::is_symlink(settings));
    EXPECT_EQ(Names(program.Path()), (std::set<std::string>{"Setting.ini", "other.ini"}));
}

// Whatever stands at a name that is not a regular file is refused at once, for reads and writes,
// and left as it is: a FIFO is never waited on, a device never read without end.
TEST_F(FileGate, OnlyRegularFilesAreOpenedAndNothingElseIsWaitedOnOrReplaced) {
    const struct {
        const char* name;
        std::function<void()> plant;
        fs::file_type type;
    } cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(settings.c_str(), 0644), 0); }, fs::file_type::fifo},
        {"a link to an endless device", [&] { fs::create_symlink("/dev/zero", settings); },
         fs::file_type::character},
        {"a folder", [&] { fs::create_directory(settings); }, fs::file_type::directory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(settings);
        c.plant();
        const FileSnapshot read = ReadFile(settings, kProfileFileMax);
        EXPECT_EQ(read.state, FileSnapshot::State::Unreadable);
        EXPECT_EQ(read.status.error, FileError::NotRegular);
        EXPECT_EQ(OpenFileForReading(settings).fd, -1);
        EXPECT_EQ(ReadProfileString(settings, "Quarnel", "Server Name", "none"), "none");
        EXPECT_EQ(WriteProfileString(settings, "Quarnel", "ServerPort", "80").error,
                  FileError::NotRegular);
        EXPECT_EQ(WriteFileAtomically(settings, "x").error, FileError::NotRegular);
        EXPECT_EQ(fs::status(settings).type(), c.type);
        EXPECT_EQ(Names(program.Path()), std::set<std::string>{"Setting.ini"});
    }
}

// A file larger than its bound is not read whole, however large it claims to be; up to the bound
// it is read as it is.
TEST_F(FileGate, AReadStopsAtItsBound) {
    constexpr std::size_t kLimit = 4096;
    const struct {
        off_t size;
        FileSnapshot::State state;
    } cases[] = {
        {0, FileSnapshot::State::Read},
        {kLimit, FileSnapshot::State::Read},
        {kLimit + 1, FileSnapshot::State::TooLarge},
        {off_t{2} << 30, FileSnapshot::State::TooLarge},  // sparse: 2 GB
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        { std::ofstream(settings, std::ios::trunc); }
        ASSERT_EQ(::truncate(settings.c_str(), c.size), 0);
        const FileSnapshot read = ReadFile(settings, kLimit);
        EXPECT_EQ(read.state, c.state);
        EXPECT_EQ(read.bytes.size(),
                  std::min<std::size_t>(static_cast<std::size_t>(c.size), kLimit));
    }
}

// A settings file larger than the program ever writes reads as no file, and the next save keeps
// it aside and starts a new one.
TEST_F(FileGate, AnOverLargeSettingsFileIsKeptAsideAtTheNextSave) {
    { std::ofstream(settings) << "[Quarnel]\nServerPort=81\n"; }
    ASSERT_EQ(::truncate(settings.c_str(), off_t{100} << 20), 0);
    EXPECT_EQ(ReadProfileInt(settings, "Quarnel", "ServerPort", 80), 80);
    ASSERT_TRUE(WriteProfileString(settings, "Quarnel", "ServerPort", "82"));
    EXPECT_EQ(ReadProfileInt(settings, "Quarnel", "ServerPort", 80), 82);
    EXPECT_EQ(fs::file_size(program.Path() / "Setting.ini.damaged"), std::uintmax_t{100} << 20);
}

TEST_F(FileGate, AFileTheUserMadeReadOnlyIsNotReplaced) {
    std::ofstream(settings) << "[Quarnel]\nServerPort=81\n";
    fs::permissions(settings, fs::perms::owner_read | fs::perms::group_read);
    EXPECT_EQ(WriteProfileString(settings, "Quarnel", "ServerPort", "82").error,
              FileError::ReadOnly);
    EXPECT_EQ(ReadProfileInt(settings, "Quarnel", "ServerPort", 0), 81);
    EXPECT_EQ(Names(program.Path()), std::set<std::string>{"Setting.ini"});
}

// A copy of the program stopped in the middle of an update of `file`, holding its lock.
pid_t StoppedCopyHoldingTheLockOf(const fs::path& file) {
    return InChild([&](int ready) {
        UpdateFileAtomically(file, kProfileFileMax, [&](const FileSnapshot&) {
            static_cast<void>(::write(ready, "x", 1));
            ::pause();
            return std::optional<std::string>();
        });
    });
}

void Age(const fs::path& file) {
    const timespec twoHoursAgo[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), twoHoursAgo, AT_SYMLINK_NOFOLLOW), 0) << file;
}

// Temporary names cannot be guessed: names planted in advance never stop a save.
TEST_F(FileGate, PlantedTemporaryNamesStopNoSave) {
    for (int n = 0; n < 3000; ++n) {
        std::ofstream(program.Path() / ("Setting.ini." + std::to_string(::getpid()) + "." +
                                        std::to_string(n) + ".tmp"));
    }
    for (int save = 0; save < 20; ++save) {
        ASSERT_TRUE(WriteProfileString(settings, "Quarnel", "ServerPort", std::to_string(save)));
    }
    EXPECT_EQ(Names(program.Path()).size(), 3001u);
}

// Only what a dead copy of the program left is swept: a temporary of the name being written, the
// user's, untouched for longer than any save takes; beside the name and beside a link's target.
// A fresh one may be a live writer's; anything else is someone's file.
TEST_F(FileGate, OnlyTemporariesADeadCopyLeftAreSwept) {
    test_support::TempFolder name;
    test_support::TempFolder target;
    const std::string stale = "Setting.ini.0123456789abcdef.tmp";
    std::set<std::string> kept = {
        "Setting.ini.0123456789abcdeg.tmp", "Setting.ini.0123456789abcdef.tmp.keep",
        "Setting.ini.0123456789abcde.tmp",  "Setting.ini.damaged",
        "notes.fedcba9876543210.tmp",       "IPRecord.dat.fedcba9876543210.tmp",
        "Setting.ini.fedcba9876543210.part"};
    const std::string fresh = "Setting.ini.1111111111111111.tmp";
    const std::string others = "Setting.ini.2222222222222222.tmp";
    for (const auto& folder : {name.Path(), target.Path()}) {
        for (const std::string& file : kept) {
            std::ofstream(folder / file) << "x";
            Age(folder / file);
        }
        std::ofstream(folder / stale) << "x";
        Age(folder / stale);
        std::ofstream(folder / fresh) << "x";
        if (Root()) {
            std::ofstream(folder / others) << "x";
            Age(folder / others);
            ASSERT_EQ(::chown((folder / others).c_str(), kOtherUser, 0), 0);
        }
    }
    fs::create_symlink(target.Path() / "Setting.ini", name.Path() / "Setting.ini");
    ASSERT_TRUE(WriteProfileString(name.Path() / "Setting.ini", "Quarnel", "ServerPort", "80"));
    kept.insert(fresh);
    if (Root()) {
        kept.insert(others);
    }
    kept.insert("Setting.ini");
    EXPECT_EQ(Names(name.Path()), kept);
    EXPECT_EQ(Names(target.Path()), kept);
}

// A copy of the program that takes its locks elsewhere (an older one, say) writes a file for
// longer than the sweep's age: its temporary stays, and its save goes through.
TEST_F(FileGate, ALiveTemporaryOfAnotherCopyIsKept) {
    test_support::TempFolder runtime;
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    const pid_t other = InChild([&](int ready) {
        SetLockHome(LockHome::At(runtime.Path()));
        NewFile file(settings);
        char byte = 0;
        if (file.Status() && WriteAll(file.Fd(), "[Quarnel]\nServerPort=90\n") &&
            ::write(ready, "x", 1) == 1 && ::read(go[0], &byte, 1) == 1 && file.Place()) {
            ::_exit(0);
        }
        ::_exit(1);
    });
    std::set<std::string> temporaries;
    for (const std::string& entry : Names(program.Path())) {
        temporaries.insert(entry);
        Age(program.Path() / entry);
    }
    ASSERT_EQ(temporaries.size(), 1u);
    for (int save = 0; save < 3; ++save) {
        ASSERT_TRUE(WriteProfileString(settings, "Quarnel", "ServerPort", std::to_string(save)));
    }
    temporaries.insert("Setting.ini");
    EXPECT_EQ(Names(program.Path()), temporaries);
    ASSERT_EQ(::write(go[1], "x", 1), 1);
    int status = -1;
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadProfileInt(settings, "Quarnel", "ServerPort", 0), 90);
    ::close(go[0]);
    ::close(go[1]);
}

// Another user swaps the user's own link for his, to the user's private file, in a loop, in a
// folder he may write to: no save and no read ever goes through his link.
TEST_F(FileGate, ALinkSwappedInALoopIsNeverFollowed) {
    if (!Root()) {
        GTEST_SKIP() << "only the superuser can run a second user";
    }
    const fs::path secret = elsewhere.Path() / "secret.ini";
    std::ofstream(secret) << "[Quarnel]\nServerPort=81\n";
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    ASSERT_EQ(::chmod(program.Path().c_str(), 0770), 0);
    ASSERT_EQ(::chown(program.Path().c_str(), 0, kOtherUser), 0);
    std::ofstream(program.Path() / "legit.ini") << "[Quarnel]\nServerPort=80\n";
    fs::create_symlink("legit.ini", settings);
    const fs::path his = program.Path() / "his.ini";
    const pid_t swapper = SwapForHisLinkInALoop(settings, his, secret);
    constexpr int kRounds = 10000;
    int saved = 0, savesRefused = 0, read = 0, readsRefused = 0, followed = 0;
    for (int round = 0; round < kRounds; ++round) {
        const FileStatus written = WriteFileAtomically(settings, "[Quarnel]\nServerPort=82\n");
        (written ? saved : savesRefused)++;
        EXPECT_TRUE(written || written.error == FileError::UntrustedLink) << written.Describe();
        const FileSnapshot snapshot = ReadFile(settings, kProfileFileMax);
        (snapshot.state == FileSnapshot::State::Read ? read : readsRefused)++;
        followed += snapshot.bytes.find("81") != std::string::npos ? 1 : 0;
    }
    End(swapper);
    std::printf(
        "%d saves (%d refused), %d reads (%d refused) while the link was swapped; "
        "%d reads followed the other user's link\n",
        saved + savesRefused, savesRefused, read + readsRefused, readsRefused, followed);
    EXPECT_EQ(followed, 0);
    EXPECT_GT(savesRefused, 0);
    EXPECT_EQ(ReadAll(secret), "[Quarnel]\nServerPort=81\n");
    EXPECT_EQ(Names(elsewhere.Path()), std::set<std::string>{"secret.ini"});
    EXPECT_EQ(ReadAll(program.Path() / "legit.ini"), "[Quarnel]\nServerPort=82\n");
    EXPECT_EQ(Names(program.Path()),
              (std::set<std::string>{"Setting.ini", "his.ini", "legit.ini"}));
}

// Another user swaps a folder on the path, in a group-writable folder, for his link to the user's
// private folder, in a loop: no save and no read ever goes through his folder link.
TEST_F(FileGate, AFolderSwappedInALoopForALinkIsNeverFollowed) {
    if (!Root()) {
        GTEST_SKIP() << "only the superuser can run a second user";
    }
    ASSERT_EQ(::chmod(elsewhere.Path().c_str(), 0700), 0);
    const fs::path secret = elsewhere.Path() / "conf.ini";
    std::ofstream(secret) << "[Quarnel]\nServerPort=81\n";
    ASSERT_EQ(::chmod(program.Path().c_str(), 0770), 0);
    ASSERT_EQ(::chown(program.Path().c_str(), 0, kOtherUser), 0);
    const fs::path sub = program.Path() / "sub";
    fs::create_directory(sub);
    std::ofstream(sub / "conf.ini") << "[Quarnel]\nServerPort=80\n";
    const fs::path his = program.Path() / "his";
    const pid_t swapper = SwapForHisLinkInALoop(sub, his, elsewhere.Path());
    constexpr int kRounds = 5000;
    int savesRefused = 0, readsRefused = 0, followed = 0;
    for (int round = 0; round < kRounds; ++round) {
        const FileStatus written =
            WriteFileAtomically(sub / "conf.ini", "[Quarnel]\nServerPort=82\n");
        savesRefused += written ? 0 : 1;
        EXPECT_TRUE(written || written.error == FileError::UntrustedLink) << written.Describe();
        const FileSnapshot snapshot = ReadFile(sub / "conf.ini", kProfileFileMax);
        readsRefused += snapshot.state == FileSnapshot::State::Read ? 0 : 1;
        followed += snapshot.bytes.find("81") != std::string::npos ? 1 : 0;
    }
    End(swapper);
    std::printf(
        "%d saves (%d refused), %d reads (%d refused) while the folder was swapped; "
        "%d reads followed the other user's folder link\n",
        kRounds, savesRefused, kRounds, readsRefused, followed);
    EXPECT_EQ(followed, 0);
    EXPECT_GT(savesRefused, 0);
    EXPECT_EQ(ReadAll(secret), "[Quarnel]\nServerPort=81\n");
    EXPECT_EQ(Names(elsewhere.Path()), std::set<std::string>{"conf.ini"});
}

// Every link on a path is judged by the one rule, folder links too, whichever way the path is
// spelled; what passes reaches the file its links name.
TEST_F(FileGate, EveryLinkOnAPathIsJudgedByTheOneRule) {
    if (!Root()) {
        GTEST_SKIP() << "only the superuser can give a link to another user";
    }
    const fs::path base = program.Path();
    for (const char* folder : {"private", "mine", "gw", "st", "his"}) {
        fs::create_directory(base / folder);
    }
    ASSERT_EQ(::chmod((base / "private").c_str(), 0700), 0);
    ASSERT_EQ(::chmod((base / "gw").c_str(), 0770), 0);
    ASSERT_EQ(::chown((base / "gw").c_str(), 0, kOtherUser), 0);
    ASSERT_EQ(::chmod((base / "st").c_str(), 01777), 0);
    ASSERT_EQ(::chown((base / "his").c_str(), kOtherUser, kOtherUser), 0);
    std::ofstream(base / "private" / "conf.ini") << "private";
    const auto link = [&](const fs::path& to, const fs::path& at, uid_t owner) {
        fs::create_symlink(to, base / at);
        ASSERT_EQ(::lchown((base / at).c_str(), owner, owner), 0);
    };
    link("conf.ini", "mine/own.ini", 0);
    link("conf.ini", "mine/his.ini", kOtherUser);
    link("../mine", "gw/mine", 0);
    link(base / "mine", "gw/absolute", 0);
    link("../mine", "his/mine", kOtherUser);
    link("../private", "gw/private", kOtherUser);
    link(base / "private", "st/private", kOtherUser);
    link("../gw/private", "mine/gw", 0);
    link("../his/mine/conf.ini", "mine/through-his.ini", 0);

    const fs::path mine = base / "mine" / "conf.ini";
    const struct {
        const char* name;
        fs::path path;
        bool passes;
    } cases[] = {
        {"the file by an absolute path", mine, true},
        {"the file by a relative path", "mine/conf.ini", true},
        {"the user's own link to a file", "mine/own.ini", true},
        {"another's link in the user's private folder", "mine/his.ini", true},
        {"the user's own folder link in a group-writable folder", "gw/mine/conf.ini", true},
        {"the user's own absolute folder link there", "gw/absolute/conf.ini", true},
        {"another's folder link in his own folder", "mine/through-his.ini", true},
        {"\"..\" back out of a folder", "mine/../mine/conf.ini", true},
        {"\"..\" after a folder link", "gw/mine/../mine/conf.ini", true},
        {"another's folder link in a group-writable folder", "gw/private/conf.ini", false},
        {"the same reached through the user's own link", "mine/gw/conf.ini", false},
        {"another's folder link in a sticky folder", "st/private/conf.ini", false},
        {"another's folder link left again by \"..\"", "gw/private/../mine/conf.ini", false},
    };
    const fs::path before = fs::current_path();
    fs::current_path(base);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string content = std::string("written by ") + c.name;
        const FileStatus written = WriteFileAtomically(c.path, content);
        const FileSnapshot snapshot = ReadFile(c.path, 1024);
        if (c.passes) {
            EXPECT_TRUE(written) << written.Describe();
            EXPECT_EQ(ReadAll(mine), content);
            EXPECT_EQ(snapshot.bytes, content);
        } else {
            EXPECT_EQ(written.error, FileError::UntrustedLink);
            EXPECT_EQ(snapshot.status.error, FileError::UntrustedLink);
        }
        EXPECT_EQ(ReadAll(base / "private" / "conf.ini"), "private");
        EXPECT_EQ(Names(base / "private"), std::set<std::string>{"conf.ini"});
    }
    fs::current_path(before);
}

// Where another user took a folder on the way to the locks (the lock folder itself, a link in
// its place, the cache folder) or may write to the home, no save waits on him: the save goes on
// unlocked, that is reported once a run, and nothing is written in his folder.
TEST_F(FileGate, ALockFolderAnotherUserTookStopsNoSave) {
    if (!Root()) {
        GTEST_SKIP() << "only the superuser can give a folder to another user";
    }
    std::vector<std::string> lines;
    SetFileGateReporter([&](const std::string& line, bool) { lines.push_back(line); });
    const fs::path his = elsewhere.Path() / "his";
    fs::create_directory(his);
    ASSERT_EQ(::chmod(his.c_str(), 0700), 0);
    ASSERT_EQ(::chown(his.c_str(), kOtherUser, kOtherUser), 0);
    const struct {
        const char* name;
        std::function<void(const fs::path& home)> take;
    } cases[] = {
        {"his lock folder",
         [&](const fs::path& home) {
             fs::create_directories(home / ".cache" / "torvel-locks");
             ::chown((home / ".cache" / "torvel-locks").c_str(), kOtherUser, kOtherUser);
         }},
        {"his link as the lock folder",
         [&](const fs::path& home) {
             fs::create_directory(home / ".cache");
             fs::create_directory_symlink(his, home / ".cache" / "torvel-locks");
         }},
        {"his cache folder",
         [&](const fs::path& home) {
             fs::create_directory(home / ".cache");
             ::chown((home / ".cache").c_str(), kOtherUser, kOtherUser);
         }},
        {"a home others may write to", [&](const fs::path& home) { ::chmod(home.c_str(), 01777); }},
    };
    int value = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempFolder home;
        c.take(home.Path());
        SetLockHome(LockHome::At(home.Path()));
        EXPECT_TRUE(WriteProfileString(settings, "Quarnel", "ServerPort", std::to_string(++value)));
        EXPECT_EQ(ReadProfileInt(settings, "Quarnel", "ServerPort", 0), value);
    }
    SetLockHome(LockHome::At(TORVEL_LOCK_HOME));
    SetFileGateReporter(nullptr);
    // Once a run: an earlier run of this test in the same program has said it already.
    ASSERT_LE(lines.size(), 1u);
    for (const std::string& line : lines) {
        EXPECT_NE(line.find("file locks"), std::string::npos) << line;
    }
    EXPECT_TRUE(fs::is_empty(his));
}

// The locks' folder in each home layout: the home's cache, a private cache the user linked to, a
// home or cache its private group may write to; else the runtime folder; never a folder another
// user (or a group that is not the user's alone) may write to or made.
TEST_F(FileGate, TheLockFolderIsPrivateInEveryHomeLayout) {
    const auto own = [](const fs::path& path, mode_t mode, uid_t uid = ::geteuid(),
                        gid_t gid = ::getegid()) {
        ASSERT_EQ(::lchown(path.c_str(), uid, gid), 0);
        if (!fs::is_symlink(path)) {
            ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        }
    };
    const auto cacheLink = [&](const fs::path& home, const fs::path& elsewhere, mode_t mode) {
        own(elsewhere, mode);
        fs::create_directory_symlink(elsewhere, home / ".cache");
    };
    const auto cache = [&](const fs::path& home, mode_t mode) {
        fs::create_directory(home / ".cache");
        own(home / ".cache", mode);
    };
    // An access ACL as the file system keeps it: the owner rwx, one named entry, the owning
    // group r-x, the mask and others r-x.
    const auto acl = [](const fs::path& folder, std::uint16_t tag, std::uint16_t perm,
                        std::uint16_t mask) {
        std::string bytes("\x02\0\0\0", 4);
        const auto entry = [&](std::uint16_t t, std::uint16_t p, std::uint32_t id) {
            const unsigned char e[8] = {
                static_cast<unsigned char>(t),        static_cast<unsigned char>(t >> 8),
                static_cast<unsigned char>(p),        static_cast<unsigned char>(p >> 8),
                static_cast<unsigned char>(id),       static_cast<unsigned char>(id >> 8),
                static_cast<unsigned char>(id >> 16), static_cast<unsigned char>(id >> 24)};
            bytes.append(reinterpret_cast<const char*>(e), sizeof e);
        };
        constexpr std::uint32_t kNoId = 0xFFFFFFFF;
        // Any id will do for another user or group, but not the test's own.
        const std::uint32_t own = tag == 0x02 ? ::geteuid() : ::getegid();
        const std::uint32_t other = own == kOtherUser ? kOtherUser - 1 : kOtherUser;
        entry(0x01, 7, kNoId);
        if (tag == 0x02) {
            entry(tag, perm, other);
        }
        entry(0x04, 5, kNoId);
        if (tag == 0x08) {
            entry(tag, perm, other);
        }
        entry(0x10, mask, kNoId);
        entry(0x20, 5, kNoId);
        ASSERT_EQ(
            ::setxattr(folder.c_str(), "system.posix_acl_access", bytes.data(), bytes.size(), 0), 0)
            << std::strerror(errno);
    };
    using Make = std::function<void(const fs::path& home, const fs::path& elsewhere,
                                    const fs::path& runtime)>;
    const auto nothing = [](const fs::path&, const fs::path&, const fs::path&) {};
    const struct {
        const char* name;
        Make make;
        bool privateGroup;
        const char* locks;  // from the test's folder; none when empty
        bool onlyRoot = false;
    } cases[] = {
        {"a plain home", nothing, false, "home/.cache/torvel-locks"},
        {"a cache linked to a private folder",
         [&](const fs::path& home, const fs::path& elsewhere, const fs::path&) {
             cacheLink(home, elsewhere, 0700);
         },
         false, "elsewhere/torvel-locks"},
        {"a cache linked to a folder others may write to",
         [&](const fs::path& home, const fs::path& elsewhere, const fs::path&) {
             cacheLink(home, elsewhere, 0777);
         },
         false, "runtime/torvel-locks"},
        {"a cache link another user made",
         [&](const fs::path& home, const fs::path& elsewhere, const fs::path&) {
             cacheLink(home, elsewhere, 0700);
             own(home / ".cache", 0, kOtherUser, kOtherUser);
         },
         false, "runtime/torvel-locks", true},
        {"a cache of the private group",
         [&](const fs::path& home, const fs::path&, const fs::path&) { cache(home, 0770); }, true,
         "home/.cache/torvel-locks"},
        {"a cache of a shared group",
         [&](const fs::path& home, const fs::path&, const fs::path&) { cache(home, 0770); }, false,
         "runtime/torvel-locks"},
        {"a home of the private group",
         [&](const fs::path& home, const fs::path&, const fs::path&) { own(home, 0775); }, true,
         "home/.cache/torvel-locks"},
        {"a home of the private group's mode but another group",
         [&](const fs::path& home, const fs::path&, const fs::path&) {
             own(home, 0775, ::geteuid(), kOtherUser);
         },
         true, "runtime/torvel-locks", true},
        {"a home of the private group whose ACL lets another user write",
         [&](const fs::path& home, const fs::path&, const fs::path&) { acl(home, 0x02, 7, 7); },
         true, "runtime/torvel-locks"},
        {"a home of the private group whose ACL lets another group write",
         [&](const fs::path& home, const fs::path&, const fs::path&) { acl(home, 0x08, 7, 7); },
         true, "runtime/torvel-locks"},
        {"a home whose ACL names another user, whom its mask keeps from writing",
         [&](const fs::path& home, const fs::path&, const fs::path&) { acl(home, 0x02, 7, 5); },
         true, "home/.cache/torvel-locks"},
        {"a cache whose ACL lets another user write",
         [&](const fs::path& home, const fs::path&, const fs::path&) {
             cache(home, 0700);
             acl(home / ".cache", 0x02, 7, 7);
         },
         true, "runtime/torvel-locks"},
        {"a home of a shared group",
         [&](const fs::path& home, const fs::path&, const fs::path&) { own(home, 0775); }, false,
         "runtime/torvel-locks"},
        {"no home",
         [](const fs::path& home, const fs::path&, const fs::path&) { fs::remove(home); }, false,
         "runtime/torvel-locks"},
        {"no home, a runtime folder its group may write to",
         [&](const fs::path& home, const fs::path&, const fs::path& runtime) {
             fs::remove(home);
             own(runtime, 0770);
         },
         true, ""},
        {"no home, a runtime folder of another user",
         [&](const fs::path& home, const fs::path&, const fs::path& runtime) {
             fs::remove(home);
             own(runtime, 0700, kOtherUser, kOtherUser);
         },
         false, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.onlyRoot && !Root()) {
            continue;
        }
        const test_support::TempFolder base;
        for (const char* folder : {"home", "elsewhere", "runtime"}) {
            fs::create_directory(base.Path() / folder);
            own(base.Path() / folder, 0700);
        }
        c.make(base.Path() / "home", base.Path() / "elsewhere", base.Path() / "runtime");
        LockHome who = LockHome::At(base.Path() / "home");
        who.runtime = base.Path() / "runtime";
        who.privateGroup = c.privateGroup;
        const fs::path expected = *c.locks ? base.Path() / c.locks : fs::path();
        EXPECT_EQ(LockFolderOf(who), expected);
    }
}

// A temporary is no more readable than the file it will replace while it is written, whatever it
// is for; a new file gets the mode asked for.
TEST_F(FileGate, ATemporaryIsNoMoreReadableThanTheFileItReplaces) {
    const struct {
        mode_t target;  // 0: no file yet
        const char* suffix;
        mode_t temporary;
    } cases[] = {
        {0600, ".tmp", 0600},
        {0600, ".part", 0600},
        {0640, ".tmp", 0640},
        {0, ".tmp", 0644 & ~0022},
    };
    const mode_t umaskBefore = ::umask(0022);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.target) + c.suffix);
        fs::remove(settings);
        if (c.target != 0) {
            std::ofstream(settings) << "x";
            ASSERT_EQ(::chmod(settings.c_str(), c.target), 0);
        }
        NewFile file(settings, c.suffix);
        ASSERT_TRUE(file.Status());
        struct stat info {};
        ASSERT_EQ(::fstat(file.Fd(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.temporary);
        ASSERT_TRUE(file.Place());
        EXPECT_EQ(fs::status(settings).permissions(), static_cast<fs::perms>(c.temporary));
    }
    ::umask(umaskBefore);
}

// A file made on one thread may be placed, or dropped, on another, and leaves nothing held.
TEST_F(FileGate, ANewFileMayBePlacedOnAnotherThread) {
    auto file = std::make_unique<NewFile>(settings);
    ASSERT_TRUE(file->Status());
    ASSERT_TRUE(WriteAll(file->Fd(), "[Quarnel]\nServerPort=81\n"));
    FileStatus placed;
    std::thread([&] { placed = file->Place(); }).join();
    EXPECT_TRUE(placed) << placed.Describe();
    std::thread([&] { file = std::make_unique<NewFile>(settings); }).join();
    file.reset();
    EXPECT_TRUE(WriteProfileString(settings, "Quarnel", "Server Name", "10.0.0.5"));
    EXPECT_EQ(ReadProfileInt(settings, "Quarnel", "ServerPort", 0), 81);
    EXPECT_EQ(Names(program.Path()), std::set<std::string>{"Setting.ini"});
}

// Seconds (or processes a core) from the environment, for a longer run by hand than the suite's.
int FromEnvironment(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value ? std::atoi(value) : fallback;
}

// A save waiting for another copy's gets its turn when that save ends, however often the other
// copy saves: one copy saving one after another beside a copy that saves now and then, in real
// processes, each appending a line of its own. The first one's saves are slow (a slow disk), so
// the moments between them are few and short. Every save of both is made and kept. By hand:
// TORVEL_BACK_TO_BACK_S=30 TORVEL_BUSY_PER_CORE=3 runs 30 s beside three busy processes a core;
// TORVEL_SAVE_MS sets how long each of the first copy's saves takes.
TEST_F(FileGate, ACopySavingOneAfterAnotherKeepsNoOtherCopyOut) {
    using Clock = std::chrono::steady_clock;
    const int seconds = FromEnvironment("TORVEL_BACK_TO_BACK_S", 3);
    const int busyPerCore = FromEnvironment("TORVEL_BUSY_PER_CORE", 0);
    const int saveMs = FromEnvironment("TORVEL_SAVE_MS", 100);
    const fs::path list = program.Path() / "list.txt";
    const auto append = [&](char line, int ms) {
        return UpdateFileAtomically(list, std::size_t{1} << 24, [&](const FileSnapshot& current) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            return current.bytes + line + "\n";
        });
    };
    std::vector<pid_t> busy;
    for (unsigned i = 0; i < busyPerCore * std::thread::hardware_concurrency(); ++i) {
        busy.push_back(InChild([](int ready) {
            static_cast<void>(::write(ready, "x", 1));
            volatile unsigned spin = 0;
            for (;;) {
                spin = spin + 1;
            }
        }));
    }
    int saves[2];
    ASSERT_EQ(::pipe(saves), 0);
    const pid_t saver = InChild([&](int ready) {
        static_cast<void>(::write(ready, "x", 1));
        const auto end = Clock::now() + std::chrono::seconds(seconds);
        int made[2] = {0, 0};  // saves made, saves refused
        while (Clock::now() < end && made[1] == 0) {
            ++made[append('a', saveMs) ? 0 : 1];
        }
        static_cast<void>(::write(saves[1], made, sizeof made));
    });
    ::close(saves[1]);
    int made = 0;
    long long longestMs = 0;
    FileStatus refused;
    bool running = true;
    while (running && refused) {
        const auto start = Clock::now();
        refused = append('b', 0);
        made += refused ? 1 : 0;
        longestMs = std::max<long long>(
            longestMs,
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        running = ::waitpid(saver, nullptr, WNOHANG) == 0;
    }
    int saverMade[2] = {-1, -1};
    EXPECT_EQ(::read(saves[0], saverMade, sizeof saverMade),
              static_cast<ssize_t>(sizeof saverMade));
    ::close(saves[0]);
    if (running) {
        End(saver);
    }
    for (const pid_t pid : busy) {
        End(pid);
    }
    EXPECT_TRUE(refused) << refused.Describe();
    const std::string kept = ReadAll(list);
    EXPECT_EQ(std::count(kept.begin(), kept.end(), 'b'), made);
    EXPECT_EQ(saverMade[1], 0) << "the copy saving one after another was refused";
    EXPECT_EQ(std::count(kept.begin(), kept.end(), 'a'), saverMade[0]);
    EXPECT_GT(made, 0);
    std::printf(
        "%d s back to back, %d ms a save, beside %d busy processes a core: %d saves, the "
        "other copy %d, its longest wait %lld ms\n",
        seconds, saveMs, busyPerCore, saverMade[0], made, longestMs);
}

// Waiters are served in the order they came, however many copies wait: one copy saves back to back
// while three others each save again and again, each appending a line of its own; every save
// takes a while (a slow disk). Once a copy is seen in line (a watcher of its own looks), each
// other copy saves at most once before it (it holds the lock or has one place ahead), so fewer
// lines than there are copies come in between; a waiter that could lose its place to the copy
// saving back to back would see more. A save in line too briefly to be seen is only told (counted
// from before it came, which a stall of the copy on a busy machine can stretch at will).
// By hand: TORVEL_BACK_TO_BACK_S sets how long the first copy saves.
TEST_F(FileGate, EveryWaiterIsServedInTheOrderItCame) {
    using Clock = std::chrono::steady_clock;
    const int seconds = FromEnvironment("TORVEL_BACK_TO_BACK_S", 3);
    constexpr int kWaiters = 3;
    constexpr long kCopies = kWaiters + 1;
    constexpr int kSaveMs = 50;
    const OwnLockHome own;
    const fs::path& locks = own.locks;
    ASSERT_FALSE(locks.empty());
    const fs::path list = program.Path() / "list.txt";
    const auto lines = [](const std::string& text) {
        return std::count(text.begin(), text.end(), '\n');
    };
    // Each copy's report: saves made, saves refused, the most lines that came in between once it
    // was seen in line, and from its count for a save not seen in line.
    struct Made {
        int saves = 0;
        int refused = 0;
        long mostInLine = -1;
        long mostUnseen = -1;
        bool waiter = false;
    };
    int reports[2];
    ASSERT_EQ(::pipe(reports), 0);
    std::vector<pid_t> copies;
    copies.push_back(InChild([&](int ready) {
        static_cast<void>(::write(ready, "x", 1));
        Made made;
        for (const auto end = Clock::now() + std::chrono::seconds(seconds); Clock::now() < end;) {
            const FileStatus saved =
                UpdateFileAtomically(list, std::size_t{1} << 24, [&](const FileSnapshot& current) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(kSaveMs));
                    return current.bytes + "a\n";
                });
            ++(saved ? made.saves : made.refused);
        }
        static_cast<void>(::write(reports[1], &made, sizeof made));
    }));
    for (int w = 0; w < kWaiters; ++w) {
        copies.push_back(InChild([&, w](int ready) {
            static_cast<void>(::write(ready, "x", 1));
            std::atomic<int> save{0};
            std::atomic<int> seenFor{-1};  // the save whose place the watcher saw
            std::atomic<long> countInLine{0};
            std::atomic<bool> done{false};
            std::thread watcher([&] {
                const std::string me = std::to_string(::getpid());
                while (!done) {
                    const int now = save;
                    for (const std::string& name : Names(locks)) {
                        if (seenFor != now && name.ends_with(".wait") &&
                            ReadAll(locks / name) == me) {
                            countInLine = lines(ReadAll(list));
                            seenFor = now;
                        }
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
            Made made;
            made.waiter = true;
            const auto end =
                Clock::now() + std::chrono::seconds(seconds) - std::chrono::milliseconds(500);
            while (Clock::now() < end) {
                const int now = ++save;
                const long before = lines(ReadAll(list));
                const FileStatus saved = UpdateFileAtomically(
                    list, std::size_t{1} << 24, [&](const FileSnapshot& current) {
                        const bool seen = seenFor == now;
                        long& most = seen ? made.mostInLine : made.mostUnseen;
                        most = std::max(
                            most, lines(current.bytes) - (seen ? countInLine.load() : before));
                        std::this_thread::sleep_for(std::chrono::milliseconds(kSaveMs));
                        return current.bytes + static_cast<char>('b' + w) + "\n";
                    });
                ++(saved ? made.saves : made.refused);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            done = true;
            watcher.join();
            static_cast<void>(::write(reports[1], &made, sizeof made));
        }));
    }
    ::close(reports[1]);
    int total = 0;
    for (std::size_t i = 0; i < copies.size(); ++i) {
        Made made;
        ASSERT_EQ(::read(reports[0], &made, sizeof made), static_cast<ssize_t>(sizeof made));
        EXPECT_EQ(made.refused, 0);
        EXPECT_GT(made.saves, 0);
        EXPECT_LT(made.mostInLine, kCopies) << "a waiter lost its place";
        if (made.waiter) {
            EXPECT_GE(made.mostInLine, 0) << "the waiter was never seen keeping a place in line";
        }
        total += made.saves;
        std::printf(
            "a copy: %d saves; at most %ld saves of others came in between once it was "
            "seen in line, %ld when it was not seen (-1: none)\n",
            made.saves, made.mostInLine, made.mostUnseen);
    }
    ::close(reports[0]);
    for (const pid_t pid : copies) {
        End(pid);
    }
    EXPECT_EQ(lines(ReadAll(list)), total);
}

// A copy that dies while it waits in line holds up no save after it and leaves nothing behind;
// one stopped in line holds up no update that may not wait, which keeps no place. Once every
// holder and waiter is done, the locks' folder is empty again.
TEST_F(FileGate, AWaiterThatDiesOrStopsInLineHoldsUpNoSaveAfterIt) {
    using Clock = std::chrono::steady_clock;
    const OwnLockHome own;
    const fs::path& locks = own.locks;
    ASSERT_FALSE(locks.empty());
    const auto inLine = [&] { return PlacesIn(locks) > 0; };
    const struct {
        int signal;
        bool wait;
    } cases[] = {{SIGKILL, true}, {SIGSTOP, false}};
    int value = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        const pid_t holder = StoppedCopyHoldingTheLockOf(settings);
        const pid_t waiter = InChild([&](int ready) {
            static_cast<void>(::write(ready, "x", 1));
            WriteProfileString(settings, "Quarnel", "ServerPort", "1");
        });
        // Bounded only so that a lock without a line fails here rather than hangs.
        for (const auto until = Clock::now() + std::chrono::seconds(60);
             !inLine() && Clock::now() < until;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!inLine()) {
            ADD_FAILURE() << "the waiter took no place in the line";
            End(waiter);
            End(holder);
            break;
        }
        ::kill(waiter, c.signal);
        End(holder);
        const auto start = Clock::now();
        ++value;
        const FileStatus saved = UpdateFileAtomically(
            settings, kProfileFileMax,
            [&](const FileSnapshot&) {
                return "[Quarnel]\nServerPort=" + std::to_string(value) + "\n";
            },
            c.wait);
        const auto tookMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        End(waiter);
        EXPECT_TRUE(saved) << saved.Describe();
        EXPECT_LT(tookMs, kFileLockWaitMs);
        EXPECT_EQ(ReadProfileInt(settings, "Quarnel", "ServerPort", 0), value);
        // The next save finds the place of the waiter that is gone and removes it.
        EXPECT_TRUE(WriteProfileString(settings, "Quarnel", "ServerPort", std::to_string(++value)));
        EXPECT_EQ(Names(locks), std::set<std::string>{});
    }
}

// A cache cleaner or the user takes the lock folder, or a lock file, away at any moment while
// three copies save, each a read-modify-write appending lines of its own that holds the lock a
// while (a slow disk): no copy's update is lost, and a save that is refused says it was the lock
// folder. By hand: TORVEL_CLEANED_SAVES sets each copy's saves.
TEST_F(FileGate, NoUpdateIsLostWhileTheLockFolderIsRemoved) {
    const int savesEach = FromEnvironment("TORVEL_CLEANED_SAVES", 40);
    constexpr int kCopies = 3;
    const OwnLockHome own;
    const fs::path& locks = own.locks;
    ASSERT_FALSE(locks.empty());
    const struct {
        const char* name;
        std::function<void()> clean;
    } cases[] = {
        {"the lock folder removed",
         [&] {
             std::error_code ignored;
             fs::remove_all(locks, ignored);
         }},
        {"~/.cache removed",
         [&] {
             std::error_code ignored;
             fs::remove_all(own.home.Path() / ".cache", ignored);
         }},
        {"the lock files removed",
         [&] {
             std::error_code ignored;
             for (const auto& entry : fs::directory_iterator(locks, ignored)) {
                 if (entry.path().extension() == ".lock") {
                     fs::remove(entry.path(), ignored);
                 }
             }
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path list = program.Path() / (std::to_string(&c - cases) + ".txt");
        struct Made {
            int saves = 0;
            int refused = 0;
            int changes = 0;  // runs of the change: more than the saves where one was made again
            long long longestMs = 0;
            char refusal[512] = {};  // the first refusal's words
        };
        int reports[2];
        ASSERT_EQ(::pipe(reports), 0);
        std::vector<pid_t> copies;
        for (int copy = 0; copy < kCopies; ++copy) {
            copies.push_back(InChild([&, copy](int ready) {
                static_cast<void>(::write(ready, "x", 1));
                Made made;
                for (int save = 0; save < savesEach; ++save) {
                    const auto start = std::chrono::steady_clock::now();
                    const FileStatus saved = UpdateFileAtomically(
                        list, std::size_t{1} << 20, [&](const FileSnapshot& current) {
                            ++made.changes;
                            std::this_thread::sleep_for(std::chrono::milliseconds(5));
                            return current.bytes + static_cast<char>('a' + copy) + "\n";
                        });
                    made.longestMs = std::max<long long>(
                        made.longestMs, std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - start)
                                            .count());
                    if (saved) {
                        ++made.saves;
                    } else if (made.refused++ == 0) {
                        std::snprintf(made.refusal, sizeof made.refusal, "%s",
                                      saved.Describe().c_str());
                    }
                }
                static_cast<void>(::write(reports[1], &made, sizeof made));
            }));
        }
        ::close(reports[1]);
        int cleaned = 0;
        std::size_t done = 0;
        std::vector<Made> made(kCopies);
        // The copies report when their saves are done; until then the cleaner runs every 50 ms.
        for (pollfd report{reports[0], POLLIN, 0}; done < copies.size();) {
            if (::poll(&report, 1, 50) == 1) {
                Made one;
                ASSERT_EQ(::read(reports[0], &one, sizeof one), static_cast<ssize_t>(sizeof one));
                made[done++] = one;
                continue;
            }
            c.clean();
            ++cleaned;
        }
        ::close(reports[0]);
        for (const pid_t pid : copies) {
            End(pid);
        }
        const std::string kept = ReadAll(list);
        int saves = 0;
        int refused = 0;
        int changes = 0;
        long long longestMs = 0;
        for (const Made& one : made) {
            saves += one.saves;
            refused += one.refused;
            changes += one.changes;
            longestMs = std::max(longestMs, one.longestMs);
            if (one.refused > 0) {
                EXPECT_NE(std::string(one.refusal).find("lock folder"), std::string::npos)
                    << one.refusal;
                std::printf("  refused: %s\n", one.refusal);
            }
        }
        const auto lines = std::count(kept.begin(), kept.end(), '\n');
        EXPECT_EQ(lines, saves) << "updates lost";
        std::error_code missing;
        const auto left = std::distance(fs::directory_iterator(own.locks, missing), {});
        EXPECT_EQ(left, 0) << "line files left";
        std::printf(
            "%s every 50 ms (%d times): %d copies, %ld of %d saves kept, %d refused, %d changes "
            "made again, longest save %lld ms, %ld line files left\n",
            c.name, cleaned, kCopies, static_cast<long>(lines), kCopies * savesEach, refused,
            changes - saves - refused, longestMs, static_cast<long>(left));
    }
}

// A copy stopped while it holds the lock, whose lock folder or lock file is removed meanwhile,
// holds a lock no other copy sees: another saves at once. Once it goes on, it takes the lock
// again before it writes and makes its change to the file the other left, so both are kept.
TEST_F(FileGate, AHoldWhoseLockWasRemovedIsTakenAgainBeforeItWrites) {
    const OwnLockHome own;
    ASSERT_FALSE(own.locks.empty());
    const fs::path list = program.Path() / "list.txt";
    const struct {
        const char* name;
        std::function<void()> remove;
    } cases[] = {
        {"the lock folder removed", [&] { fs::remove_all(own.locks); }},
        {"the lock file removed",
         [&] {
             for (const std::string& name : Names(own.locks)) {
                 if (name.ends_with(".lock")) {
                     fs::remove(own.locks / name);
                 }
             }
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(list);
        const pid_t stopped = InChild([&](int ready) {
            int runs = 0;
            UpdateFileAtomically(list, 1024, [&](const FileSnapshot& current) {
                if (runs++ == 0) {
                    static_cast<void>(::write(ready, "x", 1));
                    ::raise(SIGSTOP);
                }
                return current.bytes + "stopped\n";
            });
        });
        int status = 0;
        ASSERT_EQ(::waitpid(stopped, &status, WUNTRACED), stopped);
        c.remove();
        EXPECT_TRUE(UpdateFileAtomically(
            list, 1024, [](const FileSnapshot& current) { return current.bytes + "other\n"; }));
        ::kill(stopped, SIGCONT);
        ASSERT_EQ(::waitpid(stopped, &status, 0), stopped);
        EXPECT_EQ(ReadAll(list), "other\nstopped\n");
    }
}

// A save whose lock folder goes while it holds its lock, and cannot be made again (a file has
// its name), is refused in words that name the lock folder, never the user's file, which stays
// as it was; once the folder can be had again, the next save is made.
TEST_F(FileGate, ASaveWhoseLockFolderCannotBeHadAgainSaysSo) {
    const OwnLockHome own;
    ASSERT_FALSE(own.locks.empty());
    ASSERT_TRUE(WriteProfileString(settings, "Quarnel", "ServerPort", "81"));
    const FileStatus refused =
        UpdateFileAtomically(settings, kProfileFileMax, [&](const FileSnapshot& current) {
            fs::remove_all(own.locks);
            std::ofstream{own.locks};
            return current.bytes + "Comment=lost\n";
        });
    EXPECT_EQ(refused.error, FileError::LockFolder);
    EXPECT_NE(refused.Describe().find(own.locks.string()), std::string::npos) << refused.Describe();
    EXPECT_EQ(refused.Describe().find("cannot be used"), std::string::npos) << refused.Describe();
    EXPECT_EQ(ReadAll(settings), "[Quarnel]\r\nServerPort=81\r\n");
    fs::remove(own.locks);
    EXPECT_TRUE(WriteProfileString(settings, "Quarnel", "ServerPort", "82"));
    EXPECT_EQ(ReadProfileInt(settings, "Quarnel", "ServerPort", 0), 82);
}

// What copies killed in line left (a holder's lock file, a waiter's place, a drawer's draw lock)
// goes with the next take of a lock in that folder, of whatever file; the lines of live copies
// and names that are not ours stay.
TEST_F(FileGate, TheLineFilesOfADeadCopyGoWithAnotherFilesTake) {
    using Clock = std::chrono::steady_clock;
    const OwnLockHome own;
    const fs::path& locks = own.locks;
    ASSERT_FALSE(locks.empty());
    // The lock files and places: a live line's draw lock comes and goes.
    const auto lineFiles = [&] {
        std::set<std::string> names = Names(locks);
        std::erase_if(names, [](const std::string& name) {
            return name.starts_with("x") || name.ends_with(".draw");
        });
        return names;
    };
    // A holder and a waiter in line for `file`, once the waiter's place is seen; the waiter is
    // stopped there, so it cannot give up on its stopped holder before the sweep is looked at.
    const auto holderAndWaiter = [&](const fs::path& file) {
        const auto before = PlacesIn(locks);
        const pid_t holder = StoppedCopyHoldingTheLockOf(file);
        const pid_t waiter = InChild([&](int ready) {
            static_cast<void>(::write(ready, "x", 1));
            WriteProfileString(file, "Quarnel", "ServerPort", "1");
        });
        for (const auto until = Clock::now() + std::chrono::seconds(60);
             PlacesIn(locks) == before && Clock::now() < until;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(PlacesIn(locks), before + 1) << "the waiter's place was not seen";
        ::kill(waiter, SIGSTOP);
        EXPECT_EQ(::waitpid(waiter, nullptr, WUNTRACED), waiter);
        return std::pair(holder, waiter);
    };
    const auto live = holderAndWaiter(elsewhere.Path() / "live.ini");
    const std::set<std::string> liveFiles = lineFiles();
    const auto dead = holderAndWaiter(settings);
    std::set<std::string> left = lineFiles();
    for (const std::string& name : liveFiles) {
        left.erase(name);
    }
    ASSERT_EQ(left.size(), 2u);
    // A drawer killed while it drew leaves its draw lock.
    const std::string deadLock = *std::find_if(
        left.begin(), left.end(), [](const auto& name) { return name.ends_with(".lock"); });
    const fs::path deadDraw = locks / (deadLock.substr(0, deadLock.size() - 5) + ".draw");
    std::ofstream{deadDraw};
    for (const char* foreign : {"x-notes.txt", "x1-2-0123456789abcdef.lock"}) {
        std::ofstream(locks / foreign);
    }
    End(dead.first);
    End(dead.second);
    std::printf("line files of the killed copies: %zu and a draw lock\n",
                lineFiles().size() - liveFiles.size());

    EXPECT_TRUE(WriteProfileString(program.Path() / "other.ini", "Quarnel", "ServerPort", "2"));
    EXPECT_EQ(lineFiles(), liveFiles);
    EXPECT_FALSE(fs::exists(deadDraw));
    EXPECT_TRUE(fs::exists(locks / "x-notes.txt"));
    EXPECT_TRUE(fs::exists(locks / "x1-2-0123456789abcdef.lock"));
    End(live.first);
    End(live.second);
}

// A waiter's own stop counts against no one: a waiter stopped for longer than the bound while a
// hung copy holds the lock still gives the holder its bound of the waiter's own running once it
// goes on (a stop counts as one moment between looks), rather than giving up at once.
TEST_F(FileGate, AWaiterStoppedItselfGivesTheHolderItsWholeBound) {
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    const OwnLockHome own;
    const fs::path& locks = own.locks;
    ASSERT_FALSE(locks.empty());
    const pid_t holder = StoppedCopyHoldingTheLockOf(settings);
    int result[2];
    ASSERT_EQ(::pipe(result), 0);
    const auto started = Clock::now();
    const pid_t waiter = InChild([&](int ready) {
        static_cast<void>(::write(ready, "x", 1));
        const FileStatus saved = WriteProfileString(settings, "Quarnel", "ServerPort", "82");
        static_cast<void>(::write(result[1], &saved.error, sizeof saved.error));
    });
    ::close(result[1]);
    // Stopped once it waits in line.
    for (const auto until = started + std::chrono::seconds(60);
         PlacesIn(locks) == 0 && Clock::now() < until;) {
        std::this_thread::sleep_for(milliseconds(1));
    }
    ::kill(waiter, SIGSTOP);
    const auto stopped = Clock::now();
    int status = 0;
    ASSERT_EQ(::waitpid(waiter, &status, WUNTRACED), waiter);
    std::this_thread::sleep_for(milliseconds(kFileLockWaitMs + 1000));
    const auto resumed = Clock::now();
    ::kill(waiter, SIGCONT);
    FileError error = FileError::None;
    ASSERT_EQ(::read(result[0], &error, sizeof error), static_cast<ssize_t>(sizeof error));
    const auto refused = Clock::now();
    ::close(result[0]);
    End(waiter);
    End(holder);
    EXPECT_EQ(error, FileError::Locked);
    const auto ms = [](Clock::duration d) {
        return std::chrono::duration_cast<milliseconds>(d).count();
    };
    // What the waiter can have run before its stop, its stop itself as one moment, and after.
    std::printf("waiter ran at most %lld ms before its stop, waited %lld ms after it\n",
                static_cast<long long>(ms(stopped - started)),
                static_cast<long long>(ms(refused - resumed)));
    EXPECT_GE(ms(stopped - started) + 100 + ms(refused - resumed), kFileLockWaitMs);
}

// A copy that is only slow (its save runs for longer than the bound, at the lowest priority) is
// waited for, not called hung: the save behind it is made once it ends, and both are kept.
TEST_F(FileGate, ASlowCopyIsWaitedFor) {
    using Clock = std::chrono::steady_clock;
    const fs::path list = program.Path() / "list.txt";
    const pid_t slow = InChild([&](int ready) {
        static_cast<void>(::setpriority(PRIO_PROCESS, 0, 19));
        UpdateFileAtomically(list, 1024, [&](const FileSnapshot& current) {
            static_cast<void>(::write(ready, "x", 1));
            const auto until = Clock::now() + std::chrono::milliseconds(kFileLockWaitMs + 1500);
            for (volatile unsigned spin = 0; Clock::now() < until;) {
                spin = spin + 1;
            }
            return current.bytes + "slow\n";
        });
    });
    const FileStatus saved = UpdateFileAtomically(
        list, 1024, [](const FileSnapshot& current) { return current.bytes + "next\n"; });
    int status = 0;
    EXPECT_EQ(::waitpid(slow, &status, 0), slow);
    EXPECT_TRUE(saved) << saved.Describe();
    EXPECT_EQ(ReadAll(list), "slow\nnext\n");
}

// A copy that holds the lock and does no work in its save, stopped, asleep, or asleep in short
// steps as a timed retry loop sleeps, is no slow copy: the save behind it gives up after the
// bound, not after the hold (far longer here), and says what that copy did.
TEST_F(FileGate, ACopyThatOnlySleepsInItsHoldIsNoWorkingCopy) {
    using Clock = std::chrono::steady_clock;
    const struct {
        const char* name;
        void (*hold)();
        const char* said;
    } cases[] = {
        {"stopped", [] { ::raise(SIGSTOP); }, "which is stopped in its save"},
        {"asleep", [] { ::pause(); }, "which has been asleep in its save for "},
        {"asleep in 50 ms steps",
         [] {
             for (int step = 0; step < 1200; ++step) {
                 std::this_thread::sleep_for(std::chrono::milliseconds(50));
             }
         },
         "which has been asleep in its save for "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t holder = InChild([&](int ready) {
            UpdateFileAtomically(settings, kProfileFileMax, [&](const FileSnapshot&) {
                static_cast<void>(::write(ready, "x", 1));
                c.hold();
                return std::optional<std::string>();
            });
        });
        const auto start = Clock::now();
        const FileStatus waited = WriteProfileString(settings, "Quarnel", "ServerPort", "83");
        const auto waitedMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        End(holder);
        EXPECT_EQ(waited.error, FileError::Locked);
        // The hold lasts a minute; the bound is 2 s of the waiter's own running.
        EXPECT_LT(waitedMs, 20'000);
        EXPECT_NE(waited.Describe().find(c.said), std::string::npos) << waited.Describe();
    }
}

// A refusal says how long the holder has been in its save, from when it took the lock: a save
// that came to a hold three seconds old and gave up after its own bound names more than its own
// wait, and no more than the hold can have lasted.
TEST_F(FileGate, ARefusalNamesTheHoldersTimeInItsSave) {
    using Clock = std::chrono::steady_clock;
    const auto before = Clock::now();
    const pid_t holder = StoppedCopyHoldingTheLockOf(settings);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const FileStatus waited = WriteProfileString(settings, "Quarnel", "ServerPort", "83");
    const auto held = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - before);
    End(holder);
    ASSERT_EQ(waited.error, FileError::Locked);
    EXPECT_GE(waited.heldSeconds, 3 + kFileLockWaitMs / 1000) << waited.Describe();
    EXPECT_LE(waited.heldSeconds, held.count() + 1) << waited.Describe();
    EXPECT_NE(waited.Describe().find(" for " + std::to_string(waited.heldSeconds) + " seconds"),
              std::string::npos)
        << waited.Describe();
}

// The box over a wait judges the holder by what most of its looks saw: a copy at work that one
// look caught stopped (a debugger's moment) is still at work, and one that stays stopped is told
// so within a few looks, however long it worked before.
TEST_F(FileGate, OneLookAtAStoppedHolderDoesNotOverturnTheRest) {
    const pid_t holder = InChild([&](int ready) {
        UpdateFileAtomically(settings, kProfileFileMax, [&](const FileSnapshot&) {
            static_cast<void>(::write(ready, "x", 1));
            for (volatile unsigned spin = 0;;) {
                spin = spin + 1;
            }
            return std::optional<std::string>();
        });
    });
    for (int look = 0; look < 20; ++look) {
        const LockHolder seen = HolderOfLock(settings);
        ASSERT_EQ(seen.pid, holder);
        ASSERT_EQ(seen.holding, LockHolding::Working) << look;
    }
    ::kill(holder, SIGSTOP);
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, WUNTRACED), holder);
    ASSERT_TRUE(WIFSTOPPED(status));
    EXPECT_EQ(HolderOfLock(settings).holding, LockHolding::Working);
    int looks = 1;
    while (looks < 20 && HolderOfLock(settings).holding == LockHolding::Working) {
        ++looks;
    }
    EXPECT_EQ(HolderOfLock(settings).holding, LockHolding::Stopped) << looks;
    EXPECT_LE(looks, 10);
    End(holder);
}

// Saves that retry while another copy holds the file (a recording's list entry every few
// seconds) are told refused once for that copy, not at every try, and the end of the hold once a
// save gets through; a save refused by another copy later is told again.
TEST_F(FileGate, ARefusalRepeatedByRetriesIsToldOncePerHold) {
    std::vector<std::string> lines;
    SetFileGateReporter([&](const std::string& line, bool) { lines.push_back(line); });
    const auto append = [&] {
        return UpdateFileAtomically(
            settings, 1024, [](const FileSnapshot& now) { return now.bytes + "x"; }, false);
    };
    for (int hold = 0; hold < 2; ++hold) {
        SCOPED_TRACE(hold);
        lines.clear();
        const pid_t holder = StoppedCopyHoldingTheLockOf(settings);
        for (int retry = 0; retry < 3; ++retry) {
            EXPECT_EQ(append().error, FileError::Locked);
        }
        End(holder);
        EXPECT_TRUE(append());
        EXPECT_TRUE(append());
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_NE(lines[0].find("is being written by another copy of the program (process " +
                                std::to_string(holder) + ")"),
                  std::string::npos)
            << lines[0];
        EXPECT_EQ(lines[1], settings.string() + " is saved again: the hold of process " +
                                std::to_string(holder) + " that refused its saves has ended");
    }
    SetFileGateReporter(nullptr);
    EXPECT_EQ(ReadAll(settings), "xxxx");
}

// Another user can take no lock that a save waits for, of any kind on the file he may read; a copy
// of the program that stops while it holds the file's lock makes a save fail after a bounded wait,
// and nothing is lost.
TEST_F(FileGate, NoLockHeldByAnotherProcessHoldsASaveForLong) {
    ASSERT_TRUE(WriteProfileString(settings, "Quarnel", "ServerPort", "81"));
    using Clock = std::chrono::steady_clock;

    if (Root()) {
        const pid_t stranger = InChild([&](int ready) {
            const int folder = ::open(program.Path().c_str(), O_RDONLY | O_DIRECTORY);
            const int file = ::open(settings.c_str(), O_RDONLY);
            const int again = ::open(settings.c_str(), O_RDONLY);
            struct flock read {};
            read.l_type = F_RDLCK;
            read.l_whence = SEEK_SET;
            if (::setuid(kOtherUser) == 0 && ::flock(folder, LOCK_EX) == 0 &&
                ::flock(file, LOCK_EX) == 0 && ::fcntl(file, F_SETLK, &read) == 0 &&
                ::fcntl(again, F_OFD_SETLK, &read) == 0) {
                static_cast<void>(::write(ready, "x", 1));
                ::pause();
            }
        });
        const auto start = Clock::now();
        EXPECT_TRUE(WriteProfileString(settings, "Quarnel", "ServerPort", "82"));
        std::printf("save while another user holds locks on the folder and the file: %lld ms\n",
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)
                            .count()));
        End(stranger);
    }

    const pid_t stuckCopy = StoppedCopyHoldingTheLockOf(settings);
    const auto start = Clock::now();
    const FileStatus waited = WriteProfileString(settings, "Quarnel", "ServerPort", "83");
    const auto waitedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    std::printf("save while a stopped copy holds the lock: failed after %lld ms\n",
                static_cast<long long>(waitedMs));
    EXPECT_EQ(waited.error, FileError::Locked);
    EXPECT_GE(waitedMs, kFileLockWaitMs);
    EXPECT_EQ(ReadProfileInt(settings, "Quarnel", "ServerPort", 0), Root() ? 82 : 81);
    End(stuckCopy);
    EXPECT_TRUE(WriteProfileString(settings, "Quarnel", "ServerPort", "84"));
    EXPECT_EQ(ReadProfileInt(settings, "Quarnel", "ServerPort", 0), 84);
}

// A copy stopped while it waits first in line holds up the saves behind it no longer than the
// bound: past it, the lock its holder let go is taken without it.
TEST_F(FileGate, ACopyStoppedWhileItWaitsInLineIsPassed) {
    ASSERT_TRUE(WriteProfileString(settings, "Quarnel", "ServerPort", "81"));
    const pid_t holder = StoppedCopyHoldingTheLockOf(settings);
    const pid_t waiter = ::fork();
    ASSERT_GE(waiter, 0);
    if (waiter == 0) {
        WriteProfileString(settings, "Quarnel", "ServerPort", "82");
        ::_exit(0);
    }
    // Time to take its place in the line; one that has not yet is stopped all the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(waiter, SIGSTOP);
    End(holder);
    EXPECT_TRUE(WriteProfileString(settings, "Quarnel", "ServerPort", "83"));
    End(waiter);
    EXPECT_EQ(ReadProfileInt(settings, "Quarnel", "ServerPort", 0), 83);
}

// Each file has a lock of its own: an update that may not wait (trace.log's) is held up by no
// other file's lock, neither one in the folder of the name (a link) nor one beside the link's
// target; a stopped copy holding the lock of the file the link leads to fails it at once.
TEST_F(FileGate, AnUpdateThatMayNotWaitWaitsOnNoOtherFilesLock) {
    const fs::path target = elsewhere.Path() / "trace.log";
    fs::create_symlink(target, program.Path() / "trace.log");
    using Clock = std::chrono::steady_clock;
    const struct {
        fs::path held;
        FileError error;
    } cases[] = {
        {settings, FileError::None},
        {elsewhere.Path() / "other.ini", FileError::None},
        {target, FileError::Locked},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.held);
        const pid_t stuckCopy = StoppedCopyHoldingTheLockOf(c.held);
        const auto start = Clock::now();
        const FileStatus appended = UpdateFileAtomically(
            program.Path() / "trace.log", 1024,
            [](const FileSnapshot& current) { return current.bytes + "line\r\n"; }, false);
        const auto tookMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        End(stuckCopy);
        EXPECT_LT(tookMs, kFileLockWaitMs);
        EXPECT_EQ(appended.error, c.error);
        if (c.error == FileError::Locked) {
            EXPECT_EQ(appended.code, stuckCopy) << "the refusal names the copy that holds it";
            EXPECT_NE(appended.Describe().find("process " + std::to_string(stuckCopy)),
                      std::string::npos)
                << appended.Describe();
        }
    }
    EXPECT_EQ(ReadAll(target), "line\r\nline\r\n");
}

// A lock another task of this same program holds is named as such, not as another copy.
TEST_F(FileGate, ALockHeldByThisProgramSaysSo) {
    std::atomic<bool> holding{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        UpdateFileAtomically(settings, kProfileFileMax, [&](const FileSnapshot&) {
            holding = true;
            while (!release) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return std::optional<std::string>();
        });
    });
    while (!holding) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const FileStatus refused = UpdateFileAtomically(
        settings, kProfileFileMax, [](const FileSnapshot&) { return std::string("x"); }, false);
    release = true;
    holder.join();
    EXPECT_EQ(refused.error, FileError::Locked);
    EXPECT_NE(refused.Describe().find("this program"), std::string::npos) << refused.Describe();
    EXPECT_EQ(refused.Describe().find("another copy"), std::string::npos) << refused.Describe();
}

// A folder's names are read, sorted, only while it holds no more than the bound: names of every
// kind count (a link, a folder), "." and ".." do not.
TEST_F(FileGate, AFolderIsListedOnlyWithinItsBound) {
    std::ofstream(elsewhere.Path() / "b");
    fs::create_symlink("nowhere", elsewhere.Path() / "c");
    fs::create_directory(elsewhere.Path() / "a");
    const OpenedFolder folder = OpenFolderAt(AT_FDCWD, elsewhere.Path(), false);
    ASSERT_GE(folder.fd, 0);
    EXPECT_EQ(NamesInFolder(folder.fd, 3), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(NamesInFolder(folder.fd, 100), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(NamesInFolder(folder.fd, 2), std::nullopt);
    EXPECT_EQ(NamesInFolder(folder.fd, 0), std::nullopt);
    ::close(folder.fd);
    const OpenedFolder empty = OpenFolderAt(AT_FDCWD, program.Path(), false);
    ASSERT_GE(empty.fd, 0);
    EXPECT_EQ(NamesInFolder(empty.fd, 0), std::vector<std::string>{});
    ::close(empty.fd);
}

// Keep-aside names are taken in turn and never over anything that holds one, whatever it is.
TEST_F(FileGate, KeepingAsideTakesTheFirstFreeNameAndReplacesNothing) {
    const fs::path list = program.Path() / "AlarmData.dat";
    const auto damaged = [&](const std::string& suffix) {
        return program.Path() / ("AlarmData.dat" + suffix);
    };
    std::ofstream(damaged(".damaged")) << "first";
    fs::create_symlink("nowhere", damaged(".damaged-2"));
    ASSERT_EQ(::mkfifo(damaged(".damaged-3").c_str(), 0644), 0);
    std::ofstream(list) << "bad";
    KeptAside kept = KeepFileAside(ReadFile(list, 100));
    ASSERT_TRUE(kept.aside);
    EXPECT_EQ(*kept.aside, damaged(".damaged-4"));
    EXPECT_EQ(ReadAll(damaged(".damaged-4")), "bad");
    EXPECT_EQ(ReadAll(damaged(".damaged")), "first");
    EXPECT_FALSE(fs::exists(list));

    // A file another copy of the program put in place since it was read is not the damaged one.
    std::ofstream(list) << "bad";
    const FileSnapshot read = ReadFile(list, 100);
    ASSERT_TRUE(WriteFileAtomically(list, "good"));
    EXPECT_FALSE(KeepFileAside(read).aside);
    EXPECT_EQ(ReadAll(list), "good");

    for (int n = 5; n <= kMaxKeptAside; ++n) {
        std::ofstream(damaged(".damaged-" + std::to_string(n)));
    }
    kept = KeepFileAside(ReadFile(list, 100));
    EXPECT_FALSE(kept.aside);
    EXPECT_EQ(kept.status.error, FileError::NamesTaken);
    EXPECT_EQ(ReadAll(list), "good");
}

// A file made without a name takes the first name free when it was made (a dangling link has a
// name too), and has it only once NameFile gives it, never over a file that took it meanwhile.
TEST_F(FileGate, ANamelessFileTakesItsNameOnlyWhenGivenAndNeverOverAnother) {
    const fs::path folder = program.Path();
    std::ofstream(folder / "rec.bin") << "first";
    fs::create_symlink("nowhere", folder / "rec_1.bin");
    const auto nameOf = [](int n) {
        return n == 0 ? std::string("rec.bin") : "rec_" + std::to_string(n) + ".bin";
    };
    const CreatedFile made = CreateAnonymousFile(folder, nameOf, 5);
    if (made.status.code == EOPNOTSUPP) {
        GTEST_SKIP() << "the file system here has no nameless files";
    }
    ASSERT_TRUE(made.status) << made.Failure();
    EXPECT_EQ(made.path, folder / "rec_2.bin");
    EXPECT_EQ(Names(folder), (std::set<std::string>{"rec.bin", "rec_1.bin"}));
    ASSERT_TRUE(WriteAll(made.fd, "second"));
    ASSERT_TRUE(NameFile(made.fd, made.folder, made.name));
    EXPECT_EQ(ReadAll(folder / "rec_2.bin"), "second");

    const CreatedFile late = CreateAnonymousFile(folder, nameOf, 5);
    ASSERT_TRUE(late.status) << late.Failure();
    EXPECT_EQ(late.name, "rec_3.bin");
    std::ofstream(folder / "rec_3.bin") << "another's";
    const FileStatus named = NameFile(late.fd, late.folder, late.name);
    EXPECT_EQ(named.error, FileError::System);
    EXPECT_EQ(named.code, EEXIST);
    EXPECT_EQ(ReadAll(folder / "rec_3.bin"), "another's");
    for (const int fd : {made.fd, made.folder, late.fd, late.folder}) {
        ::close(fd);
    }
    // The unnamed one went with its descriptor.
    EXPECT_EQ(Names(folder),
              (std::set<std::string>{"rec.bin", "rec_1.bin", "rec_2.bin", "rec_3.bin"}));

    const CreatedFile none = CreateAnonymousFile(folder, nameOf, 4);
    EXPECT_EQ(none.fd, -1);
    EXPECT_EQ(none.status.code, EEXIST);
}

// Another user, in a folder he may write to, swaps the record folder for his link to a folder of
// the user's, or plants his links at the names a recording may take, in a loop, while this process
// makes nameless files, picks their names and gives them, as a recorder does: every file is made
// and named in the folder the walk judged, never through his links and never over one of them,
// nothing appears where his links lead, and every call that fails says why.
TEST_F(FileGate, NamelessFilesKeepToTheFolderJudgedWhileAnotherUserSwapsItsLinks) {
    if (!Root()) {
        GTEST_SKIP() << "only the superuser can run a second user";
    }
    const auto nameOf = [](int n) {
        return n == 0 ? std::string("rec.bin") : "rec_" + std::to_string(n) + ".bin";
    };
    constexpr int kTries = 1000;
    constexpr int kPlanted = 8;
    enum class Swapped { RecordFolder, Names };
    struct Case {
        const char* what;
        mode_t shared;  // the mode of the folder the other user writes to
        Swapped swapped;
    };
    const Case cases[] = {
        {"the record folder, in a group folder", 02770, Swapped::RecordFolder},
        {"the names, in a group folder", 02770, Swapped::Names},
        {"the names, in a sticky folder open to all", 01777, Swapped::Names},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::TempFolder shared;
        test_support::TempFolder mine;
        ASSERT_EQ(::chmod(mine.Path().c_str(), 0700), 0);
        ASSERT_EQ(::chown(shared.Path().c_str(), 0, kOtherUser), 0);
        ASSERT_EQ(::chmod(shared.Path().c_str(), c.shared), 0);
        fs::path records = shared.Path();
        if (c.swapped == Swapped::RecordFolder) {
            records /= "records";
            fs::create_directory(records);
        }
        // The record folder as it stands before he begins.
        struct stat judged {};
        ASSERT_EQ(::lstat(records.c_str(), &judged), 0);
        // He is ended however the case ends, and before what he left is looked at.
        struct Other {
            pid_t pid = -1;
            ~Other() { Stop(); }
            void Stop() {
                if (pid > 0) {
                    End(std::exchange(pid, -1));
                }
            }
        } other;
        if (c.swapped == Swapped::RecordFolder) {
            other.pid = SwapForHisLinkInALoop(records, shared.Path() / "his", mine.Path());
        } else {
            std::vector<fs::path> names;
            for (int n = 0; n < kPlanted; ++n) {
                names.push_back(records / nameOf(n));
            }
            other.pid = PlantHisLinksInALoop(names, mine.Path() / "victim");
        }
        constexpr int kRounds = 3000;
        int refused = 0, taken = 0, elsewhere = 0;
        for (int round = 0; round < kRounds; ++round) {
            const CreatedFile made = CreateAnonymousFile(records, nameOf, kTries);
            if (made.status.code == EOPNOTSUPP) {
                GTEST_SKIP() << "the file system here has no nameless files";
            }
            if (!made.status) {
                ++refused;
                EXPECT_EQ(made.status.error, c.swapped == Swapped::RecordFolder
                                                 ? FileError::UntrustedLink
                                                 : FileError::None)
                    << made.Failure();
                continue;
            }
            struct stat folder {};
            ASSERT_EQ(::fstat(made.folder, &folder), 0);
            elsewhere += folder.st_ino != judged.st_ino || folder.st_dev != judged.st_dev ? 1 : 0;
            std::string name = made.name;
            FileStatus named = NameFile(made.fd, made.folder, name);
            for (int again = 0; !named && named.code == EEXIST && again < kTries; ++again) {
                ++taken;
                name = FirstFreeName(made.folder, nameOf, kTries);
                ASSERT_FALSE(name.empty()) << std::strerror(errno);
                named = NameFile(made.fd, made.folder, name);
            }
            EXPECT_TRUE(named) << named.Describe();
            struct stat file {};
            struct stat there {};
            ASSERT_EQ(::fstat(made.fd, &file), 0);
            if (named) {
                ASSERT_EQ(::fstatat(made.folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW), 0);
                EXPECT_TRUE(S_ISREG(there.st_mode) && there.st_ino == file.st_ino) << name;
                EXPECT_TRUE(RemoveFileInFolder(made.folder, name, made.fd)) << name;
            }
            ::close(made.fd);
            ::close(made.folder);
        }
        other.Stop();
        std::printf(
            "%s: %d files made (%d refused), %d names taken meanwhile, %d made in another "
            "folder\n",
            c.what, kRounds - refused, refused, taken, elsewhere);
        EXPECT_EQ(elsewhere, 0);
        EXPECT_TRUE(Names(mine.Path()).empty());
        // What stands in the folders is his links, as he left them, and the record folder,
        // empty.
        for (const auto& entry : fs::recursive_directory_iterator(shared.Path())) {
            struct stat info {};
            ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
            if (S_ISDIR(info.st_mode)) {
                EXPECT_EQ(info.st_ino, judged.st_ino) << entry.path();
                continue;
            }
            EXPECT_TRUE(S_ISLNK(info.st_mode) && info.st_uid == kOtherUser) << entry.path();
        }
        // Both ways the race was met.
        if (c.swapped == Swapped::RecordFolder) {
            EXPECT_GT(refused, 0);
            EXPECT_LT(refused, kRounds);
        } else {
            EXPECT_GT(taken, 0);
        }
    }
}

// The gate tells its reporter what it refused.
TEST_F(FileGate, RefusalsAreReported) {
    std::vector<std::string> lines;
    SetFileGateReporter([&](const std::string& line, bool) { lines.push_back(line); });
    ASSERT_EQ(::mkfifo(settings.c_str(), 0644), 0);
    ReadFile(settings, 100);
    ReadFile(program.Path() / "missing", 100);
    SetFileGateReporter(nullptr);
    const FileStatus notRegular{FileError::NotRegular, 0};
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], settings.string() + " " + notRegular.Describe());
}

}  // namespace
}  // namespace platform
