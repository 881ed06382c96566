#include "forwarded_request.h"

#include "connection_request.h"

namespace tavonix::proxy {

namespace {

constexpr std::string_view kSchemeSeparator = "://";

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

bool isAbsoluteTarget(std::string_view target)
{
    return target.size() >= 3 && target.find(kSchemeSeparator) != std::string_view::npos;
}

// "host" or "host:port"; a port that does not convert means 80.
void splitHostPort(std::string_view authority, std::string& host, int& port)
{
    const std::size_t colon = authority.find(':');
    if (colon == std::string_view::npos) {
        host.assign(authority);
        return;
    }
    host.assign(authority.substr(0, colon));
    port = parseDecimal(authority.substr(colon + 1)).value_or(80);
}

bool isClientProxyHeader(std::string_view line)
{
    return isHeader(line, "Proxy-Authorization") || isHeader(line, "Proxy-Connection");
}

// Connection and Keep-Alive concern only the connection they arrive on; the next hop gets ours.
bool isClientConnectionHeader(std::string_view line)
{
    return isHeader(line, "Connection") || isHeader(line, "Keep-Alive");
}

std::optional<std::string_view> findHostValue(const std::vector<std::string_view>& headers)
{
    for (std::string_view line : headers) {
        if (isHeader(line, "Host")) {
            std::string_view value = line.substr(5);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                value.remove_prefix(1);
            return value;
        }
    }
    return std::nullopt;
}

void trimHostEnd(std::string& host)
{
    const std::size_t last = host.find_last_not_of(" \r\n\t");
    if (last != std::string::npos)
        host.resize(last + 1);
}

}  // namespace

ParsedUrl parseUrl(std::string_view url)
{
    ParsedUrl parsed;
    const std::size_t separator = url.find(kSchemeSeparator);
    if (url.size() < 3 || separator == std::string_view::npos)
        return parsed;
    std::string_view authority = url.substr(separator + kSchemeSeparator.size());
    authority = authority.substr(0, authority.find('/'));
    if (authority.find(':') != std::string_view::npos) {
        splitHostPort(authority, parsed.host, parsed.port);
    } else {
        parsed.host.assign(authority);
        parsed.port = startsWith(url, "https://") ? 443 : 80;
    }
    parsed.ok = true;
    return parsed;
}

std::optional<ForwardTarget> locateTarget(std::string_view target, const std::vector<std::string_view>& headers)
{
    ForwardTarget located;
    if (isAbsoluteTarget(target)) {
        ParsedUrl url = parseUrl(target);
        located.host = std::move(url.host);
        located.port = url.port;
        const std::size_t authorityStart = target.find(kSchemeSeparator) + kSchemeSeparator.size();
        const std::size_t pathStart = target.find('/', authorityStart);
        located.path = pathStart == std::string_view::npos ? "/" : std::string(target.substr(pathStart));
        return located;
    }
    const std::optional<std::string_view> hostValue = findHostValue(headers);
    if (!hostValue)
        return std::nullopt;
    splitHostPort(*hostValue, located.host, located.port);
    trimHostEnd(located.host);
    located.path.assign(target);
    return located;
}

std::string buildForwardedHead(const RequestLine& requestLine, const ForwardTarget& target,
                               const std::vector<std::string_view>& headers, std::string_view authorizationLine)
{
    std::string head;
    head.reserve(512);
    head += requestLine.method;
    head += " http://";
    head += target.host;
    if (target.port != 80) {
        head += ':';
        head += std::to_string(target.port);
    }
    head += target.path;
    head += " ";
    head += requestLine.version;
    head += "\r\n";
    for (std::string_view line : headers) {
        if (isClientProxyHeader(line) || isClientConnectionHeader(line))
            continue;
        head += line;
        head += "\r\n";
    }
    head += authorizationLine;
    // A client that asked to close gets its close forwarded: the upstream then ends the connection
    // after the response, and the tunnel passes that end on. Kept alive instead, a client that
    // waits for the end (HTTP/1.0) would wait for the upstream's idle time-out.
    const ConnectionRequest connection = ConnectionRequest::of(requestLine.version, headers);
    head += connection.connectionLine();
    if (connection.persistent()) {
        head += "Keep-Alive: timeout=900, max=1000\r\n";
        head += "Proxy-Connection: Keep-Alive\r\n";
    }
    head += "\r\n";
    return head;
}

}  // namespace tavonix::proxy
