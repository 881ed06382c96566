#include "system_proxy/system_proxy_settings.h"

#include <utility>

namespace tavonix::bridge {

SystemProxySettings::SystemProxySettings(std::unique_ptr<ProxyConfigBackend> backend, LogSink log,
                                         std::unique_ptr<ProxyConfigReader> reader)
    : backend_(std::move(backend)), log_(std::move(log)), reader_(std::move(reader))
{}

std::optional<AppliedProxy> SystemProxySettings::setPacUrl(const std::string& url)
{
    if (leavesSystemAlone())
        return std::nullopt;
    if (const std::optional<std::string> failure = backend_->useAutoConfigUrl(url)) {
        logError(log_, "设置PAC URL失败: " + *failure);
        return std::nullopt;
    }
    logInfo(log_, "成功设置系统PAC为: " + url);
    return AppliedProxy::pac(url);
}

std::optional<AppliedProxy> SystemProxySettings::setGlobalProxy(const std::string& host, std::uint16_t port)
{
    if (leavesSystemAlone())
        return std::nullopt;
    const std::string address = host + ":" + std::to_string(port);
    if (const std::optional<std::string> failure = backend_->useProxyServer(host, port)) {
        logError(log_, "设置全局代理失败: " + *failure);
        return std::nullopt;
    }
    logInfo(log_, "成功设置系统全局代理为: " + address);
    return AppliedProxy::global(host, port);
}

bool SystemProxySettings::resetPac()
{
    // Nothing was written in such a session, so there is nothing of ours to take back.
    if (leavesSystemProxyAlone(reach()))
        return true;
    if (const std::optional<std::string> failure = backend_->useDirect()) {
        logError(log_, "重置代理设置失败: " + *failure);
        return false;
    }
    logInfo(log_, "成功重置系统PAC设置");
    return true;
}

SystemProxyReach SystemProxySettings::reach() { return reader_ ? reader_->reach() : SystemProxyReach::Desktop; }

bool SystemProxySettings::leavesSystemAlone()
{
    switch (reach()) {
        case SystemProxyReach::RunAsRoot:
            // Under sudo the settings written would be root's, which the user's desktop never reads.
            logInfo(log_, "以root身份运行时不更改系统代理");
            return true;
        case SystemProxyReach::MachinePolicy:
            // The machine's settings apply to every user; per-user writes would be void.
            logInfo(log_, "系统策略禁止按用户设置代理");
            return true;
        default:
            return false;
    }
}

bool SystemProxySettings::stillHolds(const AppliedProxy& applied) { return !reader_ || reader_->stillHolds(applied); }

}  // namespace tavonix::bridge
