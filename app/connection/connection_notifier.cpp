/*
 * Turns connection events into tray notifications, with three flags deciding which events are
 * worth telling. up_ marks a live connection. awaitingReconnect_ is set by a drop or by refused
 * credentials, so that the next connected() announces the return. credentialsRefusedShown_ limits
 * the refusal notice to one per connection, and connected() resets it. With no tray, every notice
 * is dropped.
 */
#include "connection/connection_notifier.h"

#include "connection/vpn_tray_hook.h"

namespace tavonix::app {

ConnectionNotifier::ConnectionNotifier(VpnTrayHook* tray) : tray_(tray) {}

// Ends the statistics subscription before the notifier's own end, so no further refusal or DNS
// push reaches it.
void ConnectionNotifier::stopListening() { pushes_.end(); }

void ConnectionNotifier::connectFailed(const QString& reason)
{
    notify(QStringLiteral("连接失败"), failureText(reason));
}

void ConnectionNotifier::connectTimedOut() { notify(QStringLiteral("连接超时"), QStringLiteral("请检查网络")); }

void ConnectionNotifier::dropped()
{
    up_ = false;
    awaitingReconnect_ = true;
    notify(QStringLiteral("连接已断开"), QStringLiteral("VPN连接已意外断开，请重新连接"));
}

void ConnectionNotifier::onCredentialsRefused(int refusals)
{
    (void)refusals;
    // Refusals that arrive while no connection is up give no notice.
    if (!up_)
        return;
    // One notice per connection: every refused request would repeat it otherwise.
    if (credentialsRefusedShown_)
        return;
    credentialsRefusedShown_ = true;
    // Marking a reconnect as awaited makes the next connected() announce that the connection is
    // back.
    awaitingReconnect_ = true;
    notify(QStringLiteral("代理认证失败"), QStringLiteral("服务器拒绝了代理凭据：流量包可能已用完或密码已更改"));
}

void ConnectionNotifier::connected(const QString& serverTitle)
{
    up_ = true;
    credentialsRefusedShown_ = false;
    // A first connect, or one after the user's own disconnect, gives no notice; only a return
    // after a drop or a refusal does.
    if (!awaitingReconnect_)
        return;
    awaitingReconnect_ = false;
    notify(QStringLiteral("已重新连接"), QStringLiteral("已连接到 ") + serverTitle);
}

void ConnectionNotifier::switchedServer(const QString& serverTitle)
{
    notify(QStringLiteral("服务器已切换"), QStringLiteral("已切换到服务器: ") + serverTitle);
}

void ConnectionNotifier::systemProxy(const QString& text) { notify(QStringLiteral("系统代理"), text); }

void ConnectionNotifier::onDnsChangeDeclined()
{
    notify(QStringLiteral("未更改DNS"),
           QStringLiteral("未获得管理员授权，本次连接未更改DNS设置，网络仍使用原有的DNS服务器"));
}

QString ConnectionNotifier::failureText(const QString& reason)
{
    // The known codes get the dialogs' fixed wording; any other reason follows a prefix, so
    // "timeout" gives "VPN操作失败: timeout".
    if (reason == QLatin1String("no_bundle"))
        return QStringLiteral("您没有可用的流量包，无法启动VPN连接。");
    if (reason == QLatin1String("no_credentials"))
        return QStringLiteral("无法启动VPN：未找到保存的VPN凭据");
    return QStringLiteral("VPN操作失败: ") + reason;
}

void ConnectionNotifier::notify(const QString& title, const QString& text)
{
    if (tray_)
        tray_->notify(title, text);
}

}  // namespace tavonix::app
