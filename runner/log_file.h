#pragma once

#include "proxy/proxy_log.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tavonix::runner {

// The program's log: "tavonix_app.log" in the user's state folder, never next to the program, whose
// folder others may be able to write to (or, for a per-machine install, the user cannot). Standard
// output and standard error are pointed at it at the file-descriptor level, so the lines of every
// thread and library land there too. It holds every proxied host, the proxy user name and deep links:
// on Linux it is readable by its owner only (0600), and the state folder, which is the program's own,
// too (0700). A link in the file's place is refused, not followed.
class LogFile {
public:
    static constexpr const char* kFileName = "tavonix_app.log";
    // Where the log's earlier part goes when it is rotated: "tavonix_app.log.1".
    static constexpr const char* kPreviousSuffix = ".1";
    // The size at which the log is rotated; the previous part is kept, so the log takes at most
    // about twice this.
    static constexpr std::uintmax_t kSizeLimit = 10 * 1024 * 1024;
    // How much may be written through lineSink() between two looks at the log's size.
    static constexpr std::uintmax_t kSizeCheckInterval = 64 * 1024;

    explicit LogFile(std::uintmax_t sizeLimit = kSizeLimit) : sizeLimit_(sizeLimit) {}
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;
    ~LogFile();

    // Opens the log in the state folder for appending and redirects both standard streams into it.
    // When it cannot be opened the program runs without a log and the streams stay where they were.
    std::optional<std::filesystem::path> redirectStandardStreamsToStateFolder();
    // The same with the log in `folder`, which is made when missing and (Linux) closed to others.
    std::optional<std::filesystem::path> redirectStandardStreams(const std::filesystem::path& folder);

    // Writes the lines that open this run's part of the log and keeps them for the top of every file
    // that rotation starts, so each file tells which run wrote it.
    void beginRun(std::string banner);

    // When the log has reached `limit` bytes: moves it to the previous part (replacing the one
    // before) and goes on in a new file that opens with the run's banner. The lines of every thread
    // land in one file or the other, none is lost. true when it rotated. Only the one running
    // instance rotates, so that no two programs move the file from under each other.
    bool rotateIfLarger(std::uintmax_t limit);

    // Writes the lines of the native bridge and the local proxy (a client's request lines among them)
    // to the standard streams, and rotates the log at its size limit as they are written: a client
    // flooding the proxy cannot grow the log far past the limit between the periodic checks. Safe
    // from any thread; the sink must not outlive this log.
    proxy::LogSink lineSink();

    // A failure that ends the program: into the log (standard error) and, when the program was
    // started from a terminal, onto that terminal's standard error too.
    void reportFailure(std::string_view line) const;

    // $XDG_STATE_HOME/tavonix, or ~/.local/state/tavonix (the account's home when HOME is unusable);
    // Windows: %LOCALAPPDATA%\Tavonix. None when there is no such place.
    static std::optional<std::filesystem::path> stateDirectory();

private:
    // The platform's parts: an append-mode descriptor shared with other readers and writers (-1 when
    // the file cannot be opened or is a link), and pointing both standard streams at it (which takes
    // the descriptor). The file is shared for deleting and renaming too, so that it can be rotated
    // while written.
    static int openForAppending(const std::filesystem::path& file);
    // The state folder for the log, made when missing; Linux: private to the user (0700).
    static bool makeStateDirectory(const std::filesystem::path& folder);
    void noteWritten(std::size_t bytes);
    void pointStandardStreamsAt(int fd);
    static void writeToDescriptor(int fd, std::string_view text);
    static void flushStandardStreams();

    const std::uintmax_t sizeLimit_;
    int originalStandardError_ = -1;
    std::optional<std::filesystem::path> path_;
    std::string banner_;
    std::mutex rotation_;
    std::atomic<std::uintmax_t> writtenSinceSizeCheck_{0};
};

}  // namespace tavonix::runner
