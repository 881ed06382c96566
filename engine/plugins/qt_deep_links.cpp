/*
 * Turns link texts into parsed URLs and passes them to subscribers. The constructor keeps the
 * first entry argument that looks like a deep link as the initial link. Each later text given to
 * deliver is parsed and goes either to the link handlers or, when it fails, to the error handlers,
 * which are two separate HandlerLists.
 */
#include "plugins/qt_deep_links.h"

#include <utility>

namespace tavonix::engine::plugins {

QtDeepLinks::QtDeepLinks(QStringList entryArguments)
{
    for (const QString& argument : entryArguments) {
        // Only the first matching argument counts: if it fails to parse, initialLink_ stays empty
        // and later arguments are not tried.
        if (isDeepLinkText(argument)) {
            initialLink_ = parse(argument);
            break;
        }
    }
}

QCoro::Task<std::optional<QUrl>> QtDeepLinks::initialLink() { co_return initialLink_; }

StreamSubscription QtDeepLinks::subscribe(LinkHandler onLink, ErrorHandler onError)
{
    auto linkSubscription = std::make_shared<StreamSubscription>(linkHandlers_.add(std::move(onLink)));
    std::shared_ptr<StreamSubscription> errorSubscription;
    if (onError)
        errorSubscription = std::make_shared<StreamSubscription>(errorHandlers_.add(std::move(onError)));
    // Cancelling or dropping this one subscription cancels the link subscription and, when an
    // error handler was given, the error one too; the shared pointers let the copyable
    // std::function hold the move-only subscriptions.
    return StreamSubscription([linkSubscription, errorSubscription] {
        linkSubscription->cancel();
        if (errorSubscription)
            errorSubscription->cancel();
    });
}

void QtDeepLinks::deliver(const QString& linkText)
{
    QString error;
    if (const std::optional<QUrl> link = parse(linkText, &error))
        linkHandlers_.notify(*link);
    else
        errorHandlers_.notify(error);
}

bool QtDeepLinks::isDeepLinkText(const QString& text)
{
    return text.startsWith(QLatin1String(kScheme) + QLatin1String("://"), Qt::CaseInsensitive);
}

std::optional<QUrl> QtDeepLinks::parse(const QString& text, QString* error)
{
    const QUrl url(text, QUrl::StrictMode);
    // Both checks are needed: a strict-mode URL can be valid yet have another scheme, and the
    // prefix test alone would accept malformed text; the prefix comparison ignores case.
    if (!url.isValid() || !isDeepLinkText(text)) {
        if (error)
            *error = QStringLiteral("invalid link \"%1\": %2")
                         .arg(text, url.isValid() ? QStringLiteral("not a tavonix:// link") : url.errorString());
        return std::nullopt;
    }
    return url;
}

}  // namespace tavonix::engine::plugins
