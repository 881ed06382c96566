#include "local_proxy_server.h"

#include "event_loop.h"
#include "proxy_session.h"
#include "socket_option.h"
#include "socket_platform.h"

#include <algorithm>
#include <future>
#include <optional>
#include <system_error>

namespace tavonix::proxy {

namespace {

constexpr auto kStatsInterval = std::chrono::seconds(1);
constexpr int kStatsTicksPerSweepLine = 6;
// The connection waits in the backlog until a descriptor is free; trying again at once would only spin.
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(100);
// A client's own socket and its upstream's, and the two ends of a relay pipe for each direction that
// waits for room; the spare ones are the listeners, the event loops, the log and the kept pipes.
constexpr std::size_t kDescriptorsPerClient = 6;
constexpr std::size_t kSpareDescriptors = 128;
constexpr unsigned kMaxLoops = 4;

std::string code(const asio::error_code& error) { return std::to_string(error.value()); }

// Alone: the one listener of the port. Probe: bound for a moment to learn that the port is free (and which
// one the system chose). Shared: one of the loops' listeners of a port they share.
enum class ListenerUse { Alone, Probe, Shared };

unsigned loopCount() { return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxLoops); }

}  // namespace

// One run of the server, from start to stop: the event loops and what lives on them.
struct LocalProxyServer::Run {
    explicit Run(LocalProxyServer& owner);

    // The listener of one loop (`own`, its index) serves that loop; the one listener of several loops
    // hands its clients to them in turn. `ipv4`: the end of every IPv4 listener means no proxy is
    // listening; the IPv6 one is a courtesy.
    awaitable<void> acceptClients(Tcp::acceptor& listener, std::optional<std::size_t> own, bool ipv4);
    EventLoop& nextLoop();
    // Opens `listener` on 127.0.0.1:port; false with the failure logged.
    bool openIpv4Listener(Tcp::acceptor& listener, std::uint16_t port, ListenerUse use);
    // Gives the listener its clients' options where they inherit them; else admit gives each its own.
    void prepareForClients(Tcp::acceptor& listener);
    void admit(Tcp::socket client, EventLoop& loop);
    // While held, accepted clients wait here instead of starting a session; releasing starts them.
    void holdClients(bool hold);
    awaitable<void> reportStatistics();

    // The clients a loop has accepted while held; touched on that loop's thread only.
    struct Intake {
        bool holding = false;
        std::vector<std::pair<Tcp::socket, EventLoop*>> held;
    };

    LocalProxyServer& server;
    std::vector<std::unique_ptr<EventLoop>> loops;
    // The first loop also runs the IPv6 listener and the statistics, and the one IPv4 listener where the
    // system cannot spread a port's connections over several.
    EventLoop& firstLoop;
    // 127.0.0.1: one on each loop, sharing the port, or one on the first loop.
    std::vector<Tcp::acceptor> acceptors;
    std::atomic<std::size_t> ipv4ListenersOpen{0};
    // Every listener has given its clients their options (where the system passes them on); set before
    // the loops start.
    bool clientsHaveListenerOptions = true;
    // [::1] on the same port: many systems resolve "localhost" to ::1 first.
    Tcp::acceptor acceptor6;
    asio::steady_timer statsTimer;
    std::atomic<bool> stopping{false};
    std::vector<Intake> intakes;
    // Touched on the first loop only.
    std::size_t nextLoopIndex = 0;
};

LocalProxyServer::Run::Run(LocalProxyServer& owner)
    : server(owner), loops([&log = owner.resources_.log] {
          std::vector<std::unique_ptr<EventLoop>> made;
          for (unsigned i = 0; i < loopCount(); ++i)
              made.push_back(std::make_unique<EventLoop>(log));
          return made;
      }()),
      firstLoop(*loops.front()), acceptor6(firstLoop.context()), statsTimer(firstLoop.context()), intakes(loops.size())
{}

std::atomic<std::int32_t> LocalProxyServer::connectionCounter{0};

