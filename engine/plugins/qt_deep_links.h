#pragma once

#include "plugins/deep_links.h"
#include "plugins/handler_list.h"

#include <QStringList>

namespace tavonix::engine::plugins {

// The deep-link plug-in. The initial link comes from the entry arguments; later links are handed
// in by the runner (deliver), which receives them from later starts of the program.
class QtDeepLinks : public DeepLinks {
public:
    explicit QtDeepLinks(QStringList entryArguments);

    QCoro::Task<std::optional<QUrl>> initialLink() override;
    StreamSubscription subscribe(LinkHandler onLink, ErrorHandler onError = {}) override;

    // Passes one received link text to the subscribers.
    void deliver(const QString& linkText);

    static bool isDeepLinkText(const QString& text);
    // The parsed link, or the reason it cannot be used.
    static std::optional<QUrl> parse(const QString& text, QString* error = nullptr);

private:
    std::optional<QUrl> initialLink_;
    HandlerList<QUrl> linkHandlers_;
    HandlerList<QString> errorHandlers_;
};

}  // namespace tavonix::engine::plugins
