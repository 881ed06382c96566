#pragma once

#include "ui/screen_context.h"
#include "ui/splash_controller.h"

#include <QWidget>

namespace tavonix::app {

// Route "/": the logo, the name and a busy indicator on white while the start-up decision runs.
class SplashScreen : public QWidget {
public:
    explicit SplashScreen(const ScreenContext& context, QWidget* parent = nullptr,
                          SplashController::StoreOpener openStore = {});

    SplashController& controller() { return controller_; }

private:
    SplashController controller_;
};

}  // namespace tavonix::app
