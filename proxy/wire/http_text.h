#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavonix::proxy {

inline constexpr std::string_view kHeadTerminator = "\r\n\r\n";

struct RequestLine {
    std::string method;
    std::string target;
    std::string version;
};

// The first three white-space separated words of the head's first line; missing words are empty.
RequestLine splitRequestLine(std::string_view head);

// The header lines after the request line, without their line ends, up to the first empty line.
std::vector<std::string_view> headerLines(std::string_view head);

// A decimal conversion like strtol's: leading white space, optional sign, at least one digit, then
// anything; the value must fit a signed 32-bit integer.
std::optional<int> parseDecimal(std::string_view text);

// The offset just past the first "\r\n\r\n", or npos.
std::size_t headEnd(std::string_view bytes);

// True when the line's header name equals `name`, ignoring case.
bool isHeader(std::string_view line, std::string_view name);

// The value of a header line, without the spaces and tabs around it.
std::string_view headerValue(std::string_view line);

// The host and port of a CONNECT target: a host name, an IPv4 address or a bracketed IPv6 address, a
// colon and a port from 1 to 65535. Malformed without a colon or without a host we could name.
struct ConnectTarget {
    enum class Status { Ok, Malformed, BadPort };
    Status status = Status::Malformed;
    std::string host;
    int port = 0;
};
ConnectTarget parseConnectTarget(std::string_view target);

// A CONNECT is accepted only on a status line "HTTP/1.x 200", whatever its reason phrase.
bool isConnectAccepted(std::string_view reply);

// The upstream asks for (other) proxy credentials: status line "HTTP/1.x 407".
bool isProxyAuthenticationRequired(std::string_view reply);

}  // namespace tavonix::proxy
