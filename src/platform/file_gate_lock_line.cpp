// A file's lock and the line of its waiters: lock files, draw locks and places in the locks'
// folder, the lines dead copies left swept, and the holder's thread and its work judged.

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/file_gate.h"
#include "platform/file_gate_internal.h"
#include "platform/thread.h"

namespace platform {
namespace {

using namespace gate;

// A file's name in a lock's name: of a fixed width whatever the name's length (FNV-1a). Two
// names that share a hash share a lock, which costs only a wait.
std::string NameHash(std::string_view name) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : name) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// How often a waiter looks at its line.
constexpr auto kLookPeriod = std::chrono::milliseconds(1);
// A moment between two looks of a waiter longer than this is its own stop, not the holder's.
constexpr auto kLongestLook = std::chrono::milliseconds(100);
// The longest a hold is waited for while its holder keeps at work: a slow copy (a loaded machine,
// a slow disk) ends its save far sooner, one in an endless loop holds up no save for ever.
constexpr auto kLongestHold = std::chrono::seconds(60);
// How often a copy takes out what dead copies left in the lines of a locks' folder.
constexpr auto kLineSweepPeriod = std::chrono::seconds(10);
// The most lines one sweep of a locks' folder looks at; the rest wait for the next.
constexpr std::size_t kMostLinesSwept = 256;
// How often one hold may find the locks' folder or its lock file gone before its save is refused.
constexpr int kMostLost = 100;

Take TryTake(int locks, const std::string& name, Fd& taken) {
    Fd fd(::openat(locks, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.Get() < 0) {
        return Take::Failed;
    }
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        return errno == EWOULDBLOCK || errno == EINTR ? Take::Busy : Take::Failed;
    }
    if (!StillNamed(locks, name, fd.Get())) {
        return Take::Busy;
    }
    taken = std::move(fd);
    return Take::Taken;
}

// A lock file, draw lock or place let go: removed while still held, so the next taker makes a
// new one.
void LetGo(int locks, const std::string& name, Fd& fd) {
    if (fd.Get() < 0) {
        return;
    }
    RemoveFileInFolder(locks, name, fd.Get());
    fd.Reset();
}

// `name` in `locks`, open, while someone holds its flock. One whose flock can be had has no
// holder left, as every holder removes its file before it lets go: it is removed (when the name
// still stands for it) and nothing is handed back.
Fd HeldOrRemoved(int locks, const std::string& name) {
    Fd fd(::openat(locks, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.Get() >= 0 && ::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0) {
        RemoveFileInFolder(locks, name, fd.Get());
        fd.Reset();
    }
    return fd;
}

// What a lock file says: its holder's process id, a number drawn for that one hold (so a waiter
// sees every hold end, even one whose file gets the inode of the one before) and the holding
// thread; empty when there is no such file. A place in the line says its waiter's process id.
std::string Said(int locks, const std::string& name) {
    const Fd fd(::openat(locks, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    char text[64] = {};
    const ssize_t n = fd.Get() < 0 ? 0 : ::pread(fd.Get(), text, sizeof text - 1, 0);
    return n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
}

void Say(int fd) {
    std::string digits;
    static_cast<void>(RandomDigits(digits));
    const std::string said =
        std::to_string(::getpid()) + " " + digits + " " + std::to_string(::gettid());
    static_cast<void>(::ftruncate(fd, 0));
    static_cast<void>(::pwrite(fd, said.data(), said.size(), 0));
}

// The process id a lock file or a place says; 0 when it says none.
int SaidProcess(const std::string& said) {
    const long pid = said.empty() ? 0 : std::strtol(said.c_str(), nullptr, 10);
    return pid > 0 && pid <= INT_MAX ? static_cast<int>(pid) : 0;
}

// The thread a lock file says holds it; the process's first thread when it names none (a copy
// that wrote no thread).
int SaidThread(const std::string& said) {
    const std::size_t last = said.rfind(' ');
    const std::size_t first = said.find(' ');
    if (last == std::string::npos || last == first) {
        return SaidProcess(said);
    }
    const long tid = std::strtol(said.c_str() + last + 1, nullptr, 10);
    return tid > 0 && tid <= INT_MAX ? static_cast<int>(tid) : SaidProcess(said);
}

// What a thread of a copy of ours is doing, as the system shows it: its state (R running or
// ready to, D waiting for the disk, S asleep, T or t stopped; 0 when it cannot be seen).
struct Activity {
    char state = 0;

    bool Busy() const { return state == 'R' || state == 'D'; }
    bool Stopped() const { return state == 'T' || state == 't'; }
};

Activity ActivityOf(int pid, int tid) {
    Activity activity;
    if (pid <= 0 || tid <= 0) {
        return activity;
    }
    // The state follows the command's name, which may hold spaces and parentheses itself.
    const std::string stat =
        ProcText("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat", 1024);
    const std::size_t named = stat.rfind(')');
    if (named != std::string::npos && named + 3 < stat.size() && stat[named + 1] == ' ' &&
        stat[named + 3] == ' ') {
        activity.state = stat[named + 2];
    }
    return activity;
}

// How often a waiter looks at what its holder does, in its own looks at the line.
constexpr int kLooksPerHolderLook = 10;

// What a waiter saw its holder do since it last judged it: how often it looked, and how often it
// saw the holder running, ready to run or waiting for the disk, stopped, or at all, and what the
// last look saw. A copy at work on its save, even at the lowest priority on a loaded machine, is
// seen so nearly every time; one asleep in a timed retry loop wakes often and has the processor
// for a share of the time a slow copy may not get, but is seen so only now and then.
struct HolderLooks {
    int looked = 0;
    int busy = 0;
    int stopped = 0;
    int seen = 0;
    Activity last;

    void Add(const Activity& at) {
        ++looked;
        busy += at.Busy() ? 1 : 0;
        stopped += at.Stopped() ? 1 : 0;
        seen += at.state != 0 ? 1 : 0;
        last = at;
    }
    // The looks before weigh half as much as before: what the holder did lately rules.
    void Halve() {
        looked /= 2;
        busy /= 2;
        stopped /= 2;
        seen /= 2;
    }
};

// What a holder was doing, for the refusal and the box over a wait, judged from every look since
// the waiter last judged it, the last one among them: at work when seen busy most of the time and
// still to be seen; else stopped or asleep as most of the looks it was not busy in saw it. So one
// look (a sleeper caught stopped by a debugger, a working copy held a moment by one) does not
// overturn the looks before it. One that is stopped, cannot be seen, or slept (hung on something
// that does not come, or only waking to sleep again) shows no work.
LockHolding HoldingOf(const HolderLooks& looks) {
    if (looks.last.state != 0 && looks.busy * 2 >= looks.looked) {
        return LockHolding::Working;
    }
    if (looks.seen == 0) {
        return LockHolding::Unseen;
    }
    const int idle = looks.seen - looks.busy;
    return looks.stopped * 2 >= idle ? LockHolding::Stopped : LockHolding::Asleep;
}

Activity ActivityOfHolder(const std::string& said) {
    return ActivityOf(SaidProcess(said), SaidThread(said));
}

constexpr std::string_view kPlaceSuffix = ".wait";

// The number of `entry` when it is a place in the line of `base` ("<base>.<number>.wait"), 0
// otherwise.
std::uint64_t PlaceNumber(std::string_view entry, std::string_view base) {
    if (entry.size() <= base.size() + 1 + kPlaceSuffix.size() || !entry.starts_with(base) ||
        entry[base.size()] != '.' || !entry.ends_with(kPlaceSuffix)) {
        return 0;
    }
    const std::string_view digits =
        entry.substr(base.size() + 1, entry.size() - base.size() - 1 - kPlaceSuffix.size());
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    return error == std::errc() && end == digits.data() + digits.size() && digits[0] != '0' ? number
                                                                                            : 0;
}

// The places in the line of `base`, by number.
std::map<std::uint64_t, std::string> Places(int locks, std::string_view base) {
    std::map<std::uint64_t, std::string> places;
    // The locks' folder is held as a path, which cannot be listed.
    const Fd listed = OpenFolder(locks);
    ForEachEntry(listed.Get(), [&](const char* entry) {
        if (const std::uint64_t number = PlaceNumber(entry, base); number != 0) {
            places.emplace(number, entry);
        }
    });
    return places;
}

// The line `entry` belongs to ("<device>-<inode>-<hash>") when it is a lock file, a draw lock or
// a place of ours; empty for any other name.
std::string_view LineOf(std::string_view entry) {
    std::size_t at = 0;
    const auto number = [&] {
        const std::size_t from = at;
        while (at < entry.size() && entry[at] >= '0' && entry[at] <= '9') {
            ++at;
        }
        return at > from && at < entry.size() && entry[at++] == '-';
    };
    if (!number() || !number() || entry.size() < at + kRandomDigits) {
        return {};
    }
    const std::string_view hash = entry.substr(at, kRandomDigits);
    if (!std::all_of(hash.begin(), hash.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
        return {};
    }
    const std::string_view base = entry.substr(0, at + kRandomDigits);
    const std::string_view rest = entry.substr(base.size());
    return rest == ".lock" || rest == ".draw" || PlaceNumber(entry, base) != 0 ? base
                                                                               : std::string_view();
}

// Takes out what copies that died left in the lines of the locks' folder open as `locks`: lock
// files, draw locks and places whose flock can be had. Each line is looked at under its draw
// lock, so every place in it is whole (made and flocked before the draw lock went) and one whose
// flock can be had is a dead waiter's; a line someone draws in now is left to its waiters. Done
// at most once a kLineSweepPeriod for each folder a process takes locks in, with one listing of
// the folder and at most kMostLinesSwept lines, so a take costs little and that only now and
// then, however many copies died.
void SweepDeadLines(int locks) {
    struct stat info {};
    if (::fstat(locks, &info) != 0) {
        return;
    }
    {
        std::lock_guard lock(Record().mutex);
        const auto now = std::chrono::steady_clock::now();
        auto [last, first] =
            Record().linesSwept.try_emplace(KeyOf(info) + "-" + BirthOf(locks), now);
        if (!first && now < last->second + kLineSweepPeriod) {
            return;
        }
        last->second = now;
    }
    std::map<std::string, std::vector<std::string>> places;  // line → its places
    const Fd listed = OpenFolder(locks);
    ForEachEntry(listed.Get(), [&](const char* entry) {
        const std::string_view line = LineOf(entry);
        if (line.empty() ||
            (places.size() >= kMostLinesSwept && !places.count(std::string(line)))) {
            return;
        }
        auto& ofLine = places[std::string(line)];
        if (PlaceNumber(entry, line) != 0) {
            ofLine.emplace_back(entry);
        }
    });
    for (const auto& [line, ofLine] : places) {
        const std::string drawName = line + ".draw";
        Fd draw;
        if (TryTake(locks, drawName, draw) != Take::Taken) {
            continue;
        }
        for (const std::string& place : ofLine) {
            HeldOrRemoved(locks, place);
        }
        HeldOrRemoved(locks, line + ".lock");
        LetGo(locks, drawName, draw);
    }
}

// Whether `name` in `folder` is still the file open as `fd`, or still nothing when `fd` is -1.
bool StillThere(int folder, const std::string& name, int fd) {
    struct stat info {};
    return fd >= 0 ? StillNamed(folder, name, fd)
                   : ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 &&
                         errno == ENOENT;
}

// The time a waiter has itself run: the moments between its looks, each counted up to
// kLongestLook. A longer one is the waiter's own stop (a signal stopped it, a loaded machine did
// not run it), which tells nothing of the copy it waits for.
class RunningTime {
public:
    using Clock = std::chrono::steady_clock;

    Clock::duration Now() {
        const auto now = Clock::now();
        m_ran += std::min<Clock::duration>(now - m_last, kLongestLook);
        m_last = now;
        return m_ran;
    }

private:
    Clock::time_point m_last = Clock::now();
    Clock::duration m_ran{};
};

}  // namespace

namespace gate {

std::string ProcText(const std::string& path, std::size_t size) {
    const Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    std::string text(size, '\0');
    const ssize_t n = fd.Get() < 0 ? 0 : ::read(fd.Get(), text.data(), size - 1);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
}

// When the folder was made, where the file system knows it: an inode number comes back for a new
// folder once the old one is gone.
std::string BirthOf(int folder) {
    struct statx info {};
    if (::statx(folder, "", AT_EMPTY_PATH, STATX_BTIME, &info) != 0 ||
        !(info.stx_mask & STATX_BTIME)) {
        return {};
    }
    return std::to_string(info.stx_btime.tv_sec) + "." + std::to_string(info.stx_btime.tv_nsec);
}

std::string KeyOf(const struct stat& folder) {
    return std::to_string(folder.st_dev) + "-" + std::to_string(folder.st_ino);
}

// Never destroyed, as a writer thread still running at exit (trace.log's) may take a lock.
LockRecord& Record() {
    static LockRecord* const record = new LockRecord;
    return *record;
}

// The lock of one file, named after its folder's device and inode and its name in the user's
// private lock folder: the file's own inode changes at every replacement, its folder's and name
// do not. flock belongs to the open file description, so it excludes the other threads of this
// process as well as other copies of the program. A thread that holds a file's lock takes it
// again without waiting for itself (an update holds it while it reads, writes and places).
//
// Waiters keep a line, first come first served, whatever the number of copies and threads: a
// waiter draws a number and holds a place, "<base>.<number>.wait", and takes the lock only when
// no live place with a smaller number is left; then it removes its place. A holder that saves
// again draws anew, behind every waiter that came before, so a copy of the program that saves one
// after another keeps no other out, however often it saves. Numbers are drawn under the line's
// draw lock ("<base>.draw"): one more than the highest place present, and the place is made and
// flocked before the draw lock goes, so every place a waiter compares itself with was whole
// before it drew, and one whose flock can be taken belongs to a waiter that died: whoever finds
// it so removes it, and the first take of a lock in a folder now and then takes out every such
// file of the folder's lines (SweepDeadLines).
//
// The wait is bounded only while nothing moves, counted in the waiter's own running time: after
// kFileLockWaitMs in which no hold ended, a holder that is not at work on its save (stopped, or
// asleep all along) is taken for hung and the waiter gives up; one at work is only slow and is
// waited for, up to kLongestHold. When the lock is free, the first in line had it free all that
// time, so it is stopped: its place is removed and the line goes on without it (it draws again
// at the back should it go on; so does one stopped while it held the draw lock, which goes the
// same way). A holder that dies lets go with its process. Each lock file names its holder, each
// place its waiter; both are removed while held, as is the draw lock, so none is left behind.
//
// A cache cleaner or the user may remove the locks' folder, or a lock file, at any moment: a
// removed folder keeps working for whoever has it open, but a copy that makes the folder again
// does not see a lock in the removed one. So a hold is checked (Keep) against the folder its path
// leads to now before the holder writes and again just before it places its file; one no longer
// there is taken again, through the line of the folder that is there. What a removal between that
// last look and the rename could still let two copies do at once, the rename's own lock on the
// file it replaces keeps apart, or beside other users' read locks the flock of a folder no other
// user may open (Replace, file_gate_lock_rename.cpp).

FileLock::FileLock(int folder, std::string_view name, bool wait) : m_wait(wait) {
    struct stat info {};
    if (::fstat(folder, &info) != 0) {
        m_status = SystemError();
        return;
    }
    m_base = KeyOf(info) + "-" + NameHash(name);
    m_name = m_base + ".lock";
    {
        std::lock_guard lock(Record().mutex);
        const auto held = Record().holders.find(m_name);
        if (held != Record().holders.end() && held->second.first == std::this_thread::get_id()) {
            m_outer = held->second.second;
            return;
        }
    }
    Refusals refused;
    m_locks = LockFolder(CurrentLockHome(), refused);
    if (m_locks.Get() < 0) {
        ReportNoLockFolder(refused);
        return;
    }
    m_status = Acquire();
    if (!m_status) {
        return;
    }
    std::lock_guard lock(Record().mutex);
    Record().holders[m_name] = {std::this_thread::get_id(), this};
    m_owner = true;
}

FileLock::~FileLock() {
    LetGo(m_locks.Get(), m_placeName, m_place);
    if (!m_owner) {
        return;
    }
    {
        std::lock_guard lock(Record().mutex);
        Record().holders.erase(m_name);
    }
    LetGo(m_locks.Get(), m_name, m_fd);
}

// Whether the hold is still the lock every copy finds, taken again when not (see above). When
// it was taken again, `name` in `folder` is checked to be still the file it was when the
// holder read it (Read): else another copy wrote it meanwhile, and kWrittenMeanwhile says
// the holder's change is to be made again to the file as it now stands.
FileStatus FileLock::Keep(int folder, const std::string& name) {
    if (m_outer) {
        return m_outer->Keep(folder, name);
    }
    if (!m_owner) {
        return Ok();
    }
    const int lost = m_lost;
    FileStatus kept = Hold();
    if (kept && lost != m_lost && m_reading && !StillThere(folder, name, m_read.Get())) {
        kept = {FileError::LockFolder, kWrittenMeanwhile};
    }
    return kept;
}

// The file the holder's change starts from: `name` in `folder` as it is now, held open so
// that no file made later can take its inode.
void FileLock::Read(int folder, const std::string& name) {
    FileLock& owner = m_outer ? *m_outer : *this;
    owner.m_read = Fd(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    // Without a word on what it was (no descriptor left), the change is placed over whatever
    // has the name, as a whole file is.
    owner.m_reading = owner.m_read.Get() >= 0 || errno == ENOENT;
}

// The locks' folder its path leads to now, made again when missing; false when there is none
// or it has gone this way too often for one hold.
bool FileLock::Reopen() {
    Fd locks;
    while (locks.Get() < 0) {
        if (++m_lost > kMostLost) {
            return false;
        }
        Refusals refused;
        locks = LockFolder(CurrentLockHome(), refused);
    }
    LetGo(m_locks.Get(), m_placeName, m_place);
    m_locks = std::move(locks);
    return true;
}

// After a failure with `error` in the locks' folder: OK when the folder's removal explains
// it and the folder is opened again, to try again there.
FileStatus FileLock::ReopenedAfter(int error) {
    struct stat info {};
    if (::fstat(m_locks.Get(), &info) == 0 && info.st_nlink > 0 && error != ENOENT) {
        return Refusal(error);
    }
    return Reopen() ? Ok() : Refusal(0);
}

FileStatus FileLock::Hold() {
    for (;;) {
        Refusals refused;
        const Fd there = LockFolder(CurrentLockHome(), refused);
        if (there.Get() >= 0 && SameFile(there.Get(), m_locks.Get()) &&
            StillNamed(m_locks.Get(), m_name, m_fd.Get())) {
            return Ok();
        }
        m_fd.Reset();
        if (!Reopen()) {
            return Refusal(0);
        }
        if (FileStatus taken = Acquire(); !taken) {
            return taken;
        }
    }
}

FileStatus FileLock::Acquire() {
    SweepDeadLines(m_locks.Get());
    // An update that may not wait keeps no place in the line: it has the lock now or fails.
    while (!m_wait) {
        switch (TryTake(m_locks.Get(), m_name, m_fd)) {
            case Take::Taken:
                Say(m_fd.Get());
                return Ok();
            case Take::Busy:
                return {FileError::Locked, Holder()};
            case Take::Failed:
                if (FileStatus reopened = ReopenedAfter(errno); !reopened) {
                    return reopened;
                }
        }
    }
    const auto bound = std::chrono::milliseconds(kFileLockWaitMs);
    RunningTime ran;
    std::string seen = Said(m_locks.Get(), m_name);
    auto quietSince = ran.Now();  // when the last hold seen ended, or its holder last worked
    auto heldSince = quietSince;  // when the last hold seen ended
    HolderLooks looks;
    int lookCount = 0;
    std::string front;  // the first live place ahead
    auto frontSince = quietSince;
    for (;;) {
        const auto now = ran.Now();
        // Every hold that ends starts the bound again: only a holder that does not end its
        // save makes the waiter give up.
        if (std::string said = Said(m_locks.Get(), m_name); said != seen) {
            seen = std::move(said);
            quietSince = heldSince = now;
            looks = {};
        }
        if (++lookCount % kLooksPerHolderLook == 0) {
            looks.Add(ActivityOfHolder(seen));
        }
        Ahead ahead;
        Take took = Take::Busy;
        if (m_place.Get() < 0 || !StillNamed(m_locks.Get(), m_placeName, m_place.Get())) {
            // Not in line yet, or passed while stopped: in at the back.
            m_place.Reset();
            took = Enter();
            if (took == Take::Taken) {
                continue;
            }
        } else if (ahead = FirstAhead(); ahead.name.empty()) {
            took = TryTake(m_locks.Get(), m_name, m_fd);
            if (took == Take::Taken) {
                Say(m_fd.Get());
                LetGo(m_locks.Get(), m_placeName, m_place);
                return Ok();
            }
        }
        if (took == Take::Failed) {
            if (FileStatus reopened = ReopenedAfter(errno); !reopened) {
                return reopened;
            }
            seen.clear();
            continue;
        }
        if (ahead.name != front) {
            front = ahead.name;
            frontSince = now;
        }
        if (now >= quietSince + bound) {
            const bool held = LockHeld();
            if (Said(m_locks.Get(), m_name) == seen) {
                if (held) {
                    // A slow holder at work is waited for; one stopped or hung is not.
                    looks.Add(ActivityOfHolder(seen));
                    const LockHolding holding = HoldingOf(looks);
                    if (holding == LockHolding::Working && now < heldSince + kLongestHold) {
                        looks = {};
                        quietSince = now;
                        continue;
                    }
                    LetGo(m_locks.Get(), m_placeName, m_place);
                    return Locked(holding, now - heldSince);
                }
                if (m_place.Get() < 0) {
                    // A waiter stopped while it draws its number is passed as well: its
                    // draw lock goes, and it draws again should it go on.
                    ::unlinkat(m_locks.Get(), (m_base + ".draw").c_str(), 0);
                    quietSince = now;
                    continue;
                }
                // A live waiter first in line takes a free lock at once: one that has had it
                // free all this time is stopped, and the line goes on without it.
                if (!front.empty() && now >= frontSince + bound) {
                    RemoveFileInFolder(m_locks.Get(), ahead.name, ahead.fd.Get());
                    continue;
                }
            }
        }
        // A waiter whose thread is asked to stop (a command of a window that closed) waits no
        // more, as every other wait of its thread; a free lock it still takes above.
        if (StopRequested()) {
            LetGo(m_locks.Get(), m_placeName, m_place);
            looks.Add(ActivityOfHolder(seen));
            return Locked(HoldingOf(looks), now - heldSince);
        }
        std::this_thread::sleep_for(kLookPeriod);
    }
}

// Draws the next number and makes its place, under the line's draw lock: Busy while another
// waiter draws. The place is the waiter's, flocked, before the draw lock goes.
Take FileLock::Enter() {
    const std::string drawName = m_base + ".draw";
    Fd draw;
    const Take taken = TryTake(m_locks.Get(), drawName, draw);
    if (taken != Take::Taken) {
        return taken;
    }
    const auto places = Places(m_locks.Get(), m_base);
    std::uint64_t number = places.empty() ? 1 : places.rbegin()->first + 1;
    Take made = Take::Failed;
    int error = EEXIST;
    // A name past the highest seen is taken only where the listing was cut short.
    for (int tries = 0; tries < kTemporaryDraws && made == Take::Failed; ++tries, ++number) {
        std::string name = m_base + "." + std::to_string(number) + std::string(kPlaceSuffix);
        Fd fd(::openat(m_locks.Get(), name.c_str(),
                       O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.Get() < 0) {
            error = errno;
            if (error != EEXIST) {
                break;
            }
            continue;
        }
        if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
            error = errno;
            ::unlinkat(m_locks.Get(), name.c_str(), 0);
            continue;
        }
        const std::string pid = std::to_string(::getpid());
        static_cast<void>(::pwrite(fd.Get(), pid.data(), pid.size(), 0));
        m_place = std::move(fd);
        m_placeName = std::move(name);
        m_number = number;
        made = Take::Taken;
    }
    if (made == Take::Taken && !StillNamed(m_locks.Get(), drawName, draw.Get())) {
        // Passed while it drew: what it listed may be old, so its number may be too small.
        LetGo(m_locks.Get(), m_placeName, m_place);
        made = Take::Busy;
    }
    LetGo(m_locks.Get(), drawName, draw);
    errno = error;
    return made;
}

// The first live place with a smaller number than this waiter's. A waiter removes its place
// before it lets its flock go, so a place still named whose flock can be taken belongs to a
// waiter that died: it is removed on the way.
FileLock::Ahead FileLock::FirstAhead() const {
    for (const auto& [number, name] : Places(m_locks.Get(), m_base)) {
        if (number >= m_number) {
            break;
        }
        if (Fd fd = HeldOrRemoved(m_locks.Get(), name); fd.Get() >= 0) {
            return {name, std::move(fd)};
        }
    }
    return {};
}

// Whether a holder has the lock: looked at with a shared flock, which two waiters looking at
// once do not keep from each other.
bool FileLock::LockHeld() const {
    const Fd fd(
        ::openat(m_locks.Get(), m_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    return fd.Get() >= 0 && ::flock(fd.Get(), LOCK_SH | LOCK_NB) != 0;
}

// A refusal for a lock another holds, saying what its holder did and for how long: since it took
// the lock, as the time its lock file was written then says (the system's clock, which the file
// system's times follow), and at least as long as this waiter saw that hold.
FileStatus FileLock::Locked(LockHolding holding, std::chrono::steady_clock::duration held) const {
    FileStatus status{FileError::Locked, Holder()};
    status.holding = holding;
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(held).count();
    struct stat taken {};
    if (::fstatat(m_locks.Get(), m_name.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) {
        const auto written = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(taken.st_mtim.tv_sec) +
                std::chrono::nanoseconds(taken.st_mtim.tv_nsec)));
        seconds =
            std::max<decltype(seconds)>(seconds, std::chrono::duration_cast<std::chrono::seconds>(
                                                     std::chrono::system_clock::now() - written)
                                                     .count());
    }
    status.heldSeconds = static_cast<int>(std::min<decltype(seconds)>(seconds, INT_MAX));
    return status;
}

// The process that holds the lock, or else the one first in line: this one when another of
// its threads holds it; 0 when the lock files do not say.
int FileLock::Holder() const {
    {
        std::lock_guard lock(Record().mutex);
        if (Record().holders.count(m_name) != 0) {
            return ::getpid();
        }
    }
    if (const int pid = SaidProcess(Said(m_locks.Get(), m_name)); pid != 0) {
        return pid;
    }
    const auto places = Places(m_locks.Get(), m_base);
    return places.empty() ? 0 : SaidProcess(Said(m_locks.Get(), places.begin()->second));
}

}  // namespace gate

namespace {

// The looks the box over a wait took at each hold, by lock: its verdict is judged from every
// look at that hold, so the box does not say "stopped" at one look and "asleep" at the next.
struct SeenHold {
    std::string said;
    HolderLooks looks;
};
std::mutex g_seenMutex;
std::map<std::string, SeenHold> g_seenHolds;  // guarded by g_seenMutex
// The looks a hold seen for the first time is judged by, a look a millisecond.
constexpr int kFirstLooks = 5;
// The looks the box's verdict weighs in full; older ones weigh ever less, so a holder that
// worked for long and is stopped now is told so within a few looks.
constexpr int kMostBoxLooks = 2 * kFirstLooks;

}  // namespace

LockHolder HolderOfLock(const fs::path& file) {
    const Resolved r = Walk(AT_FDCWD, file, true);
    struct stat info {};
    if (r.folder.Get() < 0 || ::fstat(r.folder.Get(), &info) != 0) {
        return {};
    }
    Refusals refused;
    const Fd locks = LockFolder(CurrentLockHome(), refused);
    const std::string name = KeyOf(info) + "-" + NameHash(r.name) + ".lock";
    const std::string said = locks.Get() < 0 ? std::string() : Said(locks.Get(), name);
    const int pid = SaidProcess(said);
    std::lock_guard lock(g_seenMutex);
    if (pid == 0 || pid == ::getpid()) {
        g_seenHolds.erase(name);
        return {pid, LockHolding::Unseen};
    }
    SeenHold& seen = g_seenHolds[name];
    Activity now = ActivityOfHolder(said);
    if (seen.said != said) {
        seen = {said, {}};
        for (int look = 1; look < kFirstLooks; ++look) {
            seen.looks.Add(now);
            std::this_thread::sleep_for(kLookPeriod);
            now = ActivityOfHolder(said);
        }
    }
    if (seen.looks.looked >= kMostBoxLooks) {
        seen.looks.Halve();
    }
    seen.looks.Add(now);
    return {pid, HoldingOf(seen.looks)};
}

}  // namespace platform
