/*
 * Keeps listeners in a shared registry keyed by ids that only increase, and delivers each added
 * event later through a queued call on the stream's object. Subscriptions hold only a weak
 * reference to the registry, so cancelling one after the stream is gone does nothing.
 */
#include "connection/vpn_status_stream.h"

#include <QMetaObject>

#include <vector>

namespace tavonix::app {

struct VpnStatusStream::Subscription::Registry {
    quint64 nextId = 1;
    std::map<quint64, Listener> listeners;
};

VpnStatusStream::Subscription::Subscription(Subscription&& other) noexcept
    : registry_(std::move(other.registry_)), id_(other.id_)
{
    // With its pointer reset, the source's later cancel or destruction leaves the moved listener
    // registered.
    other.registry_.reset();
}

VpnStatusStream::Subscription& VpnStatusStream::Subscription::operator=(Subscription&& other) noexcept
{
    if (this != &other) {
        // This subscription's own listener is dropped before it takes over the other one.
        cancel();
        registry_ = std::move(other.registry_);
        id_ = other.id_;
        other.registry_.reset();
    }
    return *this;
}

void VpnStatusStream::Subscription::cancel()
{
    if (const auto registry = registry_.lock())
        registry->listeners.erase(id_);
    registry_.reset();
}

bool VpnStatusStream::Subscription::active() const
{
    const auto registry = registry_.lock();
    return registry && registry->listeners.count(id_) != 0;
}

VpnStatusStream::VpnStatusStream() : registry_(std::make_shared<Subscription::Registry>()) {}

VpnStatusStream::~VpnStatusStream() = default;

VpnStatusStream::Subscription VpnStatusStream::listen(Listener listener)
{
    const quint64 id = registry_->nextId++;
    registry_->listeners.emplace(id, std::move(listener));
    return Subscription(registry_, id);
}

void VpnStatusStream::add(const VpnStatusEvent& event)
{
    // Who receives an event is decided now; whether they still want it, at delivery.
    std::vector<quint64> receivers;
    // Listeners that subscribe after this point do not receive this event.
    for (const auto& [id, listener] : registry_->listeners)
        receivers.push_back(id);
    const std::weak_ptr<Subscription::Registry> registry = registry_;
    QMetaObject::invokeMethod(
        this,
        [registry, receivers, event] {
            for (const quint64 id : receivers) {
                // The registry is locked again for each listener, because a listener may destroy
                // the stream mid-delivery.
                const auto live = registry.lock();
                if (!live)
                    return;
                const auto found = live->listeners.find(id);
                // A listener cancelled since the add, including by an earlier listener in this
                // same loop, is skipped.
                if (found == live->listeners.end())
                    continue;
                const Listener listener = found->second;  // a copy: the listener may cancel itself
                listener(event);
            }
        },
        Qt::QueuedConnection);
}

}  // namespace tavonix::app
