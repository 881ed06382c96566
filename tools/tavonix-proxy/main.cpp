// tavonix-proxy: the local proxy engine without the GUI, for diagnostics, scripts and benchmarks.
#include "proxy/local_proxy_server.h"
#include "shutdown_signal.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr const char* kPasswordVariable = "TAVONIX_PROXY_PASSWORD";

void printUsage()
{
    std::fprintf(stderr,
                 "usage: tavonix-proxy --listen 127.0.0.1:PORT --upstream HOST:PORT [--user NAME] [--max-clients N]\n"
                 "The proxy password is read from the environment variable %s.\n",
                 kPasswordVariable);
}

// Accepts only a whole decimal number that fits 16 bits: "8080" passes, "8080x" fails the end
// check and "70000" fails as out of range.
bool parsePort(std::string_view text, std::uint16_t& port)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    return error == std::errc{} && end == text.data() + text.size();
}

// HOST:PORT, split at the last colon.
bool parseEndpoint(std::string_view text, std::string& host, std::uint16_t& port)
{
    // Splitting at the last colon keeps colons inside the host, so "a:b:1080" gives host "a:b" and
    // port 1080, while an empty host such as ":1080" is rejected.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0)
        return false;
    host.assign(text.substr(0, colon));
    return parsePort(text.substr(colon + 1), port);
}

bool parseOptions(int argc, char** argv, tavonix::proxy::UpstreamProxyConfig& options,
                  tavonix::proxy::ProxyLimits& limits)
{
    bool haveListen = false;
    bool haveUpstream = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        // Every flag takes a value, so a flag in the last position, such as a trailing "--user",
        // fails the whole parse.
        if (i + 1 >= argc)
            return false;
        const std::string_view value = argv[++i];
        if (flag == "--listen") {
            std::string host;
            // Only a loopback host is accepted; its port goes straight into localPort and the host
            // itself is dropped.
            if (!parseEndpoint(value, host, options.localPort) || (host != "127.0.0.1" && host != "localhost")) {
                std::fprintf(stderr, "tavonix-proxy: --listen takes 127.0.0.1:PORT (the proxy serves loopback only)\n");
                return false;
            }
            haveListen = true;
        } else if (flag == "--upstream") {
            if (!parseEndpoint(value, options.upstreamHost, options.upstreamPort))
                return false;
            haveUpstream = true;
        } else if (flag == "--user") {
            options.username = value;
        } else if (flag == "--max-clients") {
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), limits.maxClients);
            // Rejects non-numeric text, trailing characters, out-of-range values and zero.
            if (error != std::errc{} || end != value.data() + value.size() || limits.maxClients == 0)
                return false;
        } else {
            return false;
        }
    }
    // Read after the flags, the password keeps its default when the variable is unset.
    if (const char* password = std::getenv(kPasswordVariable))
        options.password = password;
    return haveListen && haveUpstream;
}

}  // namespace

int main(int argc, char** argv)
{
    tavonix::proxy::UpstreamProxyConfig options;
    tavonix::proxy::ProxyLimits limits;
    if (!parseOptions(argc, argv, options, limits)) {
        printUsage();
        return 2;
    }
    // Called before the server exists, so the signal setup is in place before any server thread
    // starts.
    tavonix::tools::captureShutdownSignals();

    tavonix::proxy::LocalProxyServer server(tavonix::proxy::writeToStandardStreams, {}, limits);
    // Prints the sent and received byte counts it is given with the current active connection
    // count, flushing so each line shows at once even when stdout is a pipe.
    server.setStatsCallback([&server](std::int64_t sent, std::int64_t received) {
        std::printf("统计 - 已发送: %lld 字节, 已接收: %lld 字节, 活跃连接: %d\n", static_cast<long long>(sent),
                    static_cast<long long>(received), server.getActiveConnections());
        std::fflush(stdout);
    });
    if (!server.start(options.localPort, options.upstreamHost, options.upstreamPort, options.username,
                      options.password)) {
        std::fprintf(stderr, "tavonix-proxy: cannot listen on 127.0.0.1:%u (see the line above)\n",
                     unsigned(options.localPort));
        return 1;
    }
    // Polls every 200 ms and ends when a shutdown is requested or the server stops running on its
    // own.
    while (server.isRunning()) {
        if (tavonix::tools::waitForShutdown(std::chrono::milliseconds(200)))
            break;
    }
    // Read before stop: if the loop ended because the server was no longer running, the exit code
    // is 1, and a requested shutdown gives 0.
    const bool failed = !server.isRunning();
    server.stop();
    return failed ? 1 : 0;
}
