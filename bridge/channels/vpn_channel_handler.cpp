/*
 * Serves the VPN channel. Each call is looked up by name in a table of member functions, runs
 * against the shared BridgeState and answers through its MethodResult. A connect runs as a
 * ConnectTransaction that uses this handler's proxy-mode step. The same step serves mode switches
 * and restores, and it records what it applied so that state polls can tell whether another
 * program has since changed the system proxy. stopVpn and shutDown undo what a connection applied:
 * DNS when a reset is due, then the system proxy when applied, then the local proxy.
 */
#include "channels/vpn_channel_handler.h"

#include "channels/connect_transaction.h"
#include "system_proxy/pac_urls.h"

#include <thread>
#include <utility>

namespace tavonix::bridge {

namespace {

using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodResult;

constexpr const char* kInvalidArguments = "INVALID_ARGUMENTS";
constexpr const char* kMissingArguments = "缺少必要参数";
constexpr const char* kInvalidProxyMode = "无效的代理模式";
constexpr const char* kLoopbackHost = "127.0.0.1";

// Text that stol cannot parse gives 0 instead of throwing. For example, "abc" gives 0 and "8080"
// gives 8080.
std::int32_t decimalOrZero(const std::string& text)
{
    try {
        return static_cast<std::int32_t>(std::stol(text));
    } catch (const std::exception&) {
        return 0;
    }
}

EncodableValue connectionRecordValue(const TcpConnectionRecord& record)
{
    return EncodableMap{{contract::key::kSourceIp, record.sourceIp}, {contract::key::kSourcePort, record.sourcePort},
                        {contract::key::kDestIp, record.destIp},     {contract::key::kDestPort, record.destPort},
                        {contract::key::kIsRouted, record.isRouted}, {contract::key::kTimestamp, record.timestamp}};
}

}  // namespace

// Calls are matched against these names in order. A name that is not in the table is answered with
// notImplemented.
const VpnChannelHandler::NamedMethod VpnChannelHandler::kMethods[] = {
    {contract::vpn::kStartVpn, &VpnChannelHandler::startVpn},
    {contract::vpn::kStopVpn, &VpnChannelHandler::stopVpn},
    {contract::vpn::kIsVpnConnected, &VpnChannelHandler::isVpnConnected},
    {contract::vpn::kGetCurrentServer, &VpnChannelHandler::getCurrentServer},
    {contract::vpn::kGetActiveConnectionCount, &VpnChannelHandler::getActiveConnectionCount},
    {contract::vpn::kRecordTcpConnection, &VpnChannelHandler::recordTcpConnection},
    {contract::vpn::kGetTcpConnections, &VpnChannelHandler::getTcpConnections},
    {contract::vpn::kClearTcpConnections, &VpnChannelHandler::clearTcpConnections},
    {contract::vpn::kStartProxyServer, &VpnChannelHandler::startProxyServer},
    {contract::vpn::kStopProxyServer, &VpnChannelHandler::stopProxyServer},
    {contract::vpn::kResetSystemPac, &VpnChannelHandler::resetSystemPac},
    {contract::vpn::kSetSystemDns, &VpnChannelHandler::setSystemDns},
    {contract::vpn::kResetSystemDns, &VpnChannelHandler::resetSystemDns},
    {contract::vpn::kIsProxyServerRunning, &VpnChannelHandler::isProxyServerRunning},
    {contract::vpn::kSetProxyMode, &VpnChannelHandler::setProxyMode},
    {contract::vpn::kSwitchServer, &VpnChannelHandler::switchServer},
    {contract::vpn::kGetSystemProxyState, &VpnChannelHandler::getSystemProxyState},
    {contract::vpn::kRestoreSystemProxy, &VpnChannelHandler::restoreSystemProxy},
};

VpnChannelHandler::VpnChannelHandler(LogSink log, std::unique_ptr<SystemProxySettings> systemProxy,
                                     std::unique_ptr<DnsSettings> systemDns, VpnChannelOptions options)
    : state_(std::move(log), std::move(systemProxy), std::move(systemDns), options)
{}

TrafficCounters& VpnChannelHandler::trafficCounters() { return state_.traffic; }

void VpnChannelHandler::setTrafficCallback(proxy::LocalProxyServer::StatsCallback callback)
{
    // The callback goes straight to the local proxy, so this must be called before shutDown
    // destroys it.
    state_.localProxy->setStatsCallback(std::move(callback));
}

void VpnChannelHandler::setDnsResetDueListener(DnsSettings::ResetDueListener listener)
{
    state_.systemDns->setResetDueListener(std::move(listener));
}

SystemSettingsInUse VpnChannelHandler::systemSettings()
{
    // These are references into state_ and stay valid only as long as this handler.
    return {*state_.systemProxy, *state_.systemDns, state_.dnsChange};
}

void VpnChannelHandler::shutDown()
{
    // The proxy is stopped first and the system proxy and DNS are reset next. Only then is the
    // local proxy destroyed, after which the traffic source reports null. Unlike stopVpn, the
    // applied flags and connection state are left as they are.
    if (localProxyRunning())
        state_.localProxy->stop();
    if (state_.systemProxyApplied())
        state_.systemProxy->resetPac();
    if (state_.dnsChange.resetDue)
        state_.systemDns->resetDns(state_.dnsChange);
    state_.localProxy.reset();
}

void VpnChannelHandler::handleMethodCall(const engine::MethodCall& call, std::unique_ptr<MethodResult> result)
{
    // The system proxy's state is polled every few seconds while connected; its changes are logged instead.
    if (call.method() != contract::vpn::kGetSystemProxyState)
        logInfo(state_.log, "收到VPN通道调用: " + call.method());
    // A linear search; the first entry whose name matches runs.
    for (const NamedMethod& named : kMethods) {
        if (call.method() == named.name) {
            (this->*named.method)(call.arguments(), *result);
            return;
        }
    }
    result->notImplemented();
}

void VpnChannelHandler::startVpn(const Arguments& arguments, MethodResult& result)
{
    const std::optional<ChannelArguments> values = ChannelArguments::from(arguments);
    if (!values) {
        result.error(kInvalidArguments, kMissingArguments);
        return;
    }
    ConnectTransaction connect(state_, [this](ProxyMode mode) { return applyProxyMode(mode); });
    // The transaction undoes its own steps when it fails, so nothing is left to clean up here.
    if (!connect.run(*values)) {
        // A non-empty port message means the local port was taken. That case comes back as a
        // channel error rather than as false.
        if (!connect.portTakenMessage().empty())
            result.error(contract::vpn::kPortInUseError, connect.portTakenMessage());
        else
            result.success(false);
        return;
    }
    // Gives the system time to take up the new proxy settings before the caller starts polling.
    std::this_thread::sleep_for(state_.options.startVpnSettleTime);
    // The totals are zeroed only once the connect has held.
    state_.traffic.bytesSent = 0;
    state_.traffic.bytesReceived = 0;
    result.success(true);
}

bool VpnChannelHandler::applyProxyMode(ProxyMode mode)
{
    // Any mode other than Global is applied as the route PAC.
    return mode == ProxyMode::Global ? applyGlobalProxy() : applyRoutePac();
}

bool VpnChannelHandler::applyRoutePac()
{
    const std::string localPort = std::to_string(state_.localProxy->boundPort());
    logInfo(state_.log, "正在设置PAC: " + routePacUrl());
    logInfo(state_.log, "请确认PAC文件包含将请求定向到本地代理 127.0.0.1:" + localPort + " 的规则");
    // On success the applied proxy is recorded, so that getSystemProxyState and restoreSystemProxy
    // can compare the system against it later.
    const std::optional<AppliedProxy> applied = state_.systemProxy->setPacUrl(routePacUrl());
    if (!applied) {
        logError(state_.log, "设置系统PAC失败");
        return false;
    }
    state_.recordAppliedProxy(*applied);
    logInfo(state_.log, "系统PAC设置成功");
    return true;
}

bool VpnChannelHandler::applyGlobalProxy()
{
    // For example, while boundPort is still 0 the system proxy points at options.localProxyPort.
    const std::uint16_t port = localProxyPortInUse();
    logInfo(state_.log, std::string("正在设置全局代理: ") + kLoopbackHost + ":" + std::to_string(port));
    const std::optional<AppliedProxy> applied = state_.systemProxy->setGlobalProxy(kLoopbackHost, port);
    if (!applied) {
        logError(state_.log, "设置系统全局代理失败");
        return false;
    }
    state_.recordAppliedProxy(*applied);
    logInfo(state_.log, "系统全局代理设置成功");
    return true;
}

std::uint16_t VpnChannelHandler::localProxyPortInUse() const
{
    // The engine may take its port only after start() returned; until then the asked-for one holds.
    const std::uint16_t bound = state_.localProxy->boundPort();
    // A bound port of 0 means the engine has not taken a port yet.
    return bound != 0 ? bound : state_.options.localProxyPort;
}

void VpnChannelHandler::stopVpn(const Arguments&, MethodResult& result)
{
    logInfo(state_.log, "停止VPN连接");
    state_.traffic.dnsChangeDeclined = false;  // a notice not yet shown belongs to the connection that ends
    // DNS is undone first, then the system proxy, then the local proxy: the reverse of the
    // connect's order.
    if (state_.dnsChange.resetDue)
        state_.systemDns->resetDns(state_.dnsChange);
    // The flags and the applied record are cleared whenever a reset is attempted, whatever
    // resetPac answers.
    if (state_.systemProxyApplied()) {
        state_.systemProxy->resetPac();
        state_.pacApplied = false;
        state_.globalProxyApplied = false;
        state_.appliedProxy.reset();
    }
    // A new connection's outside change is logged again.
    outsideChangeLogged_ = false;
    stopLocalProxyIfRunning();
    state_.vpnConnected = false;
    state_.traffic.activeConnectionCount = 0;
    state_.currentServer = BridgeState::unconnectedServer();
    // The wait blocks the calling thread before the answer is sent.
    std::this_thread::sleep_for(state_.options.stopVpnSettleTime);
    result.success(true);
}

void VpnChannelHandler::switchServer(const Arguments& arguments, MethodResult& result)
{
    const std::optional<ChannelArguments> values = ChannelArguments::from(arguments);
    const std::string host = values ? values->stringOr(contract::key::kProxyHost) : std::string();
    const std::int32_t port = values ? values->int32Or(contract::key::kProxyPort) : 0;
    // An empty host or a value that is not a port number is refused before anything is logged or
    // changed.
    if (host.empty() || !isPortNumber(port)) {
        result.error(kInvalidArguments, kMissingArguments);
        return;
    }
    logInfo(state_.log, "切换服务器到: " + host + ":" + std::to_string(port));
    // The switch fails without touching the current server when there is no connection, when the
    // proxy is not running, or when the proxy refuses the new upstream.
    if (!state_.vpnConnected || !localProxyRunning()
        || !state_.localProxy->switchUpstream(host, static_cast<std::uint16_t>(port),
                                              values->stringOr(contract::key::kUsername),
                                              values->stringOr(contract::key::kPassword))) {
        logError(state_.log, "切换服务器失败: 没有运行中的连接");
        result.success(false);
        return;
    }
    const std::string title = values->stringOr(contract::key::kServerTitle);
    // The port is stored as text; getCurrentServer turns it back into a number through
    // decimalOrZero.
    state_.currentServer = {{contract::key::kHost, host},
                            {contract::key::kPort, std::to_string(port)},
                            {contract::key::kTitle, title.empty() ? kUnnamedServerTitle : title}};
    result.success(true);
}

void VpnChannelHandler::isVpnConnected(const Arguments&, MethodResult& result)
{
    logInfo(state_.log, std::string("检查VPN连接状态: ") + (state_.vpnConnected ? "已连接" : "未连接"));
    result.success(state_.vpnConnected);
}

void VpnChannelHandler::getCurrentServer(const Arguments&, MethodResult& result)
{
    // The stored port text is answered as a number, 0 when it does not parse.
    result.success(EncodableMap{{contract::key::kHost, state_.currentServer[contract::key::kHost]},
                                {contract::key::kPort, decimalOrZero(state_.currentServer[contract::key::kPort])},
                                {contract::key::kTitle, state_.currentServer[contract::key::kTitle]}});
}

void VpnChannelHandler::getActiveConnectionCount(const Arguments&, MethodResult& result)
{
    result.success(state_.traffic.activeConnectionCount.load());
}

void VpnChannelHandler::recordTcpConnection(const Arguments& arguments, MethodResult& result)
{
    const std::optional<ChannelArguments> values = ChannelArguments::from(arguments);
    if (!values) {
        result.error(kInvalidArguments, kMissingArguments);
        return;
    }
    const std::string destIp = values->stringOr(contract::key::kDestIp);
    const std::int32_t destPort = values->int32Or(contract::key::kDestPort);
    if (destIp.empty() || destPort <= 0) {
        result.error(kInvalidArguments, "无效的目标IP地址或端口");
        return;
    }
    state_.tcpConnections.record(values->stringOr(contract::key::kSourceIp, "127.0.0.1"),
                                 values->int32Or(contract::key::kSourcePort), destIp, destPort, false);
    result.success(false);  // callers rely on false, even though the record was made
}

void VpnChannelHandler::getTcpConnections(const Arguments&, MethodResult& result)
{
    EncodableList list;
    // Works on a copy, so the log's lock is not held while the list is built.
    for (const TcpConnectionRecord& record : state_.tcpConnections.snapshot())
        list.push_back(connectionRecordValue(record));
    result.success(list);
}

void VpnChannelHandler::clearTcpConnections(const Arguments&, MethodResult& result)
{
    state_.tcpConnections.clear();
    result.success(true);
}

void VpnChannelHandler::startProxyServer(const Arguments& arguments, MethodResult& result)
{
    const std::optional<ChannelArguments> values = ChannelArguments::from(arguments);
    if (!values) {
        result.error(kInvalidArguments, kMissingArguments);
        return;
    }
    // The local port falls back to the configured one. A local port of 0 passes the range check
    // below, while the upstream port must be a port number.
    const std::int32_t localPort = values->int32Or(contract::key::kProxyPort, state_.options.localProxyPort);
    const std::string host = values->stringOr(contract::key::kProxyHost);
    const std::int32_t upstreamPort = values->int32Or(contract::key::kProxyTargetPort);
    // Out-of-range ports are refused rather than wrapped to some other port.
    if (host.empty() || !isPortNumber(upstreamPort) || localPort < 0 || localPort > 65535) {
        logError(state_.log, "启动代理服务器失败: 无效的目标主机或端口");
        result.success(false);
        return;
    }
    // Answers whatever start reports; the connection flags in state_ are not changed here.
    result.success(state_.localProxy->start(
        static_cast<std::uint16_t>(localPort), host, static_cast<std::uint16_t>(upstreamPort),
        values->stringOr(contract::key::kUsername), values->stringOr(contract::key::kPassword)));
}

void VpnChannelHandler::stopProxyServer(const Arguments&, MethodResult& result)
{
    // Stopping leaves vpnConnected, DNS and the traffic counters alone. After answering, the
    // system is pointed at the alternate PAC, and on success that PAC is recorded as the applied
    // proxy.
    stopLocalProxyIfRunning();
    result.success(true);
    // The caller has its answer already; the outcome only reaches the log.
    if (const std::optional<AppliedProxy> applied = state_.systemProxy->setPacUrl(alternatePacUrl()))
        state_.recordAppliedProxy(*applied);
}

void VpnChannelHandler::resetSystemPac(const Arguments&, MethodResult& result)
{
    // Answers resetPac's own result; the applied flags in state_ are left as they are.
    result.success(state_.systemProxy->resetPac());
}

void VpnChannelHandler::setSystemDns(const Arguments& arguments, MethodResult& result)
{
    const std::optional<ChannelArguments> values = ChannelArguments::from(arguments);
    if (!values) {
        result.error(kInvalidArguments, kMissingArguments);
        return;
    }
    const std::string server = values->stringOr(contract::key::kDnsServer);
    if (server.empty()) {
        result.error(kInvalidArguments, "无效的DNS服务器地址");
        return;
    }
    // The DnsChange in state_ records what was changed, so that stopVpn, shutDown and
    // resetSystemDns can undo it.
    result.success(state_.systemDns->setDnsServer(state_.dnsChange, server));
}

void VpnChannelHandler::resetSystemDns(const Arguments&, MethodResult& result)
{
    result.success(state_.systemDns->resetDns(state_.dnsChange));
}

void VpnChannelHandler::isProxyServerRunning(const Arguments&, MethodResult& result)
{
    result.success(localProxyRunning());
}

void VpnChannelHandler::setProxyMode(const Arguments& arguments, MethodResult& result)
{
    const std::optional<ChannelArguments> values = ChannelArguments::from(arguments);
    if (!values) {
        result.error(kInvalidArguments, kMissingArguments);
        return;
    }
    const std::optional<ProxyMode> mode = proxyModeNamed(values->stringOr(contract::key::kProxyMode));
    if (!mode) {
        result.error(kInvalidArguments, kInvalidProxyMode);
        return;
    }
    logInfo(state_.log, std::string("设置代理模式: ") + nameOf(*mode));
    const ProxyMode previous = state_.proxyMode;
    // The mode is stored before the connection is checked, so that a later startVpn picks it up.
    state_.proxyMode = *mode;
    // Without a connection the mode waits for the next "startVpn"; a session that leaves the system
    // proxy alone keeps it for the user's own settings.
    if (!state_.vpnConnected || state_.systemProxy->leavesSystemAlone()) {
        result.success(true);
        return;
    }
    // The new mode is applied on the live connection.
    if (switchSystemProxy(*mode)) {
        result.success(true);
        return;
    }
    // The connection must keep working: back to the mode that held, as far as the system lets us.
    logError(state_.log, std::string("切换代理模式失败，恢复为: ") + nameOf(previous));
    state_.proxyMode = previous;
    // The rollback's result is not used; false is answered either way.
    switchSystemProxy(previous);
    result.success(false);
}

bool VpnChannelHandler::switchSystemProxy(ProxyMode mode)
{
    if (mode == ProxyMode::Global) {
        if (!applyGlobalProxy())
            return false;
        // Clears the flag of the mode being left.
        state_.pacApplied = false;
        return true;
    }
    if (!applyRoutePac())
        return false;
    // Clears the flag of the mode being left.
    state_.globalProxyApplied = false;
    return true;
}

void VpnChannelHandler::getSystemProxyState(const Arguments&, MethodResult& result)
{
    const SystemProxyReach reach = systemProxyReach();
    // Changed is true only for a proxy that this connection applied and that the system no longer
    // holds.
    const bool changed = appliedByThisConnection() && !state_.systemProxy->stillHolds(*state_.appliedProxy);
    // Once per change, not once per poll: the application asks every few seconds.
    if (changed && !outsideChangeLogged_)
        logInfo(state_.log, "系统代理设置已被其他程序更改");
    // Tracks the last poll, so that once the setting holds again the next change is logged anew.
    outsideChangeLogged_ = changed;
    result.success(EncodableMap{{contract::key::kReach, nameOf(reach)}, {contract::key::kChanged, changed}});
}

SystemProxyReach VpnChannelHandler::systemProxyReach()
{
    // Without a connection the reach is None. A session that leaves the system proxy alone reports
    // its own reach even when nothing was applied.
    if (!state_.vpnConnected)
        return SystemProxyReach::None;
    const SystemProxyReach reach = state_.systemProxy->reach();
    if (leavesSystemProxyAlone(reach))
        return reach;
    return appliedByThisConnection() ? reach : SystemProxyReach::None;
}

bool VpnChannelHandler::appliedByThisConnection() const
{
    return state_.vpnConnected && state_.systemProxyApplied() && state_.appliedProxy.has_value();
}

void VpnChannelHandler::restoreSystemProxy(const Arguments&, MethodResult& result)
{
    if (!appliedByThisConnection()) {
        result.success(false);
        return;
    }
    // The same steps as the connect's, so the log and the change record read alike.
    const bool restored = applyProxyMode(state_.appliedProxy->mode);
    if (restored)
        outsideChangeLogged_ = false;
    result.success(restored);
}

// The local proxy is null after shutDown, which counts as not running.
bool VpnChannelHandler::localProxyRunning() const { return state_.localProxy && state_.localProxy->isRunning(); }

void VpnChannelHandler::stopLocalProxyIfRunning()
{
    if (localProxyRunning())
        state_.localProxy->stop();
}

}  // namespace tavonix::bridge
