/*
 * Blocking loopback TCP helpers for tests, built on standalone Asio. Socket owns an Endpoint
 * holding an io_context and its socket, and it runs that context for timed read waits. TestClient
 * connects to a port and keeps unread bytes in a buffer between its receive calls. ScriptedPeer
 * accepts connections on its own thread and runs the handler for each one on a worker thread that
 * is joined when the peer is destroyed.
 */
#include "loopback.h"

#include <utility>

namespace tavonix::testing {

namespace {

using Tcp = asio::ip::tcp;

Tcp::endpoint loopback(std::uint16_t port) { return {asio::ip::address_v4::loopback(), port}; }

// Appends what arrives until `done` says so, the peer closes, or the time-out passes.
template <typename Done>
void receiveInto(Socket& socket, std::string& buffer, std::chrono::milliseconds timeout, Done done)
{
    // The loop stops when done() holds, when nothing arrives before the deadline, or when receive
    // reports the close or an error.
    char chunk[65536];
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        // The time left is measured again on every pass: with a 100 ms timeout and 30 ms spent,
        // the next wait gets 70 ms.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !socket.waitReadable(left))
            return;
        const long received = socket.receive(chunk, sizeof chunk);
        if (received <= 0)
            return;
        buffer.append(chunk, static_cast<std::size_t>(received));
    }
}

}  // namespace

Socket::Socket() : endpoint_(std::make_unique<Endpoint>()) {}

Socket::Socket(std::unique_ptr<Endpoint> endpoint) : endpoint_(std::move(endpoint)) {}

Socket& Socket::operator=(Socket&& other) noexcept
{
    if (this != &other) {
        // The socket already held is closed before the other one's endpoint is taken over.
        close();
        endpoint_ = std::move(other.endpoint_);
    }
    return *this;
}

Socket::~Socket() { close(); }

bool Socket::connectToLoopback(std::uint16_t port)
{
    asio::error_code error;
    endpoint_->socket.connect(loopback(port), error);
    // A failed connect leaves the socket closed.
    if (error)
        close();
    return !error;
}

bool Socket::waitReadable(std::chrono::milliseconds timeout)
{
    if (!valid())
        return false;
    asio::io_context& io = endpoint_->io;
    bool ready = false;
    // The handler writes to a local variable, so it must have run before this method returns.
    endpoint_->socket.async_wait(Tcp::socket::wait_read, [&](const asio::error_code& error) { ready = !error; });
    io.restart();
    io.run_for(timeout);
    // If the context has not stopped, the time ran out with the wait still pending: cancelling
    // makes the handler run with an error, leaving ready false, and run() lets it finish.
    if (!io.stopped()) {
        asio::error_code ignored;
        endpoint_->socket.cancel(ignored);
        io.run();
    }
    return ready;
}

long Socket::receive(char* buffer, std::size_t size)
{
    if (!valid())
        return -1;
    asio::error_code error;
    const std::size_t received = endpoint_->socket.read_some(asio::buffer(buffer, size), error);
    // An orderly close is reported as 0 and any other error as -1, which callers treat alike.
    if (error == asio::error::eof)
        return 0;
    return error ? -1 : static_cast<long>(received);
}

long Socket::send(const char* data, std::size_t size)
{
    if (!valid())
        return -1;
    asio::error_code error;
    // write_some may send only part of the data; sendAll repeats it until everything is gone.
    const std::size_t sent = endpoint_->socket.write_some(asio::buffer(data, size), error);
    return error ? -1 : static_cast<long>(sent);
}

void Socket::shutdownWrite()
{
    asio::error_code ignored;
    if (endpoint_)
        endpoint_->socket.shutdown(Tcp::socket::shutdown_send, ignored);
}

void Socket::shutdownBoth()
{
    asio::error_code ignored;
    if (endpoint_)
        endpoint_->socket.shutdown(Tcp::socket::shutdown_both, ignored);
}

void Socket::close()
{
    asio::error_code ignored;
    if (endpoint_)
        endpoint_->socket.close(ignored);
}

TestClient::TestClient(std::uint16_t port) { socket_.connectToLoopback(port); }

