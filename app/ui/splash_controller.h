#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QCoroTask>

class Navigator;

// The start-up decision behind the splash screen: one second after it appears, straight to the home
// screen when the stored session still holds or the saved credentials sign in again, else to the
// login screen. It moves only while it (and so its screen) still exists.
class SplashController : public QObject {
public:
  explicit SplashController(Navigator& navigator, QObject* parent = nullptr);

  // Arms the one-shot decision timer.
  void start();

  QCoro::Task<void> _initializeApp();

private:
  void _navigateToLogin();
  void _navigateToHome();

  Navigator& navigator_;
  QTimer decisionTimer_;
};
