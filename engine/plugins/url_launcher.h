#pragma once

#include <QCoroTask>
#include <QUrl>

namespace tavonix::engine::plugins {

// Opens addresses outside the program, in the user's browser. GUI thread only.
class UrlLauncher {
public:
    virtual ~UrlLauncher() = default;

    // Hands `url` to the desktop's handler for it. true when a handler took it. Only web
    // addresses (http, https) are opened: the addresses come from the service, and another
    // scheme (file, a custom handler) could start a local program, so those answer false
    // without starting anything.
    virtual QCoro::Task<bool> launchUrl(QUrl url) = 0;
};

}  // namespace tavonix::engine::plugins
