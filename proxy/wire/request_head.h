#pragma once

#include "wire/http_grammar.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tavonix::proxy {

// One client request head, read once: the request line, the header fields, where the request goes and
// how its body is framed. Everything that forwards, frames or tunnels the request reads this and
// nothing else, so that what we check is what we act on. Views into the bytes it was read from, which
// must outlive it.
//
// A head is unfit to forward when two HTTP parsers could disagree on it (RFC 9112): white space before
// a header's colon, a folded line, a bare CR, a header line without a colon or with a name that is no
// token, a field value with a control character, a Content-Length that is not digits or that appears
// more than once (even with the same value), Transfer-Encoding beside Content-Length, on an HTTP/1.0
// request or with a last coding (over all its lines) other than chunked; and when it names what a
// request may not: a request line that is not method, target and HTTP/1.x version, a target that is
// neither an absolute URI, nor a path, nor host and port with CONNECT, nor "*" with OPTIONS, a Host
// (one at most) or a target's authority that is not a host and an optional port, or no Host where the
// target names no host. A head without its blank line is unfit too.
class RequestHead {
public:
    enum class TargetForm { Origin, Absolute, Authority, Asterisk };

    struct Field {
        // Without its line end.
        std::string_view line;
        std::string_view name;
        // Without the white space around it.
        std::string_view value;
        bool is(std::string_view fieldName) const;
    };

    // Reads the head at the start of `bytes`; what follows its blank line is not looked at.
    explicit RequestHead(std::string_view bytes);

    // The offset just past the blank line that ends the head at the start of `bytes`, or npos while it
    // has not come. Empty lines before the request line belong to the head (RFC 9112 allows them before
    // any request) and are skipped. `searchedUpTo` bytes were searched before, as the bytes came in.
    static std::size_t findEnd(std::string_view bytes, std::size_t searchedUpTo = 0);
    // Whether `bytes` hold more than the empty lines that may come before a request line.
    static bool hasBegun(std::string_view bytes);

    // Why the head is unfit to forward, for the log; empty when it is fit. Every other reading below is
    // meaningful only for a fit head, except the request line's words, which are there for the log.
    std::string_view problem() const { return problem_; }
    bool fit() const { return problem_.empty(); }

    // The request line's white-space separated words; missing ones are empty.
    std::string_view method() const { return method_; }
    std::string_view target() const { return target_; }
    std::string_view version() const { return version_; }
    TargetForm targetForm() const { return form_; }
    bool isConnect() const { return method_ == "CONNECT"; }
    const std::vector<Field>& fields() const { return fields_; }
    // Head bytes, from the first byte to the blank line's end.
    std::size_t size() const { return size_; }

    // Where the request goes: from the target when it names a host, else from Host. The host keeps the
    // brackets of an IPv6 address; the port is the scheme's when none is given.
    std::string_view host() const { return host_; }
    int port() const { return port_; }
    // The path and query to go after the host in the absolute form sent upstream.
    std::string_view pathAndQuery() const { return path_; }

    // How the body is framed: by Content-Length, chunked, or not at all (a CONNECT, an upgrade).
    std::optional<std::uint64_t> contentLength() const { return contentLength_; }
    bool chunked() const { return chunked_; }
    bool asksForUpgrade() const { return upgrade_; }

private:
    void readRequestLine(std::string_view line);
    void readTarget();
    void readFields(std::string_view lines);
    bool readField(const Field& field);
    void readFraming();
    void readDestination();
    void refuse(std::string_view problem);

    std::string_view problem_;
    std::string_view method_;
    std::string_view target_;
    std::string_view version_;
    TargetForm form_ = TargetForm::Origin;
    std::vector<Field> fields_;
    std::size_t size_ = 0;
    std::string_view host_;
    int port_ = 80;
    std::string_view path_;
    // A Host line's, read as an authority.
    std::optional<Authority> hostField_;
    std::optional<std::uint64_t> contentLength_;
    std::optional<std::string_view> lastTransferEncoding_;
    bool chunked_ = false;
    bool upgrade_ = false;
};

// Host and port of an absolute URL ("scheme://host[:port]/..."); not ok when the authority is no host.
// The host is a view into `url`.
struct ParsedUrl {
    std::string_view host;
    int port = 80;
    bool ok = false;
};
ParsedUrl parseUrl(std::string_view url);

}  // namespace tavonix::proxy
