#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavonix::proxy {

// The one reading of HTTP/1.1's syntax (RFC 9110, RFC 9112) that every part of the proxy uses: the check
// of a request head, the framer of later requests, the forwarded head and the CONNECT target. The
// guarantee that we and the upstream agree on where a request ends rests on these rules being written
// once.

// SP or HTAB: the only white space allowed around a field value or a list element.
bool isOptionalWhiteSpace(char c);
std::string_view trimOptionalWhiteSpace(std::string_view text);

// ASCII letters compared without case; every other byte exactly.
bool equalsIgnoringCase(std::string_view text, std::string_view other);

bool isToken(std::string_view text);
// VCHAR, obs-text, SP and HTAB only: no control character, no NUL, no CR or LF.
bool isFieldValue(std::string_view text);

// 1*DIGIT within 64 bits; nothing else, not even white space.
std::optional<std::uint64_t> parseContentLength(std::string_view value);

// The last element of a Transfer-Encoding value, without the white space around it.
std::string_view lastCoding(std::string_view transferEncoding);
// The body is chunked only when "chunked" is the last coding.
bool endsWithChunked(std::string_view transferEncoding);

// "HTTP/1." and one digit.
bool isHttp1Version(std::string_view version);
bool isHttp10(std::string_view version);

// A request line: exactly three parts separated by single spaces, a token for a method, a target of
// visible characters and an HTTP/1.x version. Without its line end.
bool isRequestLine(std::string_view line);

// A host as a request may name it: a host name (letters, digits, '-', '_' and '.'), a dotted IPv4
// address, or an IPv6 address in brackets. Nothing that could end or split a line we write it into.
bool isHostName(std::string_view text);
bool isBracketedIpv6(std::string_view text);
bool isHost(std::string_view text);

// A port a connection can be made to: 1 to 65535. Port 0 names none.
bool isPortNumber(long port);

// host [ ":" port ], the port 1 to 65535 in decimal. `host` keeps the brackets of an IPv6 address, so
// that it can be written back as it is; it is a view into the text read.
struct Authority {
    std::string_view host;
    std::optional<int> port;
};
enum class PortRule { Optional, Required };
std::optional<Authority> parseAuthority(std::string_view text, PortRule rule);

// A target in absolute form: a scheme, then "://". An origin-form target may hold "://" in its query.
bool isAbsoluteTarget(std::string_view target);
// The authority of an absolute target: after "://", up to the path, the query or the end.
std::string_view authorityOf(std::string_view absoluteTarget);

// Outside text made safe for a log line: the C0 and C1 controls, DEL, the bidirectional overrides and
// isolates, the backslash and every byte that is not well-formed UTF-8 become "\xHH" (a character
// byte by byte), so that the line cannot move the cursor, recolour or clear the terminal that shows
// it, nor reorder what a reader sees. Well-formed text in any script stays as it is.
std::string escapeControlCharacters(std::string_view text);

}  // namespace tavonix::proxy
