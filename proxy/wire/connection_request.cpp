/*
 * Reads the Connection and Proxy-Connection fields of a request head to decide whether the
 * client's connection stays open, and keeps the Connection options that are about something else.
 * connectionLine then writes that result as the single Connection line sent on.
 */
#include "wire/connection_request.h"

#include "wire/http_grammar.h"
#include "wire/request_head.h"

#include <charconv>

namespace tavonix::proxy {

namespace {

// Calls `visit` for every non-empty option of a comma-separated header value.
template <typename Visit>
void forEachOption(std::string_view value, Visit visit)
{
    // Empty elements are skipped: "close, , Upgrade" visits "close" and "Upgrade"; once no comma
    // is left, the whole rest is the last element.
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        const std::string_view option = trimOptionalWhiteSpace(value.substr(0, comma));
        if (!option.empty())
            visit(option);
        value = comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1);
    }
}

// "HTTP/1.1" or later. A version we cannot read gets the older rule, which at worst costs a
// reconnect, never a hang.
bool defaultsToPersistent(std::string_view version)
{
    constexpr std::string_view kPrefix = "HTTP/";
    if (version.substr(0, kPrefix.size()) != kPrefix)
        return false;
    const char* at = version.data() + kPrefix.size();
    const char* end = version.data() + version.size();
    unsigned major = 0;
    unsigned minor = 0;
    // Examples: "HTTP/1.1" and "HTTP/2" give true, while "HTTP/1.0" and "HTTP/1" (minor read as 0)
    // give false. A sign, a missing digit after the dot or a trailing byte also gives false.
    auto parsed = std::from_chars(at, end, major);
    if (parsed.ec != std::errc{})
        return false;
    if (parsed.ptr != end) {
        if (*parsed.ptr != '.')
            return false;
        parsed = std::from_chars(parsed.ptr + 1, end, minor);
        if (parsed.ec != std::errc{} || parsed.ptr != end)
            return false;
    }
    return major > 1 || (major == 1 && minor >= 1);
}

}  // namespace

ConnectionRequest ConnectionRequest::of(const RequestHead& head)
{
    ConnectionRequest request;
    bool askedToClose = false;
    bool askedToKeep = false;
    for (const RequestHead::Field& field : head.fields()) {
        const bool connection = field.is("Connection");
        if (!connection && !field.is("Proxy-Connection"))
            continue;
        // Other options are kept only from Connection; those in Proxy-Connection are dropped.
        forEachOption(field.value, [&](std::string_view option) {
            if (equalsIgnoringCase(option, "close"))
                askedToClose = true;
            else if (equalsIgnoringCase(option, "keep-alive"))
                askedToKeep = true;
            else if (connection)
                request.otherOptions_.emplace_back(option);
        });
    }
    // A "close" in either field wins over any "keep-alive".
    request.persistent_ = !askedToClose && (askedToKeep || defaultsToPersistent(head.version()));
    return request;
}

std::string ConnectionRequest::connectionLine() const
{
    // Options keep the client's spelling and order: {"Upgrade"} while persistent gives
    // "Connection: Upgrade, Keep-Alive\r\n".
    std::string line = "Connection: ";
    for (const std::string& option : otherOptions_) {
        line += option;
        line += ", ";
    }
    line += persistent_ ? "Keep-Alive" : "close";
    line += "\r\n";
    return line;
}

}  // namespace tavonix::proxy
