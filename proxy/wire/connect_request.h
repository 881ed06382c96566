#pragma once

#include <string>
#include <string_view>

namespace tavonix::proxy {

// The CONNECT request re-issued to the upstream proxy, with its authorization line (may be empty).
std::string buildConnectRequest(std::string_view host, int port, std::string_view authorizationLine);

}  // namespace tavonix::proxy
