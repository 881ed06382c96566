#include "log_file.h"

#include "private_folder.h"
#include "user_home.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace tavonix::runner {

void LogFile::writeToDescriptor(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

LogFile::~LogFile()
{
    if (originalStandardError_ >= 0)
        ::close(originalStandardError_);
}

std::optional<std::filesystem::path> LogFile::stateDirectory()
{
    const char* stateHome = std::getenv("XDG_STATE_HOME");
    if (stateHome && *stateHome == '/')
        return std::filesystem::path(stateHome) / "tavonix";
    if (const auto home = userHomeFolder())
        return *home / ".local" / "state" / "tavonix";
    return std::nullopt;
}

bool LogFile::makeStateDirectory(const std::filesystem::path& folder) { return ensurePrivateFolder(folder); }

int LogFile::openForAppending(const std::filesystem::path& file)
{
    // A link planted in the log's place would send the lines, or the mode change below, elsewhere.
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    // A log an earlier version left readable by others is closed to them.
    struct stat status {};
    if (fd >= 0 && ::fstat(fd, &status) == 0 && status.st_uid == ::geteuid() && (status.st_mode & 077) != 0)
        ::fchmod(fd, 0600);
    return fd;
}

void LogFile::pointStandardStreamsAt(int fd)
{
    // Kept only when standard error was a terminal: a log viewer does not need each failure twice.
    if (::isatty(STDERR_FILENO))
        originalStandardError_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    ::dup2(fd, STDOUT_FILENO);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
    // A file is block-buffered by default; the log must show each line as it happens.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
}

void LogFile::reportFailure(std::string_view line) const
{
    std::cerr << line << std::endl;
    if (originalStandardError_ >= 0)
        writeToDescriptor(originalStandardError_, std::string(line) + "\n");
}

}  // namespace tavonix::runner
