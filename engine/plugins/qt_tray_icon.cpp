#include "plugins/qt_tray_icon.h"

#include <QActionGroup>
#include <QCursor>
#include <QIcon>
#include <QImageReader>
#include <QPointer>

#include <algorithm>
#include <map>
#include <stdexcept>

namespace tavonix::engine::plugins {

QtTrayIcon::QtTrayIcon() { connect(&icon_, &QSystemTrayIcon::activated, this, &QtTrayIcon::onActivated); }

QtTrayIcon::~QtTrayIcon()
{
    icon_.hide();
    icon_.setContextMenu(nullptr);
}

QCoro::Task<> QtTrayIcon::setIcon(const QString& title, const QString& iconPath)
{
    QIcon picture;
    if (!iconPath.isEmpty()) {
        QImageReader reader(iconPath);
        const QImage image = reader.read();
        if (image.isNull())
            throw std::runtime_error("tray icon " + iconPath.toStdString() + ": " + reader.errorString().toStdString());
        picture = QIcon(QPixmap::fromImage(image));
    }
    icon_.setIcon(picture);
    iconPath_ = iconPath;
    // Desktops without a tooltip of their own show the title.
    if (icon_.toolTip().isEmpty())
        icon_.setToolTip(title);
    icon_.show();
    co_return;
}

QCoro::Task<> QtTrayIcon::setToolTip(const QString& toolTip)
{
    icon_.setToolTip(toolTip);
    co_return;
}

QCoro::Task<> QtTrayIcon::showMessage(const QString& title, const QString& text)
{
    if (!icon_.isVisible())
        co_return;
    // Copied before the first wait: callers do not wait for the notice, and their texts are gone by the
    // time the server answers.
    const Notice notice{title, text, iconPath_, kMessageDuration};
    const QPointer<QtTrayIcon> alive(this);
    // Qt would hand the text to a notification server that reads markup as it is (see
    // FreedesktopNotifications); its own balloons, where there is no such server, show plain text.
    if (notifications_) {
        const bool taken = co_await notifications_->show(notice);
        if (taken)
            co_return;
    }
    if (alive && icon_.isVisible())
        icon_.showMessage(notice.title, notice.text, icon_.icon(), kMessageDuration);
}

QCoro::Task<> QtTrayIcon::setContextMenu(TrayMenu menu)
{
    auto built = std::make_unique<QMenu>();
    std::map<int, QActionGroup*> radioGroups;  // owned by the menu
    for (TrayMenuItem& item : menu) {
        if (item.isSeparator) {
            built->addSeparator();
            continue;
        }
        QAction* action = built->addAction(item.label);
        action->setEnabled(item.enabled);
        action->setCheckable(item.checkable);
        action->setChecked(item.checked);
        if (item.radioGroup != 0) {
            QActionGroup*& group = radioGroups[item.radioGroup];
            if (!group)
                group = new QActionGroup(built.get());
            group->addAction(action);
        }
        if (item.onClick)
            connect(action, &QAction::triggered, this, [onClick = std::move(item.onClick)] { onClick(); });
    }
    // Desktops whose notification area draws the menu itself (status notifier items) need it
    // attached; the others open it through popUpContextMenu on "right-click".
    icon_.setContextMenu(built.get());
    // The old menu may be the one whose entry is running this very call: let it finish first.
    if (menu_)
        menu_.release()->deleteLater();
    menu_ = std::move(built);
    co_return;
}

QCoro::Task<> QtTrayIcon::popUpContextMenu()
{
    if (menu_ && !menu_->isVisible())
        menu_->popup(QCursor::pos());
    co_return;
}

QCoro::Task<> QtTrayIcon::destroy()
{
    icon_.hide();
    co_return;
}

bool QtTrayIcon::isAvailable() const
{
    // Asks the desktop afresh each time (the XEmbed tray's selection owner, or the StatusNotifier
    // watcher on the session bus), so it follows a notification area that appears or goes away.
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void QtTrayIcon::addListener(TrayIconListener* listener)
{
    if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
        listeners_.push_back(listener);
}

void QtTrayIcon::removeListener(TrayIconListener* listener) { std::erase(listeners_, listener); }

QString QtTrayIcon::eventNameFor(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
        case QSystemTrayIcon::Trigger:
            return QStringLiteral("click");
        case QSystemTrayIcon::Context:
            return QStringLiteral("right-click");
        case QSystemTrayIcon::DoubleClick:
            return QStringLiteral("double-click");
        case QSystemTrayIcon::MiddleClick:
            return QStringLiteral("middle-click");
        default:
            return {};
    }
}

void QtTrayIcon::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    const QString name = eventNameFor(reason);
    if (name.isEmpty())
        return;
    const std::vector<TrayIconListener*> snapshot = listeners_;
    for (TrayIconListener* listener : snapshot) {
        if (std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end())
            listener->onTrayIconEvent(name);
    }
}

}  // namespace tavonix::engine::plugins
