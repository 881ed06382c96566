#include "local_proxy_server.h"

#include "proxy_session.h"
#include "socket_platform.h"
#include "upstream_connector.h"

#include <algorithm>
#include <future>
#include <system_error>

namespace tavonix::proxy {

namespace {

constexpr auto kStatsInterval = std::chrono::seconds(1);
constexpr int kStatsTicksPerSweepLine = 6;
// The connection waits in the backlog until a descriptor is free; trying again at once would only spin.
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(100);
// A client's own socket and its upstream's; the spare ones are the listener, the event loop, the log.
constexpr std::size_t kSocketsPerClient = 2;
constexpr std::size_t kSpareSockets = 64;
constexpr unsigned kMaxThreads = 4;

std::string code(const asio::error_code& error) { return std::to_string(error.value()); }

unsigned threadCount() { return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads); }

}  // namespace

// One run of the server, from start to stop: the event loop and what lives on it.
struct LocalProxyServer::Run {
    explicit Run(LocalProxyServer& owner)
        : server(owner), threads(threadCount()), io(static_cast<int>(threads)), strand(asio::make_strand(io)),
          acceptor(strand), acceptor6(strand), retryTimer(strand), statsTimer(strand)
    {
    }

    // `main`: the IPv4 listener, whose end means no proxy is listening; the IPv6 one is a courtesy.
    awaitable<void> acceptClients(Tcp::acceptor& listener, bool main);
    void admit(Tcp::socket client);
    // While held, accepted clients wait here instead of starting a session; releasing starts them.
    void holdClients(bool hold);
    awaitable<void> reportStatistics();

    LocalProxyServer& server;
    const unsigned threads;

    asio::io_context io;
    // The listener's and the statistics' own strand; every client has one of its own.
    asio::any_io_executor strand;
    Tcp::acceptor acceptor;
    // [::1] on the same port: many systems resolve "localhost" to ::1 first.
    Tcp::acceptor acceptor6;
    asio::steady_timer retryTimer;
    asio::steady_timer statsTimer;
    std::atomic<bool> stopping{false};
    std::vector<std::thread> workers;
    // Touched on the strand only.
    bool holding = false;
    std::vector<Tcp::socket> held;
};

std::atomic<std::int32_t> LocalProxyServer::connectionCounter{0};

LocalProxyServer::LocalProxyServer(LogSink log, ProxyTimeouts timeouts, ProxyLimits limits)
    : log_(std::move(log)), timeouts_(timeouts), limits_(limits)
{
}

LocalProxyServer::~LocalProxyServer()
{
    stop();
    finishRun();
}

bool LocalProxyServer::start(std::uint16_t localPort, const std::string& upstreamHost, std::uint16_t upstreamPort,
                             const std::string& username, const std::string& password)
{
    if (running) {
        resources_.error("代理服务器已经在运行");
        return false;
    }
    finishRun();  // a previous run whose listener ended by itself still has clients and threads

    config = UpstreamProxyConfig{localPort, upstreamHost, upstreamPort, username, password};
    resources_.info("代理配置已设置 - 本地端口: " + std::to_string(localPort) + ", 目标代理: " + upstreamHost + ":"
                    + std::to_string(upstreamPort) + ", 用户名: " + (username.empty() ? "无" : username)
                    + ", 密码: " + (password.empty() ? "无" : "已提供"));
    totals_.reset();
    credentialRefusals_ = 0;
    upstreamHealth_.reset();
    ++upstreamGeneration_;
    reserveSocketDescriptors(kSocketsPerClient * limits_.maxClients + kSpareSockets);

    auto run = std::make_unique<Run>(*this);
    if (!openListener(*run, localPort))
        return false;
    boundPort_ = run->acceptor.local_endpoint().port();
    resources_.info("代理服务器开始监听端口 " + std::to_string(boundPort_.load()));
    const bool ipv6 = openIpv6Listener(*run, boundPort_.load());

    sessions_.reopen();
    running = true;
    asio::co_spawn(run->strand, run->acceptClients(run->acceptor, true), asio::detached);
    if (ipv6)
        asio::co_spawn(run->strand, run->acceptClients(run->acceptor6, false), asio::detached);
    asio::co_spawn(run->strand, run->reportStatistics(), asio::detached);
    try {
        for (unsigned i = 0; i < run->threads; ++i)
            run->workers.emplace_back([&io = run->io] { io.run(); });
    } catch (const std::system_error& e) {
        resources_.error(std::string("创建代理线程失败: ") + e.what());
        run_ = std::move(run);
        running = false;
        finishRun();
        return false;
    }
    run_ = std::move(run);
    resources_.info("代理服务器启动在端口 " + std::to_string(localPort) + ", 目标代理服务器: " + upstreamHost + ":"
                    + std::to_string(upstreamPort));
    return true;
}

bool LocalProxyServer::openListener(Run& run, std::uint16_t port)
{
    asio::error_code error;
    listenerRefusedAccess_ = false;
    if (run.acceptor.open(Tcp::v4(), error); error) {
        resources_.error("创建socket失败: " + code(error));
        return false;
    }
    const char* failure = nullptr;
    if ((error = applyListenerAddressOptions(run.acceptor)))
        failure = "设置socket选项失败: ";
    else if (run.acceptor.bind(Tcp::endpoint(asio::ip::address_v4::loopback(), port), error); error) {
        failure = "绑定socket失败: ";
        listenerRefusedAccess_ = error == asio::error::access_denied;
    }
    else if (run.acceptor.listen(asio::socket_base::max_listen_connections, error); error)
        failure = "监听失败: ";
    if (failure) {
        resources_.error(failure + code(error));
        return false;
    }
    return true;
}

