#include "connection/proxy_mode_setting.h"

#include "common/app_exception.h"
#include "common/app_log.h"
#include "connection/vpn_native_calls.h"
#include "connection/vpn_service.h"
#include "contract/channel_contract.h"
#include "settings/settings_store.h"

namespace tavonix::app {

ProxyModeSetting& ProxyModeSetting::instance()
{
    static ProxyModeSetting* const setting = new ProxyModeSetting;  // lives as long as the process
    return *setting;
}

QString ProxyModeSetting::nameOf(Mode mode)
{
    return mode == Mode::Global ? QLatin1String(contract::mode::kGlobal) : QLatin1String(contract::mode::kPac);
}

std::optional<ProxyModeSetting::Mode> ProxyModeSetting::modeNamed(const QString& name)
{
    if (name == QLatin1String(contract::mode::kPac))
        return Mode::Pac;
    if (name == QLatin1String(contract::mode::kGlobal))
        return Mode::Global;
    return std::nullopt;
}

QCoro::Task<ProxyModeSetting::Mode> ProxyModeSetting::load()
{
    try {
        SettingsStore* settings = co_await SettingsStore::instance();
        if (const std::optional<QString> name = settings->getString(SettingsKeys::proxyMode))
            co_return modeNamed(*name).value_or(Mode::Pac);
    } catch (const std::exception& error) {
        AppLog::print(QStringLiteral("读取代理模式失败: ") + AppException::textOf(error));
    }
    co_return Mode::Pac;
}

QCoro::Task<void> ProxyModeSetting::store(Mode mode)
{
    SettingsStore* settings = co_await SettingsStore::instance();
    co_await settings->setString(SettingsKeys::proxyMode, nameOf(mode));
}

QCoro::Task<bool> ProxyModeSetting::change(Mode mode)
{
    const Mode previous = co_await load();
    bool applied = false;
    try {
        // 1. Stored first: a connect that starts meanwhile already reads the new mode.
        co_await store(mode);
        // 2. The native side applies it to a running connection, or keeps it for the next one.
        applied = co_await VpnNativeCalls::setProxyMode(nameOf(mode));
        // 3. Refused: the mode that held stays, in the store as in the system.
        if (!applied)
            co_await store(previous);
    } catch (const std::exception& error) {
        AppLog::print(QStringLiteral("保存代理模式失败: ") + AppException::textOf(error));
    }
    if (applied) {
        AppLog::print(mode == Mode::Global ? QStringLiteral("已切换到全局模式") : QStringLiteral("已切换到PAC模式"));
    } else {
        AppLog::print(QStringLiteral("切换代理模式失败"));
    }
    emit modeChanged(applied ? mode : previous);
    co_return applied;
}

}  // namespace tavonix::app
