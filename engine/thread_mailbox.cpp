#include "thread_mailbox.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

namespace tavonix::engine {

std::shared_ptr<ThreadMailbox> ThreadMailbox::forCurrentThread()
{
    auto* receiver = new QObject;
    // Direct: finished is emitted on the finishing thread itself, where the receiver lives.
    QObject::connect(QThread::currentThread(), &QThread::finished, receiver, [receiver] { delete receiver; },
                     Qt::DirectConnection);
    std::shared_ptr<ThreadMailbox> mailbox(new ThreadMailbox(receiver, true));
    mailbox->closeWhenDestroyed();
    return mailbox;
}

std::shared_ptr<ThreadMailbox> ThreadMailbox::forObject(QObject* receiver)
{
    std::shared_ptr<ThreadMailbox> mailbox(new ThreadMailbox(receiver, false));
    mailbox->closeWhenDestroyed();
    return mailbox;
}

ThreadMailbox::ThreadMailbox(QObject* receiver, bool owned) : receiver_(receiver), owned_(owned) {}

ThreadMailbox::~ThreadMailbox()
{
    std::lock_guard lock(mutex_);
    if (owned_ && receiver_ != nullptr) {
        // Tasks already posted still run first; deleteLater is safe from any thread.
        receiver_->deleteLater();
    }
}

void ThreadMailbox::closeWhenDestroyed()
{
    std::weak_ptr<ThreadMailbox> weak = weak_from_this();
    QObject::connect(
        receiver_, &QObject::destroyed, receiver_,
        [weak] {
            if (auto mailbox = weak.lock()) {
                mailbox->close();
            }
        },
        Qt::DirectConnection);
}

bool ThreadMailbox::post(std::function<void()> task)
{
    std::lock_guard lock(mutex_);
    if (receiver_ == nullptr) {
        return false;
    }
    return QMetaObject::invokeMethod(receiver_, std::move(task), Qt::QueuedConnection);
}

bool ThreadMailbox::isOpen() const
{
    std::lock_guard lock(mutex_);
    return receiver_ != nullptr;
}

void ThreadMailbox::close()
{
    std::lock_guard lock(mutex_);
    receiver_ = nullptr;
}

} // namespace tavonix::engine
