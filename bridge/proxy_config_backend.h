#pragma once

#include <optional>
#include <string>

namespace tavonix::bridge {

// Writes the current user's system proxy configuration. Each call answers nothing on success and
// the system's reason (an error code or a short text) when the system refused the change.
class ProxyConfigBackend {
public:
    virtual ~ProxyConfigBackend() = default;

    // Automatic configuration from `url` alone: no manual proxy, no auto-detection.
    virtual std::optional<std::string> useAutoConfigUrl(const std::string& url) = 0;
    // Direct connections; the stored auto-configuration URL is left in place.
    virtual std::optional<std::string> useDirect() = 0;
};

}  // namespace tavonix::bridge
