#pragma once

// The user whose locks the gate takes, and the locks' folder. Part of platform/file_gate.h, which
// includes it.

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace platform {

// The user whose locks the gate takes, and where they may be kept: by default the user the
// user database gives for the process's user id. Tests describe one of their own.
struct LockHome {
    std::filesystem::path home;  // the home the user database gives; empty: none
    uid_t uid = 0;
    gid_t gid = 0;  // the primary group
    // Whether the primary group is the user's alone: it lists no other member and is no other
    // user's primary group. A home or cache folder such a group may write to is still private.
    bool privateGroup = false;
    // The folder the system makes for the user from the uid alone (/run/user/<uid>); empty: none.
    std::filesystem::path runtime;

    // The current user with `home` and nothing else: tests keep their locks in folders of their
    // own.
    static LockHome At(const std::filesystem::path& home);
};

// The locks' folder, in this order: ".cache/torvel-locks" in the home (a ".cache" that is the
// user's own link to a private folder of the user's counts), then "torvel-locks" in the runtime
// folder; empty when neither can be had. Every folder on the way is the user's, and only the user
// (or the user's private group) may write to it: another user can neither take its place first,
// nor swap a folder on the way, nor open a lock. There is no place for the locks in a shared
// folder such as /tmp: a name the user's other copies could find there is one another user can
// predict and take first.
std::filesystem::path LockFolderOf(const LockHome& who);

// Replaces the user the locks are taken for (nullopt: the user database's again).
void SetLockHome(std::optional<LockHome> who);

}  // namespace platform
