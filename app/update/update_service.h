#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

namespace tavonix::engine::plugins {
class UrlLauncher;
}

namespace tavonix::app {

// Tells the user when the service publishes a newer build: reads the update manifest, compares its
// version with ours and offers a dialog whose "立即更新" opens the download address in the browser.
// Class-level; its only state is "last_update_check_time" in the settings store. `context` is the
// screen that asked: nothing is shown once it has gone.
class UpdateService {
public:
    struct Offer {
        qint64 version = 0;
        QString note;
        QString downloadUrl;
        QString lastUpdate;
    };
    // Shows the dialog for `offer` over `context`; "立即更新" must end in launchUrlDirectly.
    using DialogPresenter = std::function<void(QObject* context, const Offer& offer)>;

    UpdateService() = delete;

    // The browser is reached through this plug-in from now on (the engine hands it over at start).
    static void attachUrlLauncher(tavonix::engine::plugins::UrlLauncher& launcher);
    // Replaces the dialog (tests look at the offer instead of a window); an empty one restores the dialog.
    static void setDialogPresenter(DialogPresenter presenter);

    static QCoro::Task<void> checkForUpdates(QObject* context);
    static QCoro::Task<void> forceCheckForUpdates(QObject* context);

    static void showUpdateDialog(QObject* context, const Offer& offer);
    static QCoro::Task<void> launchUrlDirectly(QString address);

    // Only https: addresses with a host leave the program: the manifest comes from the network, where a
    // plain http: download could be swapped on its way, and another scheme (file, a custom handler)
    // could start a local program.
    static bool isWebAddress(const QUrl& address);

private:
    static QCoro::Task<bool> shouldCheckForUpdates();
    static QCoro::Task<void> performUpdateCheck(QObject* context);
    static QCoro::Task<void> updateLastCheckTime();
};

}  // namespace tavonix::app
