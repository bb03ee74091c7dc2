#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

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

}  // namespace test_support
