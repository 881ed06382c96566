#pragma once

#include <functional>
#include <memory>
#include <mutex>

class QObject;

namespace tavonix::engine {

// Runs tasks on one thread's event loop by posting them, queued, to a QObject living there. Once that
// object is gone (its thread finished, or a caller's context object was destroyed) posting fails
// instead of touching a dead object.
class ThreadMailbox {
public:
    // Backed by a new object in the calling thread, deleted when that thread finishes.
    static std::shared_ptr<ThreadMailbox> forCurrentThread();
    // Backed by the caller's object, which keeps its owner; closes when it is destroyed.
    static std::shared_ptr<ThreadMailbox> forObject(QObject* receiver);

    ThreadMailbox(const ThreadMailbox&) = delete;
    ThreadMailbox& operator=(const ThreadMailbox&) = delete;
    ~ThreadMailbox();

    // False when the receiving thread or object is gone; the task is then dropped.
    bool post(std::function<void()> task);
    bool isOpen() const;

private:
    // Shared with the signal handlers that close it, which may outlive the mailbox. Whoever takes
    // the receiver out under the lock is the only one to delete it.
    struct Slot {
        std::mutex mutex;
        QObject* receiver = nullptr;
        QObject* takeReceiver();
    };

    ThreadMailbox(std::shared_ptr<Slot> slot, bool owned);

    std::shared_ptr<Slot> slot_;
    const bool owned_;
};

}  // namespace tavonix::engine
