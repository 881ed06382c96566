#include "connection/vpn_service.h"

#include "account/api_service.h"
#include "account/service_http_client.h"
#include "common/app_exception.h"
#include "common/app_log.h"
#include "common/deployment_config.h"
#include "common/json_text.h"
#include "common/timing.h"
#include "connection/proxy_mode_setting.h"
#include "connection/server_preference.h"
#include "connection/vpn_host_lookup.h"
#include "connection/vpn_values.h"
#include "contract/channel_contract.h"
#include "engine/encodable_value.h"
#include "engine/method_channel.h"
#include "engine/method_channel_async.h"
#include "engine/platform_exception.h"
#include <QCoroSignal>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QPointer>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace tavonix::app {

// The native end of the VPN channel and the questions it answers.

using namespace vpn_values;

namespace {
std::unique_ptr<tavonix::engine::MethodChannel>& vpnChannel()
{
    static std::unique_ptr<tavonix::engine::MethodChannel> channel;
    return channel;
}
}  // namespace
void VpnService::attachChannel(tavonix::engine::BinaryMessenger& messenger)
{
    vpnChannel() = std::make_unique<tavonix::engine::MethodChannel>(messenger, kChannelName);
}

void VpnService::detachChannel() { vpnChannel().reset(); }

QCoro::Task<EncodableValue> VpnService::callNative(std::string method)
{
    co_return co_await callNative(std::move(method), EncodableValue());
}

QCoro::Task<EncodableValue> VpnService::callNative(std::string method, EncodableValue arguments)
{
    if (!vpnChannel())
        throw std::runtime_error("MissingPluginException: the VPN channel is not attached");
    co_return co_await tavonix::engine::invokeMethodAsync(*vpnChannel(), method, std::move(arguments));
}

QCoro::Task<bool> VpnService::isVpnConnected()
{
    try {
        co_return isTrue(co_await callNative(contract::vpn::kIsVpnConnected));
    } catch (const std::exception& error) {
        ApiService::logError(kTagVpn, QStringLiteral("检查VPN状态失败"), errorText(error));
    }
    co_return false;
}

QCoro::Task<int> VpnService::getActiveConnectionCount()
{
    try {
        const EncodableValue answer = co_await callNative(contract::vpn::kGetActiveConnectionCount);
        co_return static_cast<int>(integerOf(&answer).value_or(0));
    } catch (const std::exception& error) {
        ApiService::logError(kTagVpn, QStringLiteral("获取活跃连接数失败"), errorText(error));
    }
    co_return 0;
}

QCoro::Task<QJsonObject> VpnService::getConnectedServerInfo()
{
    try {
        const EncodableValue answer = co_await callNative(contract::vpn::kGetCurrentServer);
        const auto* current = std::get_if<EncodableMap>(&answer);
        const EncodableValue* hostValue =
            current ? tavonix::engine::findValue(*current, contract::key::kHost) : nullptr;
        const auto* host = hostValue ? std::get_if<std::string>(hostValue) : nullptr;
        const std::optional<ServerEntry>& selected = selectedServerSlot();
        if (host && !host->empty()) {
            const QString currentHost = QString::fromStdString(*host);
            const qint64 port = integerOf(tavonix::engine::findValue(*current, contract::key::kPort)).value_or(0);
            // Host and port: two servers of a catalogue may share a host.
            if (selected && selected->value(QStringLiteral("host")) == QJsonValue(currentHost)
                && (port == 0 || selected->value(QStringLiteral("port")).toInteger() == port))
                co_return *selected;
            co_return QJsonObject{{QStringLiteral("host"), currentHost},
                                  {QStringLiteral("port"), port},
                                  {QStringLiteral("title"), kUnknownServerTitle}};
        }
        co_return selected ? *selected : placeholderServer(kNotConnected, kNotConnected);
    } catch (const std::exception& error) {
        ApiService::logError(kTagVpn, QStringLiteral("获取当前服务器信息失败"), errorText(error));
    }
    co_return placeholderServer(QStringLiteral("获取失败"), kUnknownServerTitle);
}

QCoro::Task<bool> VpnService::switchServer(ServerEntry server, QString username, QString password)
{
    try {
        const EncodableMap arguments{
            {EncodableValue(contract::key::kProxyHost), toEncodable(server.value(QStringLiteral("host")))},
            {EncodableValue(contract::key::kProxyPort), toEncodable(server.value(QStringLiteral("port")))},
            {EncodableValue(contract::key::kUsername), EncodableValue(username.toStdString())},
            {EncodableValue(contract::key::kPassword), EncodableValue(password.toStdString())},
            {EncodableValue(contract::key::kServerTitle), toEncodable(server.value(QStringLiteral("title")))},
        };
        const bool switched = isTrue(co_await callNative(contract::vpn::kSwitchServer, EncodableValue(arguments)));
        if (switched)
            selectedServerSlot() = server;
        co_return switched;
    } catch (const std::exception& error) {
        ApiService::logError(kTagVpn, QStringLiteral("切换服务器失败"), errorText(error));
    }
    co_return false;
}

QCoro::Task<bool> VpnService::setProxyMode(QString mode)
{
    try {
        const EncodableMap arguments{{EncodableValue(contract::key::kProxyMode), EncodableValue(mode.toStdString())}};
        co_return isTrue(co_await callNative(contract::vpn::kSetProxyMode, EncodableValue(arguments)));
    } catch (const std::exception& error) {
        ApiService::logError(kTagVpn, QStringLiteral("设置代理模式失败"), errorText(error));
    }
    co_return false;
}

QCoro::Task<std::optional<VpnService::SystemProxyState>> VpnService::getSystemProxyState()
{
    try {
        const EncodableValue answer = co_await callNative(tavonix::contract::vpn::kGetSystemProxyState);
        const auto* map = std::get_if<EncodableMap>(&answer);
        if (!map)
            co_return std::nullopt;
        const EncodableValue* reach = tavonix::engine::findValue(*map, tavonix::contract::key::kReach);
        const EncodableValue* changed = tavonix::engine::findValue(*map, tavonix::contract::key::kChanged);
        const auto* reachText = reach ? std::get_if<std::string>(reach) : nullptr;
        co_return SystemProxyState{reachText ? QString::fromStdString(*reachText) : QString(),
                                   changed && isTrue(*changed)};
    } catch (const std::exception& error) {
        ApiService::logError(kTagVpn, QStringLiteral("读取系统代理状态失败"), errorText(error));
    }
    co_return std::nullopt;
}

QCoro::Task<bool> VpnService::restoreSystemProxy()
{
    try {
        co_return isTrue(co_await callNative(tavonix::contract::vpn::kRestoreSystemProxy));
    } catch (const std::exception& error) {
        ApiService::logError(kTagVpn, QStringLiteral("恢复系统代理失败"), errorText(error));
    }
    co_return false;
}

}  // namespace tavonix::app
