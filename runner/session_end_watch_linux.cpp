#include "session_end_watch.h"

#include <QSocketNotifier>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace tavonix::runner {

namespace {

constexpr std::array<int, 3> kEndSignals{SIGTERM, SIGINT, SIGHUP};

// A signal handler may only do what is async-signal-safe, so it hands the signal's number to the
// event loop through a pipe. The handler is process-wide by nature; so is the pipe's write end.
std::atomic<int> signalPipeWriteEnd{-1};

void forwardSignal(int signalNumber)
{
    const int savedErrno = errno;
    const int fd = signalPipeWriteEnd.load();
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(signalNumber);
        [[maybe_unused]] const ssize_t ignored = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

std::string signalName(int signalNumber)
{
    switch (signalNumber) {
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "signal " + std::to_string(signalNumber);
    }
}

}  // namespace

struct SessionEndWatch::Watcher {
    std::function<void(const std::string&)> onEnd;
    std::array<int, 2> pipe{-1, -1};
    std::unique_ptr<QSocketNotifier> notifier;
    std::array<struct sigaction, kEndSignals.size()> previousActions{};
    bool ended = false;

    // The first signal ends the program; later ones (a second Ctrl+C) only wait for that to finish.
    void readSignals()
    {
        unsigned char byte = 0;
        int first = 0;
        while (::read(pipe[0], &byte, 1) == 1) {
            if (first == 0)
                first = byte;
        }
        if (first == 0 || ended)
            return;
        ended = true;
        onEnd(signalName(first));
    }
};

SessionEndWatch::SessionEndWatch(std::function<void(const std::string& reason)> onEnd)
    : watcher_(std::make_unique<Watcher>())
{
    watcher_->onEnd = std::move(onEnd);
    if (::pipe2(watcher_->pipe.data(), O_CLOEXEC | O_NONBLOCK) != 0)
        return;  // then the signals keep their default action
    signalPipeWriteEnd.store(watcher_->pipe[1]);
    watcher_->notifier = std::make_unique<QSocketNotifier>(watcher_->pipe[0], QSocketNotifier::Read);
    Watcher* watcher = watcher_.get();
    QObject::connect(watcher_->notifier.get(), &QSocketNotifier::activated, [watcher] { watcher->readSignals(); });

    struct sigaction action {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kEndSignals.size(); ++i)
        ::sigaction(kEndSignals[i], &action, &watcher_->previousActions[i]);
}

SessionEndWatch::~SessionEndWatch()
{
    if (watcher_->pipe[0] < 0)
        return;
    for (std::size_t i = 0; i < kEndSignals.size(); ++i)
        ::sigaction(kEndSignals[i], &watcher_->previousActions[i], nullptr);
    signalPipeWriteEnd.store(-1);
    watcher_->notifier.reset();
    ::close(watcher_->pipe[0]);
    ::close(watcher_->pipe[1]);
}

}  // namespace tavonix::runner