bool LocalProxyServer::switchUpstream(const std::string& upstreamHost, std::uint16_t upstreamPort,
                                      const std::string& username, const std::string& password)
{
    if (!running || !run_)
        return false;
    // 1. New clients wait in the listener's hands, so no session can read the configuration below.
    run_->holdClients(true);
    // 2. The sessions of the old upstream end; a tunnel through a dead server would never recover.
    sessions_.closeAll();
    sessions_.waitUntilEmpty();
    // 3. The new upstream, and a clean slate for what was counted against the old one.
    config = UpstreamProxyConfig{config.localPort, upstreamHost, upstreamPort, username, password};
    credentialRefusals_ = 0;
    upstreamHealth_.reset();
    ++upstreamGeneration_;
    sessions_.reopen();
    resources_.info("代理服务器已切换目标代理: " + upstreamHost + ":" + std::to_string(upstreamPort));
    // 4. The waiting clients and every later one go to the new upstream.
    run_->holdClients(false);
    return true;
}

void LocalProxyServer::Run::holdClients(bool hold)
{
    std::promise<void> done;
    asio::post(strand, [this, hold, &done] {
        holding = hold;
        if (!hold) {
            for (Tcp::socket& client : held)
                admit(std::move(client));
            held.clear();
        }
        done.set_value();
    });
    done.get_future().wait();
}

bool LocalProxyServer::openIpv6Listener(Run& run, std::uint16_t port)
{
    asio::error_code error;
    run.acceptor6.open(Tcp::v6(), error);
    if (!error)
        run.acceptor6.set_option(asio::ip::v6_only(true), error);
    if (!error)
        error = applyListenerAddressOptions(run.acceptor6);
    if (!error)
        run.acceptor6.bind(Tcp::endpoint(asio::ip::address_v6::loopback(), port), error);
    if (!error)
        run.acceptor6.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
        // A system without IPv6 still has the IPv4 listener, which the PAC and the system proxy name.
        resources_.info("IPv6回环地址 [::1]:" + std::to_string(port) + " 不可用: " + code(error));
        asio::error_code ignored;
        run.acceptor6.close(ignored);
        return false;
    }
    return true;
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
    if (!run_)
        return;
    run_->stopping = true;
    sessions_.closeAll();
    asio::post(run_->strand, [&run = *run_] {
        asio::error_code ignored;
        run.acceptor.close(ignored);
        run.acceptor6.close(ignored);
        run.retryTimer.cancel();
        run.statsTimer.cancel();
    });
    // The event loop runs out of work once every client, the listener and the timer have ended.
    for (std::thread& thread : run_->workers)
        thread.join();
    sessions_.waitUntilEmpty();
    run_.reset();
}

awaitable<void> LocalProxyServer::Run::acceptClients(Tcp::acceptor& listener, bool main)
{
    for (;;) {
        auto [error, client] = co_await listener.async_accept(asio::any_io_executor(asio::make_strand(io)), asTuple);
        if (stopping)
            break;
        if (error == asio::error::operation_aborted || error == asio::error::bad_descriptor) {
            break;
        } else if (isOutOfResources(error)) {
            retryTimer.expires_after(kAcceptRetryPause);
            co_await retryTimer.async_wait(asTuple);
        } else if (!error && holding) {
            held.push_back(std::move(client));
        } else if (!error) {
            admit(std::move(client));
        }
        // Any other failed accept concerns that one connection only.
    }
    if (!main)
        co_return;
    server.resources_.info("代理服务器线程已退出");
    if (!stopping)
        server.running = false;  // the listener ended by itself: no proxy is listening
}

void LocalProxyServer::Run::admit(Tcp::socket client)
{
    if (!server.admission_.admit(server.sessions_.size()))
        return;  // closing the socket is the answer; the clients being served go on undisturbed
    applySocketOptions(client, server.resources_);
    asio::error_code ignored;
    client.non_blocking(true, ignored);
    auto session = std::make_shared<ProxySession>(server.resources_, std::move(client), ++connectionCounter);
    if (server.sessions_.add(session))
        session->start();
}

awaitable<void> LocalProxyServer::Run::reportStatistics()
{
    for (int tick = 1; !stopping; ++tick) {
        statsTimer.expires_after(kStatsInterval);
        if (auto [error] = co_await statsTimer.async_wait(asTuple); error || stopping)
            break;
        if (server.statsCallback) {
            const auto [sent, received] = server.totals_.snapshot();
            server.statsCallback(sent, received);
        }
        if (tick % kStatsTicksPerSweepLine == 0)
            server.resources_.info("当前活跃连接数: " + std::to_string(server.sessions_.size()));
    }
}

bool LocalProxyServer::closeConnection(std::int32_t id)
{
    if (!sessions_.close(id))
        return false;
    resources_.info("[会话-" + std::to_string(id) + "] 连接已被手动断开");
    return true;
}

}  // namespace tavonix::proxy
