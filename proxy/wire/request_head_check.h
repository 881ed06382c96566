#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavonix::proxy {

// Why the request head at the start of `head` is unfit to forward (see RequestHead), for the log; no
// value when it is fit. What follows the head's blank line is not looked at.
std::optional<std::string> findHeadProblem(std::string_view head);

// The answer to a head that is not fit to forward; the connection is closed after it.
inline constexpr std::string_view kBadRequestAnswer =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// The log line for such a head.
inline std::string badRequestLine(std::string_view reason)
{
    return "请求头格式无效 (" + std::string(reason) + ")，已返回400并关闭连接";
}

// The answer to a later head on a kept-alive connection that grew past the cap, once the requests
// before it are answered; the connection is closed after it.
inline constexpr std::string_view kHeadTooLargeAnswer =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

}  // namespace tavonix::proxy
