#pragma once

#include "traffic/stats_method_channel.h"
#include "traffic/stats_push_listener.h"

#include <utility>

namespace tavonix::app {

// A listener's place among those that hear the statistics channel's pushes, from construction until
// end() or the subscription's own end, whichever comes first.
class StatsPushSubscription {
public:
    explicit StatsPushSubscription(StatsPushListener* listener) : listener_(listener)
    {
        StatsMethodChannel::addPushListener(listener_);
    }
    StatsPushSubscription(const StatsPushSubscription&) = delete;
    StatsPushSubscription& operator=(const StatsPushSubscription&) = delete;
    ~StatsPushSubscription() { end(); }

    void end()
    {
        if (listener_)
            StatsMethodChannel::removePushListener(std::exchange(listener_, nullptr));
    }

private:
    StatsPushListener* listener_;
};

}  // namespace tavonix::app
