/*
 * Small text helpers for the proxy's HTTP handling: a strtol-like decimal reader, a search for the
 * end of a head, and checks of the upstream's reply status line. All of them work on views of the
 * bytes and copy nothing.
 */
#include "wire/http_text.h"

#include <cctype>
#include <cstdint>
#include <limits>

namespace tavonix::proxy {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

std::optional<int> parseDecimal(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    const std::size_t firstDigit = i;
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Stopping once the magnitude passes INT_MAX + 1 keeps the 64-bit accumulator from
        // overflowing on long digit runs. It still lets "-2147483648" reach the range check below.
        if (value > std::int64_t(std::numeric_limits<int>::max()) + 1)
            return std::nullopt;
    }
    if (i == firstDigit)
        return std::nullopt;
    if (negative)
        value = -value;
    if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min())
        return std::nullopt;
    return static_cast<int>(value);
}

std::size_t headEnd(std::string_view bytes)
{
    const std::size_t at = bytes.find(kHeadTerminator);
    return at == std::string_view::npos ? at : at + kHeadTerminator.size();
}

namespace {

bool hasStatus(std::string_view reply, std::string_view code)
{
    const std::string_view statusLine = reply.substr(0, reply.find('\n'));
    constexpr std::string_view kVersion = "HTTP/1.";
    // The line needs "HTTP/1." plus a minor digit, a space and three code digits, so the indexing
    // below stays in bounds; "HTTP/1.1 200" is exactly the minimum of 12 bytes.
    if (statusLine.size() < kVersion.size() + 5 || statusLine.substr(0, kVersion.size()) != kVersion)
        return false;
    std::string_view rest = statusLine.substr(kVersion.size());
    if (!std::isdigit(static_cast<unsigned char>(rest[0])) || rest[1] != ' ')
        return false;
    rest.remove_prefix(2);
    if (rest.substr(0, 3) != code)
        return false;
    // The code must end the line or be followed by a space or CR, so a status of "2000" does not
    // count as 200.
    return rest.size() == 3 || rest[3] == ' ' || rest[3] == '\r';
}

}  // namespace

bool isConnectAccepted(std::string_view reply) { return hasStatus(reply, "200"); }

bool isProxyAuthenticationRequired(std::string_view reply) { return hasStatus(reply, "407"); }

}  // namespace tavonix::proxy
