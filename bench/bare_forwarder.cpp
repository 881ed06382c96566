// bare-forwarder LISTEN_PORT TARGET_PORT
//
// The least a relay can do: every connection to 127.0.0.1:LISTEN_PORT is joined to a new connection
// to 127.0.0.1:TARGET_PORT, with a thread per direction copying in 64 KiB blocking reads. No parsing,
// no authentication, no log. proxy-bench runs it between the client and Squid to show what one more
// hop costs on the machine at hand, whoever relays.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

void setNoDelay(int socket)
{
    const int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void copy(int from, int to)
{
    char buffer[65536];
    ssize_t received;
    while ((received = ::recv(from, buffer, sizeof buffer, 0)) > 0) {
        for (ssize_t sent = 0; sent < received;) {
            const ssize_t result = ::send(to, buffer + sent, static_cast<std::size_t>(received - sent), MSG_NOSIGNAL);
            if (result <= 0) {
                ::shutdown(from, SHUT_RD);
                break;
            }
            sent += result;
        }
    }
    ::shutdown(to, SHUT_WR);
}

void relay(int client, int targetPort)
{
    const int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in target = loopback(targetPort);
    if (upstream >= 0 && ::connect(upstream, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
        setNoDelay(upstream);
        std::thread toClient(copy, upstream, client);
        copy(client, upstream);
        toClient.join();
    }
    if (upstream >= 0)
        ::close(upstream);
    ::close(client);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: bare-forwarder LISTEN_PORT TARGET_PORT\n");
        return 2;
    }
    const int targetPort = std::atoi(argv[2]);
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = loopback(std::atoi(argv[1]));
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener, SOMAXCONN) != 0) {
        std::perror("bare-forwarder");
        return 1;
    }
    for (;;) {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0)
            continue;
        setNoDelay(client);
        std::thread(relay, client, targetPort).detach();
    }
}