bool TestClient::sendAll(std::string_view bytes) { return testing::sendAll(socket_, bytes); }

std::string TestClient::receiveAll(std::chrono::milliseconds timeout)
{
    receiveInto(socket_, buffered_, timeout, [] { return false; });
    // The buffer is returned and emptied, so the next call starts fresh.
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
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // On a timeout the bytes read so far stay in buffered_ and nothing is returned; only a
        // close or an error hands them back.
        if (left.count() <= 0 || !socket_.waitReadable(left))
            return std::nullopt;
        const long received = socket_.receive(chunk, sizeof chunk);
        if (received <= 0)
            return std::exchange(buffered_, {});
        buffered_.append(chunk, static_cast<std::size_t>(received));
    }
}

bool TestClient::closedWithoutData(std::chrono::milliseconds timeout)
{
    // False if nothing became readable in time; true on a close or an error; a byte that did
    // arrive is consumed and gives false.
    if (!socket_.waitReadable(timeout))
        return false;
    char byte;
    return socket_.receive(&byte, 1) <= 0;
}

ScriptedPeer::ScriptedPeer(Handler handler) : handler_(std::move(handler)), acceptor_(io_)
{
    // No address reuse: on Windows it would let another socket share the port.
    acceptor_.open(Tcp::v4());
    acceptor_.bind(loopback(0));
    acceptor_.listen();
    // Port 0 asks the system for a free port, and this reads back which one it chose.
    port_ = acceptor_.local_endpoint().port();
    // The first accept is queued before the thread runs the context, so run() has work and does
    // not return at once.
    acceptNext();
    acceptThread_ = std::thread([this] { io_.run(); });
}

ScriptedPeer::~ScriptedPeer()
{
    // The acceptor is closed on the context's own thread; the pending accept then fails, no new
    // accept is queued, and run() returns.
    asio::post(io_, [this] { acceptor_.close(); });
    acceptThread_.join();
    {
        std::lock_guard lock(mutex_);
        // Shutting down the open connections wakes any handler blocked in a wait or read, so the
        // joins below can finish.
        for (Socket* socket : open_)
            socket->shutdownBoth();
    }
    for (auto& worker : workers_)
        worker.join();
}

void ScriptedPeer::acceptNext()
{
    // Every connection gets an event loop of its own for its timed waits.
    auto endpoint = std::make_unique<Socket::Endpoint>();
    Tcp::socket& socket = endpoint->socket;
    // The endpoint moves into the handler, so its socket stays alive until the connection is
    // handed over.
    acceptor_.async_accept(socket, [this, endpoint = std::move(endpoint)](const asio::error_code& error) mutable {
        if (error)
            return;  // closed
        ++connections_;
        {
            std::lock_guard lock(mutex_);
            // The Socket is moved into the worker thread, which owns it from then on.
            workers_.emplace_back(&ScriptedPeer::serve, this, Socket(std::move(endpoint)));
        }
        acceptNext();
    });
}

void ScriptedPeer::serve(Socket connection)
{
    {
        std::lock_guard lock(mutex_);
        // The address of the thread's own Socket is listed only while the handler runs, so the
        // destructor can shut it down.
        open_.push_back(&connection);
    }
    handler_(connection);
    std::lock_guard lock(mutex_);
    open_.remove(&connection);
}

std::string readUntil(Socket& socket, std::string_view text, std::chrono::milliseconds timeout)
{
    std::string buffer;
    receiveInto(socket, buffer, timeout, [&] { return buffer.find(text) != std::string::npos; });
    return buffer;
}

bool sendAll(Socket& socket, std::string_view bytes)
{
    // Stops at the first send that fails or sends nothing.
    while (!bytes.empty()) {
        const long sent = socket.send(bytes.data(), bytes.size());
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Binds port 0 to get a free port from the system; the probe closes when it goes out of scope, so
// the port is free again on return.
std::uint16_t unusedPort()
{
    asio::io_context io;
    Tcp::acceptor probe(io);
    probe.open(Tcp::v4());
    probe.bind(loopback(0));
    return probe.local_endpoint().port();
}

}  // namespace tavonix::testing
