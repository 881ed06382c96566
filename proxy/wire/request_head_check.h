#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavonix::proxy {

// What makes a request head unfit to forward: anything that lets two HTTP parsers disagree on where
// the request ends (RFC 9112): white space before a header's colon, a folded line, a bare CR, a header
// line without a colon or with a name that is no token, a field value with a control character, a
// Content-Length that is not digits or that disagrees with another, Transfer-Encoding beside
// Content-Length, on an HTTP/1.0 request or with a last coding other than chunked; and anything a
// request may not name: a request line that is not method, target and HTTP/1.x version, a Host (one at
// most) or a target's authority that is not a host and an optional port, a CONNECT target without both.
// `head` is the request head up to and including its blank line, or as much of it as there is.
// No value when the head is fit; otherwise the reason, for the log.
std::optional<std::string> findHeadProblem(std::string_view head);

// The answer to a head that is not fit to forward; the connection is closed after it.
inline constexpr std::string_view kBadRequestAnswer =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// The log line for such a head.
inline std::string badRequestLine(const std::string& reason)
{
    return "请求头格式无效 (" + reason + ")，已返回400并关闭连接";
}

}  // namespace tavonix::proxy
