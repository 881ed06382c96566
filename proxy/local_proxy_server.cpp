#include "local_proxy_server.h"

#include "proxy_session.h"
#include "upstream_connector.h"

#include <chrono>
#include <system_error>
#include <thread>

namespace tavonix::proxy {

namespace {

constexpr auto kSweepInterval = std::chrono::seconds(6);
constexpr auto kStatsInterval = std::chrono::seconds(1);
// No longer than one listener wait, so stop is noticed as promptly as ever.
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(100);
// A client's own socket and its upstream's; the spare ones are the listener, the wake signals, the log.
constexpr std::size_t kSocketsPerClient = 2;
constexpr std::size_t kSpareSockets = 64;

std::string errorText(int error) { return std::to_string(error); }

}  // namespace

std::atomic<std::int32_t> LocalProxyServer::connectionCounter{0};

LocalProxyServer::LocalProxyServer(LogSink log, ProxyTimeouts timeouts, ProxyLimits limits)
    : log_(std::move(log)), timeouts_(timeouts), limits_(limits)
{
}

LocalProxyServer::~LocalProxyServer()
{
    stop();
    finishRun();
    // Tunnels outlive stop; they must not outlive the object whose registry and totals they update.
    registry_.endAllAndWait();
}

bool LocalProxyServer::start(std::uint16_t localPort, const std::string& upstreamHost, std::uint16_t upstreamPort,
                             const std::string& username, const std::string& password)
{
    if (running) {
        resources_.error("代理服务器已经在运行");
        return false;
    }
    finishRun();  // a previous run whose listener ended by itself still has threads to join

    config = UpstreamProxyConfig{localPort, upstreamHost, upstreamPort, username, password};
    resources_.info("代理配置已设置 - 本地端口: " + std::to_string(localPort) + ", 目标代理: " + upstreamHost + ":"
                    + std::to_string(upstreamPort) + ", 用户名: " + (username.empty() ? "无" : username)
                    + ", 密码: " + (password.empty() ? "无" : "已提供"));
    totals_.reset();
    credentialRefusals_ = 0;

    network_.emplace();
    if (!network_->ok()) {
        resources_.error("WSAStartup失败: " + errorText(network_->error()));
        network_.reset();
        return false;
    }
    reserveSocketDescriptors(kSocketsPerClient * limits_.maxClients + kSpareSockets);
    Socket listener = openListener(localPort);
    if (!listener.valid()) {
        network_.reset();
        return false;
    }
    boundPort_ = listener.localPort();
    resources_.info("代理服务器开始监听端口 " + std::to_string(boundPort_.load()));

    stopSignal_ = std::make_unique<WakeSignal>();
    running = true;
    listenerThread = std::thread(&LocalProxyServer::listenerLoop, this, std::move(listener));
    statsTimerRunning = true;
    statsTimerThread = std::thread(&LocalProxyServer::statsTimerLoop, this);
    resources_.info("代理服务器启动在端口 " + std::to_string(localPort) + ", 目标代理服务器: " + upstreamHost + ":"
                    + std::to_string(upstreamPort));
    return true;
}

Socket LocalProxyServer::openListener(std::uint16_t port)
{
    Socket listener = Socket::createTcp();
    if (!listener.valid()) {
        resources_.error("创建socket失败: " + errorText(lastSocketError()));
        return {};
    }
    const char* failure = nullptr;
    if (!listener.setListenerAddressOptions())
        failure = "设置socket选项失败: ";
    else if (!listener.bindLoopback(port))
        failure = "绑定socket失败: ";
    else if (!listener.listen())
        failure = "监听失败: ";
    else if (!listener.setNonBlocking(true))
        failure = "设置socket选项失败: ";
    if (failure) {
        resources_.error(failure + errorText(lastSocketError()));
        return {};
    }
    return listener;
}

void LocalProxyServer::stop()
{
    if (!running)
        return;
    resources_.info("正在停止代理服务器...");
    running = false;
    finishRun();
    resources_.info("代理服务器已停止");
}

void LocalProxyServer::finishRun()
{
    if (stopSignal_)
        stopSignal_->notify();
    if (listenerThread.joinable())
        listenerThread.join();
    {
        std::unique_lock lock(sessionsMutex);
        sessionsChanged.wait(lock, [this] { return activeSessions == 0; });
    }
    {
        std::lock_guard lock(statsTimerMutex);
        statsTimerRunning = false;
    }
    statsTimerWake.notify_all();
    if (statsTimerThread.joinable())
        statsTimerThread.join();
    stopSignal_.reset();
    network_.reset();
}

void LocalProxyServer::listenerLoop(Socket listener)
{
    auto lastSweep = std::chrono::steady_clock::now();
    while (running) {
        const auto untilSweep = kSweepInterval - (std::chrono::steady_clock::now() - lastSweep);
        const int timeoutMs = static_cast<int>(
            std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(untilSweep).count()));
        const Readiness readiness = waitReadable(listener, timeoutMs, stopSignal_.get());
        if (readiness == Readiness::Failed) {
            resources_.error("select失败: " + errorText(lastSocketError()));
            running = false;
            break;
        }
        if (readiness == Readiness::Ready)
            acceptClient(listener);
        const auto now = std::chrono::steady_clock::now();
        if (now - lastSweep >= kSweepInterval) {
            lastSweep = now;
            std::lock_guard lock(sessionsMutex);
            resources_.info("当前活跃连接数: " + std::to_string(activeSessions));
        }
    }
    listener.close();
    resources_.info("代理服务器线程已退出");
}

void LocalProxyServer::acceptClient(Socket& listener)
{
    Socket client = listener.accept();
    if (!client.valid()) {
        // The connection waits in the backlog until a descriptor is free; trying again at once
        // would only spin.
        if (isOutOfResources(lastSocketError()))
            std::this_thread::sleep_for(kAcceptRetryPause);
        return;
    }
    if (!admission_.admit(clientsServed()))
        return;  // closing the socket is the answer; the clients being served go on undisturbed
    applySocketOptions(client, resources_);
    const std::int32_t sessionNumber = ++connectionCounter;

    {
        std::lock_guard lock(sessionsMutex);
        ++activeSessions;
    }
    auto session = std::make_shared<ProxySession>(resources_, config, timeouts_, limits_, stopSignal_.get(),
                                                  std::move(client), sessionNumber);
    try {
        workers_.run([this, session = std::move(session)]() mutable {
            session->handleClient();
            session.reset();  // closes what the session still owns before it counts as ended
            sessionEnded();
        });
    } catch (const std::system_error& e) {
        resources_.error("[会话-" + std::to_string(sessionNumber) + "] 创建会话线程失败: " + e.what());
        sessionEnded();
    }
}

std::size_t LocalProxyServer::clientsServed()
{
    std::size_t sessions = 0;
    {
        std::lock_guard lock(sessionsMutex);
        sessions = activeSessions;
    }
    // A session that became a tunnel is counted as a tunnel before it stops counting as a session.
    return sessions + registry_.openTunnels();
}

void LocalProxyServer::sessionEnded()
{
    std::lock_guard lock(sessionsMutex);
    --activeSessions;
    sessionsChanged.notify_all();
}

void LocalProxyServer::statsTimerLoop()
{
    for (;;) {
        {
            std::unique_lock lock(statsTimerMutex);
            if (statsTimerWake.wait_for(lock, kStatsInterval, [this] { return !statsTimerRunning; }))
                return;
        }
        if (statsCallback) {
            const auto [sent, received] = totals_.snapshot();
            statsCallback(sent, received);
        }
    }
}

}  // namespace tavonix::proxy
