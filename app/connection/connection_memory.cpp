/*
 * Keeps one stored flag saying whether the last run ended connected, and connects again at start
 * when it is set. remember writes the flag only when it differs from the stored one, and only if
 * the store has already loaded. reconnectIfRemembered checks the flag, then an available bundle,
 * then saved credentials, stopping with a log line at the first that fails. Errors in either are
 * logged, never thrown to the caller.
 */
#include "connection/connection_memory.h"

#include "account/api_service.h"
#include "common/app_exception.h"
#include "common/app_log.h"
#include "connection/vpn_service.h"
#include "settings/settings_store.h"

namespace tavonix::app {

namespace {

bool isPresentAndNotEmpty(const std::optional<QString>& value) { return value && !value->isEmpty(); }

QCoro::Task<bool> wasConnectedAtLastEnd()
{
    SettingsStore* store = co_await SettingsStore::instance();
    // A flag that was never written counts as not connected.
    co_return store->getBool(SettingsKeys::reconnectAtStart).value_or(false);
}

}  // namespace

QCoro::Task<void> ConnectionMemory::remember(bool connected)
{
    try {
        // Also called on the way out: a store that never loaded (the secret store still not answering)
        // holds nothing to change, and waiting for it would keep quitting from ending.
        SettingsStore* store = SettingsStore::loadedInstance();
        if (!store)
            co_return;
        // Writing only on a change skips a store write whenever the stored value is already right.
        if (store->getBool(SettingsKeys::reconnectAtStart).value_or(false) != connected)
            co_await store->setBool(SettingsKeys::reconnectAtStart, connected);
    } catch (const std::exception& error) {
        AppLog::print(QStringLiteral("保存连接状态失败: ") + AppException::textOf(error));
    }
}

QCoro::Task<void> ConnectionMemory::reconnectIfRemembered()
{
    try {
        if (!co_await wasConnectedAtLastEnd())
            co_return;
        AppLog::print(QStringLiteral("上次退出时VPN处于连接状态，正在重新连接"));
        if (!co_await ApiService::hasAvailableBundle()) {
            AppLog::print(QStringLiteral("无法重新连接VPN：没有可用流量包"));
            co_return;
        }
        const ApiService::Credentials credentials = co_await ApiService::getVpnCredentials();
        // Credentials that are present but empty count as missing, just like absent ones.
        if (!isPresentAndNotEmpty(credentials.username) || !isPresentAndNotEmpty(credentials.password)) {
            AppLog::print(QStringLiteral("无法重新连接VPN：未找到VPN凭据"));
            co_return;
        }
        // Errors thrown by startVpn are only logged below; no notice reaches the user from here.
        co_await VpnService::startVpn(*credentials.username, *credentials.password);
    } catch (const std::exception& error) {
        AppLog::print(QStringLiteral("重新连接VPN失败: ") + AppException::textOf(error));
    }
}

}  // namespace tavonix::app
