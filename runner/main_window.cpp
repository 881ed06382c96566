/*
 * Builds the one top-level window: a zero-margin vertical layout holding a single content widget
 * for the module's screens, then createWindow sets the flags, title, fixed size and position.
 * Closing accepts the event and ends the event loop only after setQuitOnClose(true). The bridge
 * goes away in shutDownBridge or, at the latest, in the destructor.
 */
#include "main_window.h"

#include "bridge/platform/local_time_text.h"
#include "native_bridge.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QVBoxLayout>
#include <QWindow>

#include <iostream>

namespace tavonix::runner {

MainWindow::MainWindow()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    contentArea_ = new QWidget(this);
    contentArea_->setObjectName(QStringLiteral("contentArea"));
    layout->addWidget(contentArea_);
    std::cout << "[" << bridge::currentLocalTimeText() << "] 主窗口已初始化" << std::endl;
}

// Resetting in the body stops the bridge while the window and its child widgets still exist.
MainWindow::~MainWindow() { bridge_.reset(); }

bool MainWindow::createWindow(const QString& title, QPoint origin, QSize size)
{
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowTitle(title);
    setFixedSize(size);
    move(origin);
    winId();  // creates the native window now, so a desktop that refuses it is noticed here
    return windowHandle() != nullptr;
}

void MainWindow::attachBridge(std::unique_ptr<NativeBridge> bridge) { bridge_ = std::move(bridge); }

void MainWindow::shutDownBridge() { bridge_.reset(); }

// Only the children go; the content area itself stays, so contentArea() keeps returning a live
// widget.
void MainWindow::releaseContent()
{
    for (QObject* child : contentArea_->children())
        delete child;
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Always accepted, so the window hides; without quitOnClose_ the event loop keeps running.
    event->accept();
    if (quitOnClose_)
        QCoreApplication::quit();
}

}  // namespace tavonix::runner
