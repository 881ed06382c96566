#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>

#include "account/sign_in_screen.h"

namespace tavonix::engine::plugins {
class DeepLinks;
class UrlLauncher;
}  // namespace tavonix::engine::plugins

namespace tavonix::app {

// Completes a Google sign-in that the login screen started in the browser, on whichever comes first:
// the deep link the sign-in page opens ("tavonix://auth/callback"), or the window becoming active
// again while the sign-in is pending. Class-level; one completion per pending sign-in.
class DeepLinkHandler {
public:
    // How a completion shows itself on the login screen.
    struct View {
        std::function<void(SignInScreen& screen)> showCompleting;  // "正在完成登录..." with a busy indicator
        std::function<void(SignInScreen& screen)> closeCompleting;
        std::function<void(SignInScreen& screen, const QString& text)> showMessage;  // short notice at the bottom
    };

    DeepLinkHandler() = delete;

    // The deep-link receiver and the view, handed over at start.
    static void attach(tavonix::engine::plugins::DeepLinks& receiver, View view);

    static QCoro::Task<void> initDeepLinks(SignInScreen* context);
    static QCoro::Task<void> checkPendingAuth(SignInScreen* context);
    static void dispose();

    // Opens the sign-in page the service named. Only web addresses leave the program: the address comes
    // from the network, and another scheme could start a local program.
    static QCoro::Task<bool> openSignInPage(tavonix::engine::plugins::UrlLauncher& launcher, QUrl address);

    // Host exactly "auth" and path exactly "/callback"; scheme, query and fragment are not looked at.
    static bool isSignInCallback(const QUrl& link);

private:
    static QCoro::Task<void> handleDeepLink(QUrl link, SignInScreen* context);
    static QCoro::Task<void> completeGoogleLogin(SignInScreen* context);
    static bool isFinished(const std::optional<QString>& status);
    static QCoro::Task<bool> takePendingFlag();
};

}  // namespace tavonix::app
