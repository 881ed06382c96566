/*
 * Reads the SOCKS5 greeting and connect request from a client's accumulated bytes and builds the
 * fixed-size reply. Each parser returns NeedMore until every byte its message needs is present,
 * Invalid once the bytes seen rule the message out, and Complete with the byte count taken. The
 * request's address is turned into text that fits the upstream CONNECT line.
 */
#include "wire/socks5_request.h"

#include "wire/http_grammar.h"

#include <algorithm>
#include <cstdio>

namespace tavonix::proxy {

namespace {

constexpr std::uint8_t kNoAuthentication = 0x00;
constexpr std::uint8_t kIpv4 = 0x01;
constexpr std::uint8_t kDomainName = 0x03;
constexpr std::uint8_t kIpv6 = 0x04;

std::uint8_t byteAt(std::string_view bytes, std::size_t at) { return static_cast<std::uint8_t>(bytes[at]); }

std::string dottedIpv4(std::string_view address)
{
    return std::to_string(byteAt(address, 0)) + "." + std::to_string(byteAt(address, 1)) + "."
           + std::to_string(byteAt(address, 2)) + "." + std::to_string(byteAt(address, 3));
}

std::string bracketedIpv6(std::string_view address)
{
    std::string text = "[";
    for (std::size_t i = 0; i < 16; i += 2) {
        char group[6];
        // Each group is written in lowercase hex with no leading zeros and no "::" compression:
        // bytes 0x20 0x01 become "2001", and 0x00 0x00 becomes "0".
        std::snprintf(group, sizeof group, "%x", (byteAt(address, i) << 8) | byteAt(address, i + 1));
        text += group;
        text += i < 14 ? ":" : "]";
    }
    return text;
}

}  // namespace

Socks5Greeting parseSocks5Greeting(std::string_view bytes)
{
    Socks5Greeting greeting;
    if (bytes.empty())
        return greeting;
    // A wrong first byte is refused at once, before the method count has arrived.
    if (byteAt(bytes, 0) != kSocks5Version) {
        greeting.status = ParseStatus::Invalid;
        return greeting;
    }
    if (bytes.size() < 2)
        return greeting;
    const std::size_t methods = byteAt(bytes, 1);
    if (methods == 0) {
        greeting.status = ParseStatus::Invalid;
        return greeting;
    }
    // With NMETHODS 2 the greeting needs 4 bytes in all, so with 3 it still waits.
    if (bytes.size() < 2 + methods)
        return greeting;
    const std::string_view offered = bytes.substr(2, methods);
    greeting.offersNoAuthentication = offered.find(static_cast<char>(kNoAuthentication)) != std::string_view::npos;
    greeting.consumed = 2 + methods;
    greeting.status = ParseStatus::Complete;
    return greeting;
}

Socks5Request parseSocks5Request(std::string_view bytes)
{
    Socks5Request request;
    if (bytes.size() < 4)
        return request;
    // The third byte is the reserved byte and must be zero.
    if (byteAt(bytes, 0) != kSocks5Version || byteAt(bytes, 2) != 0) {
        request.status = ParseStatus::Invalid;
        return request;
    }
    request.command = byteAt(bytes, 1);
    std::size_t addressSize = 0;
    std::size_t addressStart = 4;
    switch (byteAt(bytes, 3)) {
        case kIpv4:
            addressSize = 4;
            break;
        case kIpv6:
            addressSize = 16;
            break;
        case kDomainName:
            if (bytes.size() < 5)
                return request;
            // For a name, the fifth byte holds its length and the name itself starts at offset 5.
            addressSize = byteAt(bytes, 4);
            addressStart = 5;
            break;
        default:
            request.status = ParseStatus::Invalid;
            request.refusal = kSocks5AddressTypeNotSupported;
            return request;
    }
    // An IPv4 request needs 4 + 4 + 2 = 10 bytes; a request for a 9-byte name needs 5 + 9 + 2 =
    // 16.
    if (bytes.size() < addressStart + addressSize + 2)
        return request;
    const std::string_view address = bytes.substr(addressStart, addressSize);
    const std::size_t portAt = addressStart + addressSize;
    // The port arrives most significant byte first.
    request.port = static_cast<std::uint16_t>((byteAt(bytes, portAt) << 8) | byteAt(bytes, portAt + 1));
    request.consumed = portAt + 2;
    if (byteAt(bytes, 3) == kIpv4)
        request.host = dottedIpv4(address);
    else if (byteAt(bytes, 3) == kIpv6)
        request.host = bracketedIpv6(address);
    else if (isHostName(address))  // it goes into a request line of ours
        request.host.assign(address);
    else {
        request.status = ParseStatus::Invalid;
        return request;
    }
    // The same ports as an HTTP CONNECT may name: port 0 reaches nothing.
    if (!isPortNumber(request.port)) {
        request.status = ParseStatus::Invalid;
        return request;
    }
    request.status = ParseStatus::Complete;
    return request;
}

std::string socks5Reply(std::uint8_t code, std::uint32_t boundAddress, std::uint16_t boundPort)
{
    // The reply is always 10 bytes: version, code, a reserved zero, the IPv4 type, four address
    // bytes and the port, each written most significant byte first.
    std::string reply{static_cast<char>(kSocks5Version), static_cast<char>(code), 0, static_cast<char>(kIpv4)};
    for (int shift = 24; shift >= 0; shift -= 8)
        reply += static_cast<char>((boundAddress >> shift) & 0xff);
    reply += static_cast<char>(boundPort >> 8);
    reply += static_cast<char>(boundPort & 0xff);
    return reply;
}

}  // namespace tavonix::proxy
