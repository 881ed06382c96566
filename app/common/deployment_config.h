#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

namespace tavonix::app {

// Addresses of the service this build talks to. Each comes from the configure-time default and can be
// overridden through the environment (TAVONIX_API_BASE, TAVONIX_WEB_BASE, TAVONIX_SERVER_HOSTS) so that
// development runs, tests and the demo point the client at a local stand-in.
class DeploymentConfig {
public:
    // Base address of the API host, always ending in "/"; "openapi/user" and the documents are
    // resolved against it.
    static QUrl apiBase();
    // Web host that serves the PAC files, without a trailing "/".
    static QString webBase();
    // The built-in server hosts in their fixed order; the first one is the default server.
    static QStringList serverHosts();

private:
    static QString valueOf(const char* environmentName, const char* defaultValue);
};

}  // namespace tavonix::app