LocalProxyServer::LocalProxyServer(LogSink log, ProxyTimeouts timeouts, ProxyLimits limits)
    : resources_(std::move(log), timeouts, limits)
{}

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

    resources_.config = UpstreamProxyConfig{localPort, upstreamHost, upstreamPort, username, password};
    resources_.upstreamAddress.forget();
    resources_.info("代理配置已设置 - 本地端口: " + std::to_string(localPort) + ", 目标代理: " + upstreamHost + ":"
                    + std::to_string(upstreamPort) + ", 用户名: " + (username.empty() ? "无" : username)
                    + ", 密码: " + (password.empty() ? "无" : "已提供"));
    resources_.totals.reset();
    resources_.credentialRefusals = 0;
    resources_.upstreamHealth.reset();
    ++upstreamGeneration_;
    reserveSocketDescriptors(kDescriptorsPerClient * resources_.limits.maxClients + kSpareDescriptors);

    auto run = std::make_unique<Run>(*this);
    if (!openListener(*run, localPort))
        return false;
    boundPort_ = run->acceptors.front().local_endpoint().port();
    resources_.info("代理服务器开始监听端口 " + std::to_string(boundPort_.load()));
    const bool ipv6 = openIpv6Listener(*run, boundPort_.load());
    listensOnIpv6Loopback_ = ipv6;

    resources_.sessions.reopen();
    running = true;
    run->ipv4ListenersOpen = run->acceptors.size();
    for (std::size_t i = 0; i < run->acceptors.size(); ++i) {
        std::optional<std::size_t> own;
        if (run->acceptors.size() == run->loops.size())
            own = i;
        asio::co_spawn(run->acceptors[i].get_executor(), run->acceptClients(run->acceptors[i], own, true),
                       asio::detached);
    }
    asio::io_context& firstContext = run->firstLoop.context();
    if (ipv6)
        asio::co_spawn(firstContext, run->acceptClients(run->acceptor6, std::nullopt, false), asio::detached);
    asio::co_spawn(firstContext, run->reportStatistics(), asio::detached);
    try {
        for (auto& loop : run->loops)
            loop->start();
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
    listenerRefusedAccess_ = false;
    if (!listenersCanShareAPort()) {
        run.acceptors.emplace_back(run.firstLoop.context());
        return run.openIpv4Listener(run.acceptors.back(), port, ListenerUse::Alone);
    }
    // A listener of its own first: a port that anyone holds, even a program that shares ports too, fails
    // here as it would without sharing, so the loops' listeners never join somebody else's.
    {
        Tcp::acceptor probe(run.firstLoop.context());
        if (!run.openIpv4Listener(probe, port, ListenerUse::Probe))
            return false;
        port = probe.local_endpoint().port();
    }
    for (auto& loop : run.loops) {
        run.acceptors.emplace_back(loop->context());
        if (!run.openIpv4Listener(run.acceptors.back(), port, ListenerUse::Shared))
            return false;
    }
    return true;
}

bool LocalProxyServer::Run::openIpv4Listener(Tcp::acceptor& listener, std::uint16_t port, ListenerUse use)
{
    ServerResources& resources = server.resources_;
    asio::error_code error;
    if (listener.open(Tcp::v4(), error); error) {
        resources.error("创建socket失败: " + code(error));
        return false;
    }
    const char* failure = nullptr;
    if ((error = applyListenerAddressOptions(listener)))
        failure = "设置socket选项失败: ";
    else if (use == ListenerUse::Shared && (error = applyPortSharing(listener)))
        failure = "设置socket选项失败: ";
    else if (listener.bind(Tcp::endpoint(asio::ip::address_v4::loopback(), port), error); error) {
        failure = "绑定socket失败: ";
        server.listenerRefusedAccess_ = error == asio::error::access_denied;
    }
    if (failure) {
        resources.error(failure + code(error));
        return false;
    }
    if (use == ListenerUse::Probe)
        return true;
    if (listener.listen(asio::socket_base::max_listen_connections, error); error) {
        resources.error("监听失败: " + code(error));
        return false;
    }
    prepareForClients(listener);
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
    resources_.sessions.closeAll();
    resources_.sessions.waitUntilEmpty();
    // 3. The new upstream, and a clean slate for what was counted against the old one.
    resources_.config =
        UpstreamProxyConfig{resources_.config.localPort, upstreamHost, upstreamPort, username, password};
    resources_.upstreamAddress.forget();
    resources_.credentialRefusals = 0;
    resources_.upstreamHealth.reset();
    ++upstreamGeneration_;
    resources_.sessions.reopen();
    resources_.info("代理服务器已切换目标代理: " + upstreamHost + ":" + std::to_string(upstreamPort));
    // 4. The waiting clients and every later one go to the new upstream.
    run_->holdClients(false);
    return true;
}

