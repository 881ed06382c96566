/*
 * Forwards each request to a ProxyConfigBackend, logs the outcome, and records successful writes
 * in BridgeState flags. The backend answers with a failure text, or with nothing on success, and
 * only success touches the state. Every call writes, with no check of the session first.
 */
#include "system_proxy_settings.h"

#include "bridge_state.h"

#include <utility>

namespace tavonix::bridge {

SystemProxySettings::SystemProxySettings(std::unique_ptr<ProxyConfigBackend> backend, LogSink log)
    : backend_(std::move(backend)), log_(std::move(log))
{
}

bool SystemProxySettings::setPacUrl(BridgeState& state, const std::string& url)
{
    // A returned text is the backend's reason for refusing the write.
    if (const std::optional<std::string> failure = backend_->useAutoConfigUrl(url)) {
        logError(log_, "设置PAC URL失败: " + *failure);
        return false;
    }
    logInfo(log_, "成功设置系统PAC为: " + url);
    // The flag is set only after the backend accepted the URL.
    state.pacApplied = true;
    return true;
}

bool SystemProxySettings::setGlobalProxy(BridgeState& state, const std::string& host, std::uint16_t port)
{
    // The address is built before the call so that the success log can name it.
    const std::string address = host + ":" + std::to_string(port);
    if (const std::optional<std::string> failure = backend_->useProxyServer(host, port)) {
        logError(log_, "设置全局代理失败: " + *failure);
        return false;
    }
    logInfo(log_, "成功设置系统全局代理为: " + address);
    state.globalProxyApplied = true;
    return true;
}

// No state is passed in, so pacApplied and globalProxyApplied keep whatever values they had.
bool SystemProxySettings::resetPac()
{
    if (const std::optional<std::string> failure = backend_->useDirect()) {
        logError(log_, "重置代理设置失败: " + *failure);
        return false;
    }
    logInfo(log_, "成功重置系统PAC设置");
    return true;
}

}  // namespace tavonix::bridge
