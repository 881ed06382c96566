#pragma once

#include <QPoint>
#include <QSize>
#include <QString>
#include <QWidget>

#include <memory>

namespace tavonix::runner {

class NativeBridge;

// The program's one top-level window: a title bar with minimise and close (no maximise), a fixed
// size, and the content area where the application module puts its screens. It owns the native
// bridge, so destroying it tears the bridge down.
class MainWindow : public QWidget {
public:
    MainWindow();
    ~MainWindow() override;

    // `origin` is the outer window's top-left corner, `size` the content's size, both in logical
    // pixels. false when the desktop gave no window.
    bool createWindow(const QString& title, QPoint origin, QSize size);
    // When set, a close that is not intercepted ends the event loop.
    void setQuitOnClose(bool quitOnClose) { quitOnClose_ = quitOnClose; }
    QWidget* contentArea() const { return contentArea_; }

    void attachBridge(std::unique_ptr<NativeBridge> bridge);
    // Stops the local proxy and restores the system's settings now rather than when the window goes.
    void shutDownBridge();
    // Deletes the module's screens while the plug-ins they may still reach are alive.
    void releaseContent();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* contentArea_ = nullptr;
    bool quitOnClose_ = false;
    std::unique_ptr<NativeBridge> bridge_;
};

}  // namespace tavonix::runner
