#include "loopback.h"

#include <utility>

namespace tavonix::testing {

using proxy::Readiness;

namespace {

constexpr std::uint32_t kLoopback = 0x0100007f;  // 127.0.0.1 in network byte order

// Appends what arrives until `done` says so, the peer closes, or the time-out passes.
template <typename Done>
void receiveInto(Socket& socket, std::string& buffer, std::chrono::milliseconds timeout, Done done)
{
    char chunk[65536];
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || proxy::waitReadable(socket, static_cast<int>(left.count())) != Readiness::Ready)
            return;
        const auto received = socket.receive(chunk, sizeof chunk);
        if (received <= 0)
            return;
        buffer.append(chunk, static_cast<std::size_t>(received));
    }
}

}  // namespace

TestClient::TestClient(std::uint16_t port) : socket_(Socket::createTcp())
{
    bool woken = false;
    if (!socket_.connectIPv4(kLoopback, port, nullptr, woken))
        socket_.close();
}

bool TestClient::sendAll(std::string_view bytes) { return testing::sendAll(socket_, bytes); }

std::string TestClient::receiveAll(std::chrono::milliseconds timeout)
{
    receiveInto(socket_, buffered_, timeout, [] { return false; });
    return std::exchange(buffered_, {});
}

std::string TestClient::receiveAtLeast(std::size_t size, std::chrono::milliseconds timeout)
{
    receiveInto(socket_, buffered_, timeout, [&] { return buffered_.size() >= size; });
    return std::exchange(buffered_, {});
}

std::string TestClient::receiveUntil(std::string_view text, std::chrono::milliseconds timeout)
{
    receiveInto(socket_, buffered_, timeout, [&] { return buffered_.find(text) != std::string::npos; });
    return std::exchange(buffered_, {});
}

std::optional<std::string> TestClient::receiveUntilEnd(std::chrono::milliseconds timeout)
{
    char chunk[65536];
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || proxy::waitReadable(socket_, static_cast<int>(left.count())) != Readiness::Ready)
            return std::nullopt;
        const auto received = socket_.receive(chunk, sizeof chunk);
        if (received <= 0)
            return std::exchange(buffered_, {});
        buffered_.append(chunk, static_cast<std::size_t>(received));
    }
}

bool TestClient::closedWithoutData(std::chrono::milliseconds timeout)
{
    if (proxy::waitReadable(socket_, static_cast<int>(timeout.count())) != Readiness::Ready)
        return false;
    char byte;
    return socket_.receive(&byte, 1) <= 0;
}

ScriptedPeer::ScriptedPeer(Handler handler) : handler_(std::move(handler)), listener_(Socket::createTcp())
{
    listener_.setListenerAddressOptions();
    listener_.bindLoopback(0);
    listener_.listen();
    port_ = listener_.localPort();
    acceptThread_ = std::thread(&ScriptedPeer::acceptLoop, this);
}

ScriptedPeer::~ScriptedPeer()
{
    stopping_ = true;
    listener_.shutdownBoth();
    acceptThread_.join();
    {
        std::lock_guard lock(mutex_);
        for (Socket* socket : open_)
            socket->shutdownBoth();
    }
    for (auto& worker : workers_)
        worker.join();
}

void ScriptedPeer::acceptLoop()
{
    while (!stopping_) {
        if (proxy::waitReadable(listener_, 100) != Readiness::Ready)
            continue;
        Socket connection = listener_.accept();
        if (!connection.valid())
            continue;
        ++connections_;
        std::lock_guard lock(mutex_);
        workers_.emplace_back([this](Socket socket) {
            {
                std::lock_guard lock(mutex_);
                open_.push_back(&socket);
            }
            handler_(socket);
            std::lock_guard lock(mutex_);
            open_.remove(&socket);
        }, std::move(connection));
    }
}

std::string readUntil(Socket& socket, std::string_view text, std::chrono::milliseconds timeout)
{
    std::string buffer;
    receiveInto(socket, buffer, timeout, [&] { return buffer.find(text) != std::string::npos; });
    return buffer;
}

bool sendAll(Socket& socket, std::string_view bytes)
{
    while (!bytes.empty()) {
        const auto sent = socket.send(bytes.data(), bytes.size());
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

std::uint16_t unusedPort()
{
    Socket probe = Socket::createTcp();
    probe.bindLoopback(0);
    return probe.localPort();
}

}  // namespace tavonix::testing
