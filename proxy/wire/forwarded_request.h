#pragma once

#include "http_text.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavonix::proxy {

// How a plain HTTP request is rewritten for the upstream proxy.

struct ParsedUrl {
    std::string host;
    int port = 80;
    bool ok = false;
};

// Host and port of an absolute URL ("scheme://host[:port]/..."); not ok when the authority is no host.
ParsedUrl parseUrl(std::string_view url);

// Where a plain HTTP request goes.
struct ForwardTarget {
    std::string host;
    int port = 80;
    std::string path;
};

// From an absolute target, or from a relative one and the Host header; no value without a Host or
// without a host the head check would let through.
std::optional<ForwardTarget> locateTarget(std::string_view target, const std::vector<std::string_view>& headers);

// The request head in the absolute form an HTTP proxy expects, without the client's proxy and
// connection headers and with ours: one Connection header that keeps the connection alive or, when
// the client asked to close, closes it.
std::string buildForwardedHead(const RequestLine& requestLine, const ForwardTarget& target,
                               const std::vector<std::string_view>& headers, std::string_view authorizationLine);

}  // namespace tavonix::proxy
