/*
 * Finds the user's home folder: HOME when it is an absolute path to an existing directory,
 * otherwise the effective user's password-database entry checked the same way, otherwise nothing.
 */
#include "user_home.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

namespace tavonix::runner {

namespace {

bool isUsableFolder(const char* path)
{
    // A null, empty or relative value such as "home/u" is refused before the filesystem is asked.
    if (!path || *path != '/')
        return false;
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

std::optional<std::filesystem::path> accountHome()
{
    long bufferSize = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may answer -1 when there is no fixed limit, and 16384 bytes is used then.
    std::vector<char> buffer(bufferSize > 0 ? static_cast<std::size_t>(bufferSize) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A nonzero result means an error, and a null found means no entry exists; both give no home.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    if (!isUsableFolder(found->pw_dir))
        return std::nullopt;
    return std::filesystem::path(found->pw_dir);
}

}  // namespace

std::optional<std::filesystem::path> userHomeFolder()
{
    const char* home = std::getenv("HOME");
    if (isUsableFolder(home))
        return std::filesystem::path(home);
    return accountHome();
}

}  // namespace tavonix::runner
