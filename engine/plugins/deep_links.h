#pragma once

#include "plugins/stream_subscription.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace tavonix::engine::plugins {

// The program's "tavonix://" links (for example "tavonix://auth/callback?..."), which the
// browser opens when a sign-in page is done. GUI thread only.
class DeepLinks {
public:
    static constexpr const char* kScheme = "tavonix";

    using LinkHandler = std::function<void(const QUrl& link)>;
    using ErrorHandler = std::function<void(const QString& error)>;

    virtual ~DeepLinks() = default;

    // The link the program was started with: the first entry argument that begins with
    // "tavonix://". Empty when there is none or it cannot be parsed. Same answer every time.
    virtual QCoro::Task<std::optional<QUrl>> initialLink() = 0;

    // Links received while the program runs (a later start of the program hands its link over
    // to this one), in order of arrival, to every live subscriber; a link arriving while nobody
    // listens is dropped. A link that cannot be parsed goes to `onError` with the reason instead.
    virtual StreamSubscription subscribe(LinkHandler onLink, ErrorHandler onError = {}) = 0;
};

}  // namespace tavonix::engine::plugins
