/*
 * Opens only http and https addresses that have a host, through an opener that can be swapped;
 * anything else answers false without calling the opener.
 */
#include "plugins/qt_url_launcher.h"

#include <QDesktopServices>

#include <utility>

namespace tavonix::engine::plugins {

QtUrlLauncher::QtUrlLauncher(Opener opener) : opener_(std::move(opener)) {}

QCoro::Task<bool> QtUrlLauncher::launchUrl(QUrl url)
{
    if (!isWebAddress(url))
        co_return false;
    co_return opener_(url);
}

bool QtUrlLauncher::isWebAddress(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty()
           && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

bool QtUrlLauncher::openWithDesktop(const QUrl& url) { return QDesktopServices::openUrl(url); }

}  // namespace tavonix::engine::plugins
