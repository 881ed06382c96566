#pragma once

#include <QPixmap>

namespace tavonix::app {

class AppHooks;
class Navigator;

// What every screen is built with: where to move next, the services beside the screens, the logo.
struct ScreenContext {
    Navigator& navigator;
    AppHooks& hooks;
    QPixmap logo;  // may be null; the screens then paint a stand-in
};

}  // namespace tavonix::app
