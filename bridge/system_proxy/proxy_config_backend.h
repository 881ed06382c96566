#pragma once

#include <cstdint>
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
    // One proxy server for HTTP and HTTPS, local addresses bypassed; no PAC, no auto-detection.
    virtual std::optional<std::string> useProxyServer(const std::string& host, std::uint16_t port) = 0;
    // Direct connections; the stored auto-configuration URL and proxy server are left in place.
    virtual std::optional<std::string> useDirect() = 0;

    // A backend that puts back what the user had (rather than plain "direct") tells what that was,
    // as text it reads back itself, so that a later run can still restore it when this one ended
    // without resetting. Empty when there is nothing to keep.
    virtual std::string previousSettings() const { return {}; }
    // Takes such a text from an earlier run, unless this run already knows what the user had.
    virtual void adoptPreviousSettings(const std::string& saved) { (void)saved; }
};

}  // namespace tavonix::bridge
