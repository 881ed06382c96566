#pragma once

#include "plugins/window_manager.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <vector>

namespace tavonix::engine::plugins {

// The window plug-in over a top-level QWidget. Close requests are caught with an event filter,
// so the window class needs no cooperation; the window's own close handling (ending the
// program) runs only for closes that pass.
class QtWindowManager : public QObject, public WindowManager {
public:
    explicit QtWindowManager(QWidget* window);
    ~QtWindowManager() override;

    QCoro::Task<> ensureInitialized() override;
    void setResizable(bool resizable) override;
    bool isResizable() const override;
    void setPreventClose(bool preventClose) override;
    bool isPreventClose() const override;
    QCoro::Task<> waitUntilReadyToShow(WindowOptions options) override;
    void show() override;
    void focus() override;
    void hide() override;
    bool isVisible() const override;
    QCoro::Task<> destroy() override;
    void addListener(WindowListener* listener) override;
    void removeListener(WindowListener* listener) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool interceptClose(QEvent* event);
    void notify(const QString& eventName);
    void notifyStateChange();
    void centerOnScreen();

    QPointer<QWidget> window_;
    std::vector<WindowListener*> listeners_;
    bool preventClose_ = false;
    bool destroying_ = false;
    bool wasMinimized_ = false;
};

}  // namespace tavonix::engine::plugins
