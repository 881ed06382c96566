#pragma once

#include <QPointer>
#include <QString>
#include <QUrl>
#include <QCoroTask>

#include <functional>

class LoginController;
class QWidget;

namespace tavonix::engine::plugins {
class DeepLinks;
class UrlLauncher;
}  // namespace tavonix::engine::plugins

// Completes a Google sign-in that the login screen started in the browser, on whichever comes first:
// the deep link the sign-in page opens ("tavonix://auth/callback"), or the window becoming active
// again while the sign-in is pending. Class-level; one completion per pending sign-in.
class DeepLinkHandler {
public:
  // How a completion shows itself on the login screen.
  struct View {
    std::function<void(LoginController& screen)> showCompleting;   // "正在完成登录..." with a busy indicator
    std::function<void(LoginController& screen)> closeCompleting;
    std::function<void(LoginController& screen, const QString& text)> showMessage;  // short notice at the bottom
  };

  DeepLinkHandler() = delete;

  // The deep-link receiver and the view, handed over at start.
  static void attach(tavonix::engine::plugins::DeepLinks& receiver, View view);
  // The view with widgets: the completing dialog over `window` and notices at the bottom of `content`.
  static View widgetView(QWidget* content);

  static QCoro::Task<void> initDeepLinks(LoginController* context);
  static QCoro::Task<void> checkPendingAuth(LoginController* context);
  static QCoro::Task<void> _handleDeepLink(QUrl link, LoginController* context);
  static QCoro::Task<void> _completeGoogleLogin(LoginController* context);
  static void dispose();

  // Opens the sign-in page the service named. Only web addresses leave the program: the address comes
  // from the network, and another scheme could start a local program.
  static QCoro::Task<bool> openSignInPage(tavonix::engine::plugins::UrlLauncher& launcher, QUrl address);

  // Host exactly "auth" and path exactly "/callback"; scheme, query and fragment are not looked at.
  static bool isSignInCallback(const QUrl& link);

private:
  static bool isFinished(const std::optional<QString>& status);
  static QCoro::Task<bool> takePendingFlag();
};
