#pragma once

#include "binary_messenger.h"
#include "plugins/deep_links.h"
#include "plugins/screen_info.h"
#include "plugins/tray_icon.h"
#include "plugins/url_launcher.h"
#include "plugins/window_manager.h"

#include <QDir>
#include <QStringList>

class QWidget;

namespace tavonix::engine {

// What the runner hands to the application module's entry. Everything lives until the event loop
// has ended; the module uses it on the GUI thread only.
struct EngineHost {
    // Carries the method channels to the native handlers on the platform thread.
    BinaryMessenger& messenger;
    plugins::DeepLinks& deepLinks;
    plugins::ScreenInfo& screenInfo;
    plugins::TrayIcon& trayIcon;
    plugins::UrlLauncher& urlLauncher;
    plugins::WindowManager& windowManager;
    // The program's command-line arguments after its name (a deep link, when the browser started it).
    QStringList entryArguments;
    // The main window's content: the module lays out its screens in it (it has no layout yet).
    QWidget* contentArea;
    // The folder "data" next to the program; asset names such as "assets/images/logo.png" are
    // relative to it.
    QDir dataDirectory;
};

// The module's exported entry. Called once on the GUI thread before the event loop starts; it
// sets up its first screen and returns 0, or returns another value when it cannot start (the
// program then ends with exit code 1). It must not block: waits run on the event loop.
using AppMainFunction = int (*)(EngineHost&);
inline constexpr const char* kAppMainSymbol = "tavonixAppMain";

}  // namespace tavonix::engine
