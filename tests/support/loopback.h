#pragma once

#include "proxy/asio_support.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tavonix::testing {

// A blocking TCP socket for tests, with waits that give up after a while. Each has an event loop of
// its own for those waits, so a test thread needs nobody else to run one. The loop and the socket move
// together: no moved-from socket is left to outlive the loop it belongs to.
class Socket {
public:
    struct Endpoint {
        asio::io_context io;
        asio::ip::tcp::socket socket{io};
    };

    Socket();
    explicit Socket(std::unique_ptr<Endpoint> endpoint);
    Socket(Socket&&) noexcept = default;
    Socket& operator=(Socket&&) noexcept;
    ~Socket();

    bool connectToLoopback(std::uint16_t port);
    bool valid() const { return endpoint_ && endpoint_->socket.is_open(); }
    // True when there is something (bytes, the end, an error) to read within `timeout`.
    bool waitReadable(std::chrono::milliseconds timeout);
    // >0 bytes read, 0 the peer's end, <0 a failure.
    long receive(char* buffer, std::size_t size);
    long send(const char* data, std::size_t size);
    void shutdownWrite();
    void shutdownBoth();
    void close();

private:
    std::unique_ptr<Endpoint> endpoint_;
};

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
    void acceptNext();
    void serve(Socket connection);

    Handler handler_;
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::list<std::thread> workers_;
    std::list<Socket*> open_;
    std::thread acceptThread_;
};

// Reads from a blocking socket until `text` has arrived; returns everything read.
std::string readUntil(Socket& socket, std::string_view text,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));
bool sendAll(Socket& socket, std::string_view bytes);
// A port on 127.0.0.1 that nothing listens on right now.
std::uint16_t unusedPort();

}  // namespace tavonix::testing
