#include "desktop/terminal_proxy_command.h"

namespace tavonix::app {

// One line for sh, bash and zsh; "socks5h" has the proxy resolve names, as the HTTP ones do.
QString TerminalProxyCommand::forLocalProxy(int port)
{
    const QString http = QStringLiteral("http://127.0.0.1:%1").arg(port);
    return QStringLiteral("export http_proxy=%1 https_proxy=%1 all_proxy=socks5h://127.0.0.1:%2").arg(http).arg(port);
}

}  // namespace tavonix::app
