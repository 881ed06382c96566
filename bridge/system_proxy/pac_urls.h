#pragma once

#include <string>

namespace tavonix::bridge {

// The service's web host: TAVONIX_WEB_BASE when set, else the deployment default. No trailing slash.
std::string serviceWebBase();

// The PAC file that routes traffic to the local proxy, applied while a connection is up.
std::string routePacUrl();
// The PAC file applied after "stopProxyServer".
std::string alternatePacUrl();

}  // namespace tavonix::bridge
