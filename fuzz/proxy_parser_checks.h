#pragma once

// What must hold for every input of the proxy's parsers. The fuzzers feed them arbitrary bytes and
// stop at the first failure; the corpus replay test runs the same checks on the kept inputs.

#include <optional>
#include <string>
#include <string_view>

namespace tavonix::fuzz {

// A description of the property that did not hold, or no value.
using CheckFailure = std::optional<std::string>;

// The client's bytes as the request framer sees them on a kept-alive connection: the outcome and the
// forwarded bytes do not depend on how the bytes were split into reads; every head is complete,
// within the cap, and forwarded with exactly one Connection header and one blank line at its end.
CheckFailure checkRequestFramer(std::string_view input);

// A request head, or a status line: the request line's words, the header lines, decimal numbers
// (against strtol), URLs, the CONNECT answer test, the forwarded head, and that a head the check lets
// through holds nothing outside the grammar.
CheckFailure checkHttpLines(std::string_view input);

// A request head read once: its end is found alike whatever the read boundaries, a head without its end
// is never fit, a fit head holds only what the grammar allows and names what its method may name, and
// the head we forward for it is one we would take ourselves, for the same request and framing.
CheckFailure checkRequestHead(std::string_view input);

// The CONNECT target of a request line: that it splits into the grammar's host and port, and that the
// request sent upstream for it is one well-formed head.
CheckFailure checkConnectTarget(std::string_view input);

// A SOCKS5 greeting and request: a whole message stays the same whatever follows it and is no whole
// message a byte shorter; a host name taken from it cannot end or split the request line it goes into.
CheckFailure checkSocks5(std::string_view input);

}  // namespace tavonix::fuzz
