#include "desktop/terminal_proxy_command.h"

namespace tavonix::app {

// PowerShell, the terminal Windows opens by default.
QString TerminalProxyCommand::forLocalProxy(int port)
{
    const QString http = QStringLiteral("http://127.0.0.1:%1").arg(port);
    return QStringLiteral("$env:HTTP_PROXY=\"%1\"; $env:HTTPS_PROXY=\"%1\"").arg(http);
}

}  // namespace tavonix::app
