/*
 * Points the standard streams at the log file and rotates it by size. lineSink counts the bytes it
 * writes; past kSizeCheckInterval a size check runs, and at the limit the file is renamed to its
 * previous part and the streams move to a new file that opens with the banner. A mutex lets one
 * thread rotate at a time.
 */
#include "log_file.h"

#include "bridge/platform/local_time_text.h"

#include <cstdio>
#include <iostream>
#include <system_error>

namespace tavonix::runner {

std::optional<std::filesystem::path> LogFile::redirectStandardStreamsToStateFolder()
{
    const std::optional<std::filesystem::path> folder = stateDirectory();
    if (!folder)
        return std::nullopt;
    return redirectStandardStreams(*folder);
}

std::optional<std::filesystem::path> LogFile::redirectStandardStreams(const std::filesystem::path& folder)
{
    if (!makeStateDirectory(folder))
        return std::nullopt;
    const std::filesystem::path path = folder / kFileName;
    const int fd = openForAppending(path);
    if (fd < 0)
        return std::nullopt;

    // Flushed first so output buffered before this lands where it was headed, not in the log.
    flushStandardStreams();
    pointStandardStreamsAt(fd);
    path_ = path;
    return path;
}

void LogFile::beginRun(std::string banner)
{
    banner_ = std::move(banner);
    std::cout << banner_ << std::flush;
}

bool LogFile::rotateIfLarger(std::uintmax_t limit)
{
    if (!path_)
        return false;
    const std::lock_guard<std::mutex> oneAtATime(rotation_);
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(*path_, error);
    // A file below the limit is left alone; a failed size query also means no rotation.
    if (error || size < limit)
        return false;
    std::filesystem::path previous = *path_;
    previous += kPreviousSuffix;
    std::filesystem::remove(previous, error);
    // Writers keep their descriptors: until the streams move, their lines still land in the
    // renamed file, which is where lines written before this moment belong.
    std::filesystem::rename(*path_, previous, error);
    // Any error from removing the old previous part is overwritten by the rename's, so only the
    // rename decides.
    if (error)
        return false;  // held by a program that does not share it for renaming; tried again later
    const int fd = openForAppending(*path_);
    if (fd < 0)
        return false;
    writeToDescriptor(fd, banner_ + "[" + bridge::currentLocalTimeText() + "] 日志已轮换，此前的内容在 "
                              + previous.filename().string() + "\n");
    flushStandardStreams();
    pointStandardStreamsAt(fd);
    return true;
}

proxy::LogSink LogFile::lineSink()
{
    return [this](proxy::LogLevel level, std::string_view line) {
        proxy::writeToStandardStreams(level, line);
        noteWritten(line.size() + 1);
    };
}

void LogFile::noteWritten(std::size_t bytes)
{
    // fetch_add returns the old total: with 60 KiB counted and a 5 KiB line, 65 KiB passes 64 KiB
    // and a check runs.
    if (writtenSinceSizeCheck_.fetch_add(bytes) + bytes < kSizeCheckInterval)
        return;
    writtenSinceSizeCheck_ = 0;
    rotateIfLarger(sizeLimit_);
}

void LogFile::flushStandardStreams()
{
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
}

}  // namespace tavonix::runner
