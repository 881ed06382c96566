#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavonix::proxy {

inline constexpr std::string_view kHeadTerminator = "\r\n\r\n";

// A decimal conversion like strtol's: leading white space, optional sign, at least one digit, then
// anything; the value must fit a signed 32-bit integer.
std::optional<int> parseDecimal(std::string_view text);

// The offset just past the first "\r\n\r\n", or npos.
std::size_t headEnd(std::string_view bytes);

// A CONNECT is accepted only on a status line "HTTP/1.x 200", whatever its reason phrase.
bool isConnectAccepted(std::string_view reply);

// The upstream asks for (other) proxy credentials: status line "HTTP/1.x 407".
bool isProxyAuthenticationRequired(std::string_view reply);

}  // namespace tavonix::proxy
