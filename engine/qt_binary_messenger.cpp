/*
 * Routes byte messages between threads that run Qt event loops. A registration pairs a handler
 * with the mailbox of the thread it must run on. send copies that registration under the mutex,
 * then posts the handler call to its mailbox. The reply given to the handler wraps a PendingReply
 * bound to the sender's mailbox, so answers travel back queued. Mailboxes for plain threads are
 * cached per QThread pointer and replaced once they close.
 */
#include "qt_binary_messenger.h"

#include "pending_reply.h"
#include "thread_mailbox.h"

#include <QThread>

#include <exception>
#include <iostream>
#include <utility>

namespace tavonix::engine {

namespace {

void runHandler(const BinaryMessenger::Handler& handler, const std::vector<std::uint8_t>& message,
                const BinaryMessenger::Reply& reply, const std::string& channel)
{
    // An exception must not unwind into the event loop; the dropped reply still answers.
    try {
        handler(message, reply);
    } catch (const std::exception& error) {
        std::cerr << "Message handler on channel \"" << channel << "\" threw: " << error.what() << std::endl;
    }
}

}  // namespace

void QtBinaryMessenger::send(const std::string& channel, std::vector<std::uint8_t> message, Reply onReply)
{
    // A sender without a reply callback gets no mailbox, so no mailbox is created or cached for
    // its thread just to send.
    auto senderMailbox = onReply ? mailboxForCurrentThread() : nullptr;
    auto pending = std::make_shared<PendingReply>(std::move(senderMailbox), std::move(onReply));
    // The posted handler and the failure path below both answer through this one lambda, so both
    // reach the same PendingReply.
    Reply reply = [pending](std::vector<std::uint8_t> bytes) { pending->deliver(std::move(bytes)); };

    // A copy, so the mutex is not held while posting; a re-registration racing with this send does
    // not change which handler this message goes to.
    Registration registration = registrationFor(channel);
    const bool posted =
        registration.handler
        && registration.mailbox->post([handler = std::move(registration.handler), message = std::move(message), reply,
                                       channel] { runHandler(handler, message, reply, channel); });
    // Either no handler is registered for the channel or its mailbox refused the task because its
    // thread or context object is gone; the sender gets an empty reply at once.
    if (!posted) {
        reply({});
    }
}

void QtBinaryMessenger::setMessageHandler(const std::string& channel, Handler handler)
{
    // An empty handler only clears the channel, so no mailbox is fetched or created for it.
    auto mailbox = handler ? mailboxForCurrentThread() : nullptr;
    registerHandler(channel, std::move(handler), std::move(mailbox));
}

void QtBinaryMessenger::setMessageHandler(const std::string& channel, Handler handler, QObject* context)
{
    if (context == nullptr) {
        setMessageHandler(channel, std::move(handler));
        return;
    }
    // The mailbox follows `context` rather than the calling thread, and closes when `context` is
    // destroyed, after which sends to this channel answer empty.
    auto mailbox = handler ? ThreadMailbox::forObject(context) : nullptr;
    registerHandler(channel, std::move(handler), std::move(mailbox));
}

void QtBinaryMessenger::registerHandler(const std::string& channel, Handler handler,
                                        std::shared_ptr<ThreadMailbox> mailbox)
{
    std::lock_guard lock(mutex_);
    if (!handler) {
        handlers_.erase(channel);
        return;
    }
    // Replaces any earlier registration for the channel, including one bound to another thread.
    handlers_[channel] = Registration{std::move(handler), std::move(mailbox)};
}

QtBinaryMessenger::Registration QtBinaryMessenger::registrationFor(const std::string& channel)
{
    std::lock_guard lock(mutex_);
    const auto it = handlers_.find(channel);
    return it == handlers_.end() ? Registration{} : it->second;
}

std::shared_ptr<ThreadMailbox> QtBinaryMessenger::mailboxForCurrentThread()
{
    QThread* thread = QThread::currentThread();
    std::lock_guard lock(mutex_);
    // operator[] adds an empty entry for a thread seen for the first time, and the check below
    // fills it.
    auto& mailbox = threadMailboxes_[thread];
    // A closed mailbox belonged to a finished thread whose address has been reused.
    if (!mailbox || !mailbox->isOpen()) {
        mailbox = ThreadMailbox::forCurrentThread();
    }
    return mailbox;
}

}  // namespace tavonix::engine
