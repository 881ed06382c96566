#pragma once

#include "connection/vpn_status_event.h"

#include <QObject>

#include <functional>
#include <map>
#include <memory>

namespace tavonix::app {

// A broadcast stream of status events. Delivery is asynchronous (queued on the stream's thread) and in
// order; a listener sees only events added after it started listening, and none once it cancelled,
// even if they were added before the cancel.
class VpnStatusStream : public QObject {
public:
    using Listener = std::function<void(const VpnStatusEvent&)>;

    // Cancels itself when destroyed; cancelling twice or after the stream is gone is harmless.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&& other) noexcept;
        Subscription& operator=(Subscription&& other) noexcept;
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        ~Subscription() { cancel(); }

        void cancel();
        bool active() const;

    private:
        friend class VpnStatusStream;
        struct Registry;
        Subscription(std::weak_ptr<Registry> registry, quint64 id) : registry_(std::move(registry)), id_(id) {}

        std::weak_ptr<Registry> registry_;
        quint64 id_ = 0;
    };

    VpnStatusStream();
    ~VpnStatusStream() override;

    [[nodiscard]] Subscription listen(Listener listener);
    void add(const VpnStatusEvent& event);

private:
    std::shared_ptr<Subscription::Registry> registry_;
};

}  // namespace tavonix::app
