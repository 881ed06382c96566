#pragma once

#include <optional>
#include <string>

namespace tavonix::bridge {

// How a connection points the system at the local proxy: through the service's PAC file, which
// decides per site, or with the local proxy as the one proxy server for everything ("global").
enum class ProxyMode { Pac, Global };

// The channel's names: "pac" and "global"; nothing for any other text.
std::optional<ProxyMode> proxyModeNamed(const std::string& name);
const char* nameOf(ProxyMode mode);

}  // namespace tavonix::bridge
