#include "ui/splash_controller.h"

#include "app_exception.h"
#include "app_log.h"
#include "services/api_service.h"
#include "settings_store.h"
#include "timing.h"
#include "ui/navigator.h"

#include <QPointer>

SplashController::SplashController(Navigator& navigator, QObject* parent) : QObject(parent), navigator_(navigator) {
  decisionTimer_.setSingleShot(true);
  connect(&decisionTimer_, &QTimer::timeout, this, [this] { _initializeApp(); });
}

void SplashController::start() { decisionTimer_.start(Timing::current().splashDelay); }

QCoro::Task<void> SplashController::_initializeApp() {
  const QPointer<SplashController> self(this);
  try {
    SettingsStore* store = co_await SettingsStore::instance();
    std::optional<QString> token = store->getString(SettingsKeys::token);
    if (!token) token = co_await ApiService::getToken();
    if (!token) {
      if (self) _navigateToLogin();
      co_return;
    }

    if (co_await ApiService::isLoggedIn()) {
      if (self) _navigateToHome();
      co_return;
    }

    const ApiService::Credentials saved = co_await ApiService::getSavedCredentials();
    if (saved.username && saved.password) {
      AppLog::print(QStringLiteral("尝试使用保存的凭据自动登录"));
      if (co_await ApiService::login(*saved.username, *saved.password, *token)) {
        if (self) _navigateToHome();
        co_return;
      }
    }
    if (self) _navigateToLogin();
  } catch (const std::exception& error) {
    AppLog::print(QStringLiteral("初始化应用失败: ") + AppException::textOf(error));
    if (self) _navigateToLogin();
  }
}

void SplashController::_navigateToLogin() { navigator_.replaceWith(QStringLiteral("/login")); }

void SplashController::_navigateToHome() { navigator_.replaceWith(QStringLiteral("/home")); }
