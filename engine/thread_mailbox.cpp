/*
 * Each mailbox shares a Slot, a mutex and a receiver QObject pointer. Posting queues a functor
 * onto the receiver's thread through QMetaObject::invokeMethod, and closing takes the pointer out
 * under the same mutex. forCurrentThread makes and owns its receiver, which is deleted either when
 * its thread finishes or later through deleteLater when the mailbox is destroyed; whichever takes
 * the pointer first deletes it. forObject borrows the caller's object and only forgets it once it
 * is destroyed.
 */
#include "thread_mailbox.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <utility>

namespace tavonix::engine {

QObject* ThreadMailbox::Slot::takeReceiver()
{
    std::lock_guard lock(mutex);
    // std::exchange under the lock makes the take happen once. Later callers get nullptr, and
    // deleting nullptr does nothing.
    return std::exchange(receiver, nullptr);
}

std::shared_ptr<ThreadMailbox> ThreadMailbox::forCurrentThread()
{
    auto slot = std::make_shared<Slot>();
    // A QObject belongs to the thread that creates it, so queued tasks posted to it run on this
    // thread.
    slot->receiver = new QObject;
    // Direct: finished is emitted on the finishing thread itself, where the receiver lives.
    QObject::connect(
        QThread::currentThread(), &QThread::finished, slot->receiver, [slot] { delete slot->takeReceiver(); },
        Qt::DirectConnection);
    return std::shared_ptr<ThreadMailbox>(new ThreadMailbox(std::move(slot), true));
}

std::shared_ptr<ThreadMailbox> ThreadMailbox::forObject(QObject* receiver)
{
    auto slot = std::make_shared<Slot>();
    slot->receiver = receiver;
    QObject::connect(
        receiver, &QObject::destroyed, receiver, [slot] { slot->takeReceiver(); }, Qt::DirectConnection);
    return std::shared_ptr<ThreadMailbox>(new ThreadMailbox(std::move(slot), false));
}

ThreadMailbox::ThreadMailbox(std::shared_ptr<Slot> slot, bool owned) : slot_(std::move(slot)), owned_(owned) {}

ThreadMailbox::~ThreadMailbox()
{
    // A borrowed receiver belongs to its caller, so nothing here deletes it.
    if (!owned_) {
        return;
    }
    if (QObject* receiver = slot_->takeReceiver()) {
        // Tasks already posted still run first; deleteLater is safe from any thread.
        receiver->deleteLater();
    }
}

bool ThreadMailbox::post(std::function<void()> task)
{
    // The lock stays held through invokeMethod, so a concurrent takeReceiver cannot remove the
    // receiver between the null check and the post.
    std::lock_guard lock(slot_->mutex);
    if (slot_->receiver == nullptr) {
        return false;
    }
    // The result of invokeMethod is returned as it is, so a failed queueing also reads as a closed
    // mailbox to the caller.
    return QMetaObject::invokeMethod(slot_->receiver, std::move(task), Qt::QueuedConnection);
}

bool ThreadMailbox::isOpen() const
{
    std::lock_guard lock(slot_->mutex);
    return slot_->receiver != nullptr;
}

}  // namespace tavonix::engine
