#include "session_context.h"

#include "base64.h"

namespace tavonix::proxy {

std::string SessionContext::proxyAuthorizationLine() const
{
    if (!config.hasCredentials())
        return {};
    return "Proxy-Authorization: Basic " + base64Encode(config.username + ":" + config.password) + "\r\n";
}

}  // namespace tavonix::proxy
