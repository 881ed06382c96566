#pragma once

#include <QString>

namespace tavonix::app {

// What a terminal needs to send its programs through the local proxy, in this system's usual shell:
// environment variables for HTTP and HTTPS (and, where the shell's programs read it, SOCKS5 with names
// resolved by the proxy).
class TerminalProxyCommand {
public:
    TerminalProxyCommand() = delete;

    static QString forLocalProxy(int port);
};

}  // namespace tavonix::app
