#include "log_file.h"

#include <cstdio>
#include <iostream>
#include <system_error>

namespace tavonix::runner {

std::optional<std::filesystem::path> LogFile::redirectStandardStreams(const std::filesystem::path& programDirectory)
{
    std::filesystem::path path = programDirectory / kFileName;
    int fd = openForAppending(path);
    if (fd < 0) {
        std::error_code ignored;
        std::filesystem::create_directories(stateDirectory(), ignored);
        path = stateDirectory() / kFileName;
        fd = openForAppending(path);
    }
    if (fd < 0)
        return std::nullopt;

    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    pointStandardStreamsAt(fd);
    return path;
}

}  // namespace tavonix::runner
