#pragma once

#include <functional>
#include <memory>
#include <string>

namespace tavonix::runner {

// Notices when the program is asked to end from outside instead of through its own quit: on Linux
// the signals of logout, shutdown and Ctrl+C (SIGTERM, SIGHUP, SIGINT), on Windows the end of the
// user's session. `onEnd` gets what asked ("SIGTERM", "会话结束") and runs on the main thread, once.
// It must have finished the teardown when it returns: Windows may end the process as soon as it has
// seen the session end.
class SessionEndWatch {
public:
    explicit SessionEndWatch(std::function<void(const std::string& reason)> onEnd);
    SessionEndWatch(const SessionEndWatch&) = delete;
    SessionEndWatch& operator=(const SessionEndWatch&) = delete;
    ~SessionEndWatch();

    struct Watcher;  // the platform's own

private:
    std::unique_ptr<Watcher> watcher_;
};

}  // namespace tavonix::runner
