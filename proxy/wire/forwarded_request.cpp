#include "wire/forwarded_request.h"

#include "wire/connection_request.h"
#include "wire/request_head.h"

namespace tavonix::proxy {

namespace {

bool isClientProxyHeader(const RequestHead::Field& field)
{
    return field.is("Proxy-Authorization") || field.is("Proxy-Connection");
}

// Connection and Keep-Alive concern only the connection they arrive on; the next hop gets ours.
bool isClientConnectionHeader(const RequestHead::Field& field)
{
    return field.is("Connection") || field.is("Keep-Alive");
}

void appendTarget(const RequestHead& head, std::string& out)
{
    if (head.targetForm() == RequestHead::TargetForm::Authority) {
        out += head.host();
        out += ':';
        out += std::to_string(head.port());
        return;
    }
    out += "http://";
    out += head.host();
    if (head.port() != 80) {
        out += ':';
        out += std::to_string(head.port());
    }
    // An absolute URL with no path asks an OPTIONS about the server as a whole (RFC 9112 3.2.4); any
    // other request gets a path.
    const std::string_view path = head.pathAndQuery();
    if (head.targetForm() == RequestHead::TargetForm::Absolute && (path.empty() || path.front() != '/'))
        out += '/';
    out += path;
}

}  // namespace

std::string buildForwardedHead(const RequestHead& head, std::string_view authorizationLine)
{
    std::string forwarded;
    forwarded.reserve(head.size() + 256);
    forwarded += head.method();
    forwarded += ' ';
    appendTarget(head, forwarded);
    forwarded += ' ';
    forwarded += head.version();
    forwarded += "\r\n";
    for (const RequestHead::Field& field : head.fields()) {
        if (isClientProxyHeader(field) || isClientConnectionHeader(field))
            continue;
        forwarded += field.line;
        forwarded += "\r\n";
    }
    forwarded += authorizationLine;
    // A client that asked to close gets its close forwarded: the upstream then ends the connection
    // after the response, and the tunnel passes that end on. Kept alive instead, a client that
    // waits for the end (HTTP/1.0) would wait for the upstream's idle time-out.
    const ConnectionRequest connection = ConnectionRequest::of(head);
    forwarded += connection.connectionLine();
    if (connection.persistent()) {
        forwarded += "Keep-Alive: timeout=900, max=1000\r\n";
        forwarded += "Proxy-Connection: Keep-Alive\r\n";
    }
    forwarded += "\r\n";
    return forwarded;
}

}  // namespace tavonix::proxy
