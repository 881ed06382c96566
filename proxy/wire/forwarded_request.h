#pragma once

#include <string>
#include <string_view>

namespace tavonix::proxy {

class RequestHead;

// The request head in the absolute form an HTTP proxy expects (a CONNECT keeps its host and port, an
// OPTIONS for the server as a whole gets no path), without the client's proxy and connection headers
// and with ours: one Connection header that keeps the connection alive or, when the client asked to
// close, closes it. `head` must be fit to forward.
std::string buildForwardedHead(const RequestHead& head, std::string_view authorizationLine);

}  // namespace tavonix::proxy
