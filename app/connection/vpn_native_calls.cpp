/*
 * Turns each VPN request into a call on one process-wide method channel, building argument maps
 * from typed requests and reading the native answers back as bools, counts, server objects or
 * proxy state. attachChannel must run before any call; until then, or after detachChannel,
 * callNative throws. startVpn and stopVpn let failures reach their caller, while every other call
 * catches them, logs them and answers false, zero, a placeholder server or none.
 * getConnectedServerInfo also consults the catalogue's selected server, and switchServer stores
 * the new selection there once the native side accepts the move.
 */
#include "connection/vpn_native_calls.h"

#include "common/app_log.h"
#include "connection/server_catalogue.h"
#include "connection/vpn_values.h"
#include "contract/channel_contract.h"
#include "engine/encodable_value.h"
#include "engine/method_channel.h"
#include "engine/method_channel_async.h"

#include <memory>
#include <stdexcept>

namespace tavonix::app {

using namespace vpn_values;

namespace {

const QString kNotConnected = QStringLiteral("未连接");

// A function-local static holds the channel, so attach, detach and every call share one slot.
std::unique_ptr<tavonix::engine::MethodChannel>& vpnChannel()
{
    static std::unique_ptr<tavonix::engine::MethodChannel> channel;
    return channel;
}

// Port 0 and a status text in the host field mark a server object that names no real server.
QJsonObject placeholderServer(const QString& host, const QString& title)
{
    return QJsonObject{{QStringLiteral("host"), host}, {QStringLiteral("port"), 0}, {QStringLiteral("title"), title}};
}

}  // namespace

void VpnNativeCalls::attachChannel(tavonix::engine::BinaryMessenger& messenger)
{
    // A second attach replaces the channel that is already attached, which the assignment
    // destroys.
    vpnChannel() = std::make_unique<tavonix::engine::MethodChannel>(messenger, kChannelName);
}

void VpnNativeCalls::detachChannel() { vpnChannel().reset(); }

QCoro::Task<EncodableValue> VpnNativeCalls::callNative(std::string method)
{
    co_return co_await callNative(std::move(method), EncodableValue());
}

QCoro::Task<EncodableValue> VpnNativeCalls::callNative(std::string method, EncodableValue arguments)
{
    // Every request fails here while no channel is attached.
    if (!vpnChannel())
        throw std::runtime_error("MissingPluginException: the VPN channel is not attached");
    co_return co_await tavonix::engine::invokeMethodAsync(*vpnChannel(), method, std::move(arguments));
}

QCoro::Task<bool> VpnNativeCalls::startVpn(StartRequest request)
{
    // Keys come from the shared channel contract; host, port and title pass through as JSON
    // values, and the other strings are converted to UTF-8 std::string.
    const EncodableMap arguments{
        {EncodableValue(contract::key::kProxyHost), toEncodable(request.host)},
        {EncodableValue(contract::key::kProxyPort), toEncodable(request.port)},
        {EncodableValue(contract::key::kUsername), EncodableValue(request.username.toStdString())},
        {EncodableValue(contract::key::kPassword), EncodableValue(request.password.toStdString())},
        {EncodableValue(contract::key::kDnsServer), EncodableValue(request.dns.toStdString())},
        {EncodableValue(contract::key::kDnsPort), toEncodable(QJsonValue(request.dnsPort))},
        {EncodableValue(contract::key::kServerTitle), toEncodable(request.title)},
        {EncodableValue(contract::key::kProxyMode), EncodableValue(request.proxyMode.toStdString())},
    };
    // Failures are not caught here, so the connect sees them and reports them.
    co_return isTrue(co_await callNative(contract::vpn::kStartVpn, EncodableValue(arguments)));
}

QCoro::Task<bool> VpnNativeCalls::stopVpn() { co_return isTrue(co_await callNative(contract::vpn::kStopVpn)); }

QCoro::Task<bool> VpnNativeCalls::isVpnConnected()
{
    try {
        // A failed query answers false, which looks the same as no connection.
        co_return isTrue(co_await callNative(contract::vpn::kIsVpnConnected));
    } catch (const std::exception& error) {
        AppLog::error(kTagVpn, QStringLiteral("检查VPN状态失败"), errorText(error));
    }
    co_return false;
}

QCoro::Task<int> VpnNativeCalls::getActiveConnectionCount()
{
    try {
        const EncodableValue answer = co_await callNative(contract::vpn::kGetActiveConnectionCount);
        // An answer that is not an integer becomes 0; an integer is narrowed to int by the cast.
        co_return static_cast<int>(integerOf(&answer).value_or(0));
    } catch (const std::exception& error) {
        AppLog::error(kTagVpn, QStringLiteral("获取活跃连接数失败"), errorText(error));
    }
    co_return 0;
}

QCoro::Task<QJsonObject> VpnNativeCalls::getConnectedServerInfo()
{
    try {
        const EncodableValue answer = co_await callNative(contract::vpn::kGetCurrentServer);
        // A non-map answer, or one without a non-empty host string, falls through to the selected
        // server or the placeholder below.
        const auto* current = std::get_if<EncodableMap>(&answer);
        const EncodableValue* hostValue =
            current ? tavonix::engine::findValue(*current, contract::key::kHost) : nullptr;
        const auto* host = hostValue ? std::get_if<std::string>(hostValue) : nullptr;
        const std::optional<QJsonObject> selected = ServerCatalogue::selectedServer();
        if (host && !host->empty()) {
            const QString currentHost = QString::fromStdString(*host);
            // A missing port reads as 0 and then matches any port. For example, native host "a"
            // with no port and a selected server {host "a", port 443} returns the selected server.
            const qint64 port = integerOf(tavonix::engine::findValue(*current, contract::key::kPort)).value_or(0);
            // Host and port: two servers of a catalogue may share a host.
            if (selected && selected->value(QStringLiteral("host")) == QJsonValue(currentHost)
                && (port == 0 || selected->value(QStringLiteral("port")).toInteger() == port))
                co_return *selected;
            // A host that is not the selected server's is shown with the native host and port and
            // the unknown-server title.
            co_return QJsonObject{{QStringLiteral("host"), currentHost},
                                  {QStringLiteral("port"), port},
                                  {QStringLiteral("title"), kUnknownServerTitle}};
        }
        // Without a native host, the selected server is still answered; only with no selection
        // does it read as not connected.
        co_return selected ? *selected : placeholderServer(kNotConnected, kNotConnected);
    } catch (const std::exception& error) {
        AppLog::error(kTagVpn, QStringLiteral("获取当前服务器信息失败"), errorText(error));
    }
    // On failure the host field carries a failure text, which keeps this case apart from the
    // not-connected placeholder.
    co_return placeholderServer(QStringLiteral("获取失败"), kUnknownServerTitle);
}

QCoro::Task<bool> VpnNativeCalls::switchServer(QJsonObject server, QString username, QString password)
{
    try {
        const EncodableMap arguments{
            {EncodableValue(contract::key::kProxyHost), toEncodable(server.value(QStringLiteral("host")))},
            {EncodableValue(contract::key::kProxyPort), toEncodable(server.value(QStringLiteral("port")))},
            {EncodableValue(contract::key::kUsername), EncodableValue(username.toStdString())},
            {EncodableValue(contract::key::kPassword), EncodableValue(password.toStdString())},
            {EncodableValue(contract::key::kServerTitle), toEncodable(server.value(QStringLiteral("title")))},
        };
        // The catalogue is updated only after the native side confirms the switch, so a refused
        // switch leaves the old selection in place.
        const bool switched = isTrue(co_await callNative(contract::vpn::kSwitchServer, EncodableValue(arguments)));
        if (switched)
            ServerCatalogue::setSelectedServer(server);
        co_return switched;
    } catch (const std::exception& error) {
        AppLog::error(kTagVpn, QStringLiteral("切换服务器失败"), errorText(error));
    }
    co_return false;
}

QCoro::Task<bool> VpnNativeCalls::setProxyMode(QString mode)
{
    try {
        const EncodableMap arguments{{EncodableValue(contract::key::kProxyMode), EncodableValue(mode.toStdString())}};
        co_return isTrue(co_await callNative(contract::vpn::kSetProxyMode, EncodableValue(arguments)));
    } catch (const std::exception& error) {
        AppLog::error(kTagVpn, QStringLiteral("设置代理模式失败"), errorText(error));
    }
    co_return false;
}

QCoro::Task<std::optional<VpnNativeCalls::SystemProxyState>> VpnNativeCalls::getSystemProxyState()
{
    try {
        const EncodableValue answer = co_await callNative(tavonix::contract::vpn::kGetSystemProxyState);
        const auto* map = std::get_if<EncodableMap>(&answer);
        // An answer that is not a map gives none, the same as a failed call.
        if (!map)
            co_return std::nullopt;
        const EncodableValue* reach = tavonix::engine::findValue(*map, tavonix::contract::key::kReach);
        const EncodableValue* changed = tavonix::engine::findValue(*map, tavonix::contract::key::kChanged);
        const auto* reachText = reach ? std::get_if<std::string>(reach) : nullptr;
        // A missing or non-string reach becomes an empty string, and a missing changed flag reads
        // as false.
        co_return SystemProxyState{reachText ? QString::fromStdString(*reachText) : QString(),
                                   changed && isTrue(*changed)};
    } catch (const std::exception& error) {
        AppLog::error(kTagVpn, QStringLiteral("读取系统代理状态失败"), errorText(error));
    }
    co_return std::nullopt;
}

QCoro::Task<bool> VpnNativeCalls::restoreSystemProxy()
{
    try {
        co_return isTrue(co_await callNative(tavonix::contract::vpn::kRestoreSystemProxy));
    } catch (const std::exception& error) {
        AppLog::error(kTagVpn, QStringLiteral("恢复系统代理失败"), errorText(error));
    }
    co_return false;
}

}  // namespace tavonix::app
