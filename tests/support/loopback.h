#pragma once

#include "socket.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tavonix::testing {

using proxy::Socket;

// A blocking client connection to 127.0.0.1 for tests.
class TestClient {
public:
    explicit TestClient(std::uint16_t port);
    bool connected() const { return socket_.valid(); }
    bool sendAll(std::string_view bytes);
    void shutdownWrite() { socket_.shutdownWrite(); }
    // Reads until the peer closes or `timeout` passes without data.
    std::string receiveAll(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Reads until at least `size` bytes arrived (or the peer closed / time-out).
    std::string receiveAtLeast(std::size_t size, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Reads until `text` has arrived (or the peer closed / time-out).
    std::string receiveUntil(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Reads until the peer ends the connection (an orderly end or a reset); no value when it is still
    // open after `timeout`.
    std::optional<std::string> receiveUntilEnd(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // True when the peer closed the connection without sending anything within `timeout`.
    bool closedWithoutData(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    Socket& socket() { return socket_; }

private:
    Socket socket_;
    std::string buffered_;
};

// A loopback listener on a free port that runs `handler` for every connection on its own thread.
class ScriptedPeer {
public:
    using Handler = std::function<void(Socket& connection)>;
    explicit ScriptedPeer(Handler handler);
    ~ScriptedPeer();
    std::uint16_t port() const { return port_; }
    int connections() const { return connections_.load(); }

private:
    void acceptLoop();

    Handler handler_;
    Socket listener_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::list<std::thread> workers_;
    std::list<Socket*> open_;
    std::thread acceptThread_;
};

// Reads from a blocking socket until `text` has arrived; returns everything read.
std::string readUntil(Socket& socket, std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
bool sendAll(Socket& socket, std::string_view bytes);
// A port on 127.0.0.1 that nothing listens on right now.
std::uint16_t unusedPort();

}  // namespace tavonix::testing