void LocalProxyServer::Run::holdClients(bool hold)
{
    // Each loop's intake changes on the loop itself, so once this returns no accept is half-way through.
    std::vector<std::promise<void>> done(loops.size());
    for (std::size_t i = 0; i < loops.size(); ++i) {
        asio::post(loops[i]->context(), [this, hold, &intake = intakes[i], &done = done[i]] {
            intake.holding = hold;
            if (!hold) {
                for (auto& [client, loop] : intake.held)
                    admit(std::move(client), *loop);
                intake.held.clear();
            }
            done.set_value();
        });
    }
    for (auto& loopDone : done)
        loopDone.get_future().wait();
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
        run.prepareForClients(run.acceptor6);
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
    listensOnIpv6Loopback_ = false;
    run_->stopping = true;
    resources_.sessions.closeAll();
    // Each listener closes on its own loop.
    for (Tcp::acceptor& acceptor : run_->acceptors)
        asio::post(acceptor.get_executor(), [&acceptor] {
            asio::error_code ignored;
            acceptor.close(ignored);
        });
    asio::post(run_->firstLoop.context(), [&run = *run_] {
        asio::error_code ignored;
        run.acceptor6.close(ignored);
        run.statsTimer.cancel();
    });
    // A loop runs out of work once its clients have ended; the first loop, which hands clients to the
    // others, goes first, so no new client reaches a loop that has ended.
    for (auto& loop : run_->loops)
        loop->finish();
    resources_.sessions.waitUntilEmpty();
    run_.reset();
}

awaitable<void> LocalProxyServer::Run::acceptClients(Tcp::acceptor& listener, std::optional<std::size_t> own, bool ipv4)
{
    // A listener runs on its own loop, or on the first.
    Intake& intake = intakes[own.value_or(0)];
    asio::steady_timer retryTimer(listener.get_executor());
    for (;;) {
        EventLoop& loop = own ? *loops[*own] : nextLoop();
        auto [error, client] = co_await listener.async_accept(loop.context(), asTuple);
        if (stopping)
            break;
        if (error == asio::error::operation_aborted || error == asio::error::bad_descriptor) {
            break;
        } else if (isOutOfResources(error)) {
            retryTimer.expires_after(kAcceptRetryPause);
            co_await retryTimer.async_wait(asTuple);
        } else if (!error && intake.holding) {
            intake.held.emplace_back(std::move(client), &loop);
        } else if (!error) {
            admit(std::move(client), loop);
        }
        // Any other failed accept concerns that one connection only.
    }
    if (!ipv4 || --ipv4ListenersOpen > 0)
        co_return;
    server.resources_.info("代理服务器线程已退出");
    if (!stopping)
        server.running = false;  // the listener ended by itself: no proxy is listening
}

EventLoop& LocalProxyServer::Run::nextLoop()
{
    EventLoop& loop = *loops[nextLoopIndex];
    nextLoopIndex = (nextLoopIndex + 1) % loops.size();
    return loop;
}

void LocalProxyServer::Run::prepareForClients(Tcp::acceptor& listener)
{
    if (!giveListenerTheClientOptions(listener, server.resources_.log))
        clientsHaveListenerOptions = false;
}

void LocalProxyServer::Run::admit(Tcp::socket client, EventLoop& loop)
{
    ServerResources& resources = server.resources_;
    if (!server.admission_.admit(resources.sessions.size()))
        return;  // closing the socket is the answer; the clients being served go on undisturbed
    if (!clientsHaveListenerOptions) {
        applySocketOptions(client, resources.log);
        applyKeepAliveTiming(client);
    }
    asio::error_code ignored;
    client.non_blocking(true, ignored);
    auto session = std::make_shared<ProxySession>(resources, loop.log(), std::move(client), ++connectionCounter);
    if (resources.sessions.add(session))
        session->start();
}

awaitable<void> LocalProxyServer::Run::reportStatistics()
{
    for (int tick = 1; !stopping; ++tick) {
        statsTimer.expires_after(kStatsInterval);
        if (auto [error] = co_await statsTimer.async_wait(asTuple); error || stopping)
            break;
        server.resources_.pipes.closeUnused();
        if (server.statsCallback) {
            const auto [sent, received] = server.resources_.totals.snapshot();
            server.statsCallback(sent, received);
        }
        if (tick % kStatsTicksPerSweepLine == 0)
            server.resources_.info("当前活跃连接数: " + std::to_string(server.resources_.sessions.size()));
    }
}

bool LocalProxyServer::closeConnection(std::int32_t id)
{
    if (!resources_.sessions.close(id))
        return false;
    resources_.info("[会话-" + std::to_string(id) + "] 连接已被手动断开");
    return true;
}

}  // namespace tavonix::proxy
