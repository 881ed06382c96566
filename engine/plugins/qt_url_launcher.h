#pragma once

#include "plugins/url_launcher.h"

#include <functional>

namespace tavonix::engine::plugins {

// The URL plug-in over QDesktopServices. The opener is the desktop boundary; tests hand in their own.
class QtUrlLauncher : public UrlLauncher {
public:
    using Opener = std::function<bool(const QUrl&)>;

    explicit QtUrlLauncher(Opener opener = openWithDesktop);

    QCoro::Task<bool> launchUrl(QUrl url) override;

    static bool isWebAddress(const QUrl& url);
    static bool openWithDesktop(const QUrl& url);

private:
    const Opener opener_;
};

}  // namespace tavonix::engine::plugins
