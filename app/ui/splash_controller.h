#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

namespace tavonix::app {

class Navigator;
class SettingsStore;

// The start-up decision behind the splash screen: one second after it appears, straight to the home
// screen when the stored session still holds or the saved credentials sign in again, else to the
// login screen. It moves only while it (and so its screen) still exists.
class SplashController : public QObject {
public:
    // Loads the settings store, whose first load waits for the system's secret store.
    using StoreOpener = std::function<QCoro::Task<SettingsStore*>()>;

    explicit SplashController(Navigator& navigator, QObject* parent = nullptr, StoreOpener openStore = {});

    // Arms the one-shot decision timer.
    void start();
    // Told true when the secret store has kept the start waiting for a while (it is most likely
    // showing a prompt), and false once it has answered.
    void onKeyringWait(std::function<void(bool waiting)> callback) { keyringWaitCallback_ = std::move(callback); }

    QCoro::Task<void> initializeApp();

private:
    void navigateToLogin();
    void navigateToHome();
    void showKeyringWait();
    void endKeyringWait();

    Navigator& navigator_;
    StoreOpener openStore_;
    QTimer decisionTimer_;
    QTimer keyringHintTimer_;
    bool keyringWaitShown_ = false;
    std::function<void(bool)> keyringWaitCallback_;
};

}  // namespace tavonix::app
