#pragma once

#include "plugins/stream_subscription.h"

#include <functional>
#include <map>
#include <memory>

namespace tavonix::engine::plugins {

// The subscribers of one plug-in stream. A handler may cancel any subscription (its own too)
// while an event is being delivered; handlers added during a delivery see the next event.
template <typename... Args>
class HandlerList {
public:
    using Handler = std::function<void(Args...)>;

    StreamSubscription add(Handler handler)
    {
        const int id = ++lastId_;
        entries_->emplace(id, std::move(handler));
        return StreamSubscription([weak = std::weak_ptr<Entries>(entries_), id] {
            if (const auto entries = weak.lock())
                entries->erase(id);
        });
    }

    void notify(const Args&... args) const
    {
        const auto keepAlive = entries_;
        const Entries snapshot = *keepAlive;
        for (const auto& [id, handler] : snapshot) {
            if (keepAlive->count(id))
                handler(args...);
        }
    }

    bool empty() const { return entries_->empty(); }

private:
    using Entries = std::map<int, Handler>;
    std::shared_ptr<Entries> entries_ = std::make_shared<Entries>();
    int lastId_ = 0;
};

}  // namespace tavonix::engine::plugins
