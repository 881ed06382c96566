#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavonix::proxy {

// The SOCKS5 messages a client sends before its tunnel (RFC 1928), read incrementally: each parse
// says whether the bytes so far hold a whole message, need more, or can never become one, and how
// many bytes the message took.
enum class ParseStatus { Complete, NeedMore, Invalid };

inline constexpr std::uint8_t kSocks5Version = 0x05;

// Reply codes.
inline constexpr std::uint8_t kSocks5Succeeded = 0x00;
inline constexpr std::uint8_t kSocks5GeneralFailure = 0x01;
inline constexpr std::uint8_t kSocks5ConnectionRefused = 0x05;
inline constexpr std::uint8_t kSocks5CommandNotSupported = 0x07;
inline constexpr std::uint8_t kSocks5AddressTypeNotSupported = 0x08;

struct Socks5Greeting {
    ParseStatus status = ParseStatus::NeedMore;
    std::size_t consumed = 0;
    bool offersNoAuthentication = false;
};

// VER NMETHODS METHODS...
Socks5Greeting parseSocks5Greeting(std::string_view bytes);

struct Socks5Request {
    ParseStatus status = ParseStatus::NeedMore;
    std::size_t consumed = 0;
    // The reply that refuses an Invalid request; a Complete one may still be refused for its command.
    std::uint8_t refusal = kSocks5GeneralFailure;
    std::uint8_t command = 0;
    // As it goes into our CONNECT to the upstream: a dotted IPv4 address, a bracketed IPv6 address,
    // or a host name made only of letters, digits, '-', '_' and '.'.
    std::string host;
    // 1 to 65535: a request for port 0 is Invalid.
    std::uint16_t port = 0;

    static constexpr std::uint8_t kConnect = 0x01;
};

// VER CMD RSV ATYP DST.ADDR DST.PORT
Socks5Request parseSocks5Request(std::string_view bytes);

// The reply to a request: VER REP RSV and the bound IPv4 address and port (zeros when there is none).
std::string socks5Reply(std::uint8_t code, std::uint32_t boundAddress = 0, std::uint16_t boundPort = 0);

}  // namespace tavonix::proxy
