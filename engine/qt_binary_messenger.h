#pragma once

#include "binary_messenger.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

class QObject;
class QThread;

namespace tavonix::engine {

class ThreadMailbox;

// A BinaryMessenger for threads that run Qt event loops. Thread-safe: any such thread may send or
// register. A message is handed over as bytes, queued to the handler's thread; its reply travels
// back, queued, to the thread that sent it. Nothing else crosses threads.
class QtBinaryMessenger : public BinaryMessenger {
public:
    QtBinaryMessenger() = default;
    QtBinaryMessenger(const QtBinaryMessenger&) = delete;
    QtBinaryMessenger& operator=(const QtBinaryMessenger&) = delete;
    ~QtBinaryMessenger() override = default;

    void send(const std::string& channel, std::vector<std::uint8_t> message, Reply onReply = {}) override;
    // The handler runs on the calling thread.
    void setMessageHandler(const std::string& channel, Handler handler) override;
    // The handler runs on the thread of `context` for as long as `context` lives.
    void setMessageHandler(const std::string& channel, Handler handler, QObject* context);

private:
    struct Registration {
        Handler handler;
        std::shared_ptr<ThreadMailbox> mailbox;
    };

    void registerHandler(const std::string& channel, Handler handler, std::shared_ptr<ThreadMailbox> mailbox);
    Registration registrationFor(const std::string& channel);
    std::shared_ptr<ThreadMailbox> mailboxForCurrentThread();

    std::mutex mutex_;
    std::map<std::string, Registration> handlers_;
    std::map<QThread*, std::shared_ptr<ThreadMailbox>> threadMailboxes_;
};

}  // namespace tavonix::engine
