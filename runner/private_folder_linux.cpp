/*
 * Makes a folder only this user can enter, creating missing parents from the highest missing one
 * down, each with mode 0700.
 */
#include "private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tavonix::runner {

namespace {

bool makeMissingParents(const std::filesystem::path& folder)
{
    const std::filesystem::path parent = folder.parent_path();
    // parent_path of "/" is "/", so the recursion stops at the root.
    if (parent.empty() || parent == folder)
        return true;
    std::error_code error;
    if (std::filesystem::exists(parent, error))
        return true;
    if (!makeMissingParents(parent))
        return false;
    // EEXIST is accepted: another process may have made the folder meanwhile.
    return ::mkdir(parent.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

bool ensurePrivateFolder(const std::filesystem::path& folder)
{
    if (!makeMissingParents(folder))
        return false;
    if (::mkdir(folder.c_str(), 0700) == 0)
        return true;
    if (errno != EEXIST)
        return false;
    struct stat status {};
    // lstat, so a link in the folder's place is seen as a link and refused.
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())
        return false;
    // For example mode 0755 leaves 055 under the 077 mask, so it is chmodded to 0700.
    return (status.st_mode & 077) == 0 || ::chmod(folder.c_str(), 0700) == 0;
}

}  // namespace tavonix::runner
