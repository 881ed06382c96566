#include "forwarded_request.h"

#include "connection_request.h"
#include "http_grammar.h"

namespace tavonix::proxy {

namespace {

// A host and a port that the head check has let through; the port a scheme implies when none is given.
bool takeAuthority(std::string_view text, int defaultPort, std::string& host, int& port)
{
    std::optional<Authority> authority = parseAuthority(text, PortRule::Optional);
    if (!authority)
        return false;
    host = std::move(authority->host);
    port = authority->port.value_or(defaultPort);
    return true;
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
        if (isHeader(line, "Host"))
            return headerValue(line);
    }
    return std::nullopt;
}

}  // namespace

ParsedUrl parseUrl(std::string_view url)
{
    ParsedUrl parsed;
    if (isAbsoluteTarget(url))
        parsed.ok =
            takeAuthority(authorityOf(url), url.substr(0, 8) == "https://" ? 443 : 80, parsed.host, parsed.port);
    return parsed;
}

std::optional<ForwardTarget> locateTarget(std::string_view target, const std::vector<std::string_view>& headers)
{
    ForwardTarget located;
    if (isAbsoluteTarget(target)) {
        const ParsedUrl url = parseUrl(target);
        if (!url.ok)
            return std::nullopt;
        located.host = url.host;
        located.port = url.port;
        const std::string_view authority = authorityOf(target);
        const std::string_view rest = target.substr(authority.data() + authority.size() - target.data());
        located.path = rest.empty() || rest.front() != '/' ? "/" + std::string(rest) : std::string(rest);
        return located;
    }
    const std::optional<std::string_view> hostValue = findHostValue(headers);
    if (!hostValue || !takeAuthority(*hostValue, 80, located.host, located.port))
        return std::nullopt;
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
