#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tavonix::runner {

// The program's log: "tavonix_app.log" next to the program when that folder is writable, else in
// the user's state folder. Standard output and standard error are pointed at it at the
// file-descriptor level, so the lines of every thread and library land there too.
class LogFile {
public:
    static constexpr const char* kFileName = "tavonix_app.log";

    LogFile() = default;
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;
    ~LogFile();

    // Opens the log for appending and redirects both standard streams into it. When no place can
    // be opened the program runs without a log and the streams stay where they were.
    std::optional<std::filesystem::path> redirectStandardStreams(const std::filesystem::path& programDirectory);

    // A failure that ends the program: into the log (standard error) and, when the program was
    // started from a terminal, onto that terminal's standard error too.
    void reportFailure(std::string_view line) const;

    // $XDG_STATE_HOME/tavonix, or ~/.local/state/tavonix.
    static std::filesystem::path stateDirectory();

private:
    // The platform's parts: an append-mode descriptor shared with other readers and writers (-1 when
    // the file cannot be opened), and pointing both standard streams at it (which takes the descriptor).
    static int openForAppending(const std::filesystem::path& file);
    void pointStandardStreamsAt(int fd);

    int originalStandardError_ = -1;
};

}  // namespace tavonix::runner
