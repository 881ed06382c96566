/*
 * Stateless checks and parsers over string views for HTTP/1.1 syntax, plus escaping of text for
 * logs. Small character-class predicates build up to tokens, field values, request lines, hosts
 * and authorities. IPv6 text is checked by counting the colon-separated groups on each side of one
 * "::", with a dotted IPv4 tail counting as two. The log escaper walks the text one UTF-8 sequence
 * at a time, decodes each well-formed sequence to a code point to decide whether to keep it, and
 * writes anything else as hex bytes.
 */
#include "wire/http_grammar.h"

#include <algorithm>
#include <charconv>

namespace tavonix::proxy {

namespace {

// Shared by isAbsoluteTarget and authorityOf, so both split a target at the same first "://".
constexpr std::string_view kSchemeSeparator = "://";

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Only ASCII A to Z are folded; bytes from 0x80 up compare exactly, independent of any locale.
char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool isTokenCharacter(char c)
{
    return isDigit(c) || isLetter(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// VCHAR or obs-text.
bool isVisible(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    // Accepts 0x21 to 0x7e and every byte from 0x80 up; SP, the controls and DEL fail.
    return (byte > 0x20 && byte < 0x7f) || byte >= 0x80;
}

// Digits and dots are allowed, so isHost takes a dotted IPv4 address as a host name; isDottedIpv4
// serves only the tail of an IPv6 address.
bool isHostNameCharacter(char c) { return isLetter(c) || isDigit(c) || c == '-' || c == '_' || c == '.'; }

// 1 to 4 hex digits.
bool isIpv6Group(std::string_view group)
{
    return !group.empty() && group.size() <= 4 && std::all_of(group.begin(), group.end(), isHexDigit);
}

bool isDottedIpv4(std::string_view text)
{
    for (int part = 0; part < 4; ++part) {
        std::size_t digits = 0;
        while (digits < text.size() && isDigit(text[digits]))
            ++digits;
        int value = 0;
        std::from_chars(text.data(), text.data() + digits, value);
        if (digits == 0 || digits > 3 || value > 255)
            return false;
        text.remove_prefix(digits);
        if (part < 3) {
            if (text.empty() || text.front() != '.')
                return false;
            text.remove_prefix(1);
        }
    }
    return text.empty();
}

// RFC 4291 text form: eight groups, or fewer around one "::", the last two may be a dotted IPv4 address.
bool isIpv6Address(std::string_view text)
{
    const std::size_t gap = text.find("::");
    // Only one "::" may appear.
    if (gap != std::string_view::npos && text.find("::", gap + 1) != std::string_view::npos)
        return false;
    int groups = 0;
    // Counts the groups on one side of "::". An empty side counts none, a closing dotted IPv4
    // counts two, and an empty group or a trailing colon fails the side. Only the side after the
    // gap, or the whole address, may end in IPv4.
    auto countGroups = [&groups](std::string_view part, bool mayEndWithIpv4) {
        while (!part.empty()) {
            const std::size_t colon = part.find(':');
            const std::string_view group = part.substr(0, colon);
            if (colon == std::string_view::npos && mayEndWithIpv4 && isDottedIpv4(group)) {
                groups += 2;
                return true;
            }
            if (!isIpv6Group(group))
                return false;
            ++groups;
            if (colon == std::string_view::npos)
                return true;
            part.remove_prefix(colon + 1);
            if (part.empty())
                return false;  // a single trailing colon
        }
        return true;
    };
    if (gap == std::string_view::npos)
        return countGroups(text, true) && groups == 8;
    const std::string_view before = text.substr(0, gap);
    const std::string_view after = text.substr(gap + 2);
    // The "::" stands for at least one zero group, so the rest must stay at seven or fewer: "::1"
    // counts 1, while "1::2:3:4:5:6:7:8" counts 8 and fails.
    return countGroups(before, false) && countGroups(after, true) && groups <= 7;
}

std::optional<int> parsePort(std::string_view text)
{
    // At most five digits and no sign. "65536" passes this check but fails the range, "0" fails
    // the range, and "080" reads as 80.
    if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), isDigit))
        return std::nullopt;
    int port = 0;
    std::from_chars(text.data(), text.data() + text.size(), port);
    if (!isPortNumber(port))
        return std::nullopt;
    return port;
}

}  // namespace

bool isPortNumber(long port) { return port >= 1 && port <= 65535; }

bool isOptionalWhiteSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view trimOptionalWhiteSpace(std::string_view text)
{
    while (!text.empty() && isOptionalWhiteSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isOptionalWhiteSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

bool equalsIgnoringCase(std::string_view text, std::string_view other)
{
    // Sizes are compared first, so std::equal never reads past `other`.
    return text.size() == other.size() && std::equal(text.begin(), text.end(), other.begin(), [](char a, char b) {
               return lowered(a) == lowered(b);
           });
}

bool isToken(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), isTokenCharacter); }

bool isFieldValue(std::string_view text)
{
    // An empty value passes.
    return std::all_of(text.begin(), text.end(), [](char c) { return isVisible(c) || isOptionalWhiteSpace(c); });
}

std::optional<std::uint64_t> parseContentLength(std::string_view value)
{
    std::uint64_t length = 0;
    // Decimal digits only: a sign, white space or a trailing byte leaves `end` short, and a value
    // past 64 bits sets `error`. For example, "12 " fails.
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (value.empty() || error != std::errc{} || end != value.data() + value.size())
        return std::nullopt;
    return length;
}

std::string_view lastCoding(std::string_view transferEncoding)
{
    // The last comma decides: "gzip, chunked" gives "chunked", "chunked, gzip" gives "gzip", and a
    // trailing comma gives an empty coding.
    const std::size_t comma = transferEncoding.rfind(',');
    return trimOptionalWhiteSpace(comma == std::string_view::npos ? transferEncoding
                                                                  : transferEncoding.substr(comma + 1));
}

bool endsWithChunked(std::string_view transferEncoding)
{
    return equalsIgnoringCase(lastCoding(transferEncoding), "chunked");
}

bool isHttp1Version(std::string_view version)
{
    // Exactly eight bytes: "HTTP/1.1" passes, while "HTTP/1.10" and "HTTP/2" fail.
    return version.size() == 8 && version.substr(0, 7) == "HTTP/1." && isDigit(version[7]);
}

bool isHttp10(std::string_view version) { return version == "HTTP/1.0"; }

bool isRequestLine(std::string_view line)
{
    const std::size_t firstSpace = line.find(' ');
    // The first two spaces split the line. A double space leaves an empty target, and a third
    // space lands in the version, which is then not eight bytes long. "GET / HTTP/1.1" passes.
    const std::size_t secondSpace = firstSpace == std::string_view::npos ? firstSpace : line.find(' ', firstSpace + 1);
    if (secondSpace == std::string_view::npos)
        return false;
    const std::string_view target = line.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    return isToken(line.substr(0, firstSpace)) && !target.empty()
           && std::all_of(target.begin(), target.end(), isVisible) && isHttp1Version(line.substr(secondSpace + 1));
}

bool isHostName(std::string_view text)
{
    return !text.empty() && text.size() <= 253 && std::all_of(text.begin(), text.end(), isHostNameCharacter);
}

bool isBracketedIpv6(std::string_view text)
{
    return text.size() > 2 && text.front() == '[' && text.back() == ']'
           && isIpv6Address(text.substr(1, text.size() - 2));
}

bool isHost(std::string_view text) { return isHostName(text) || isBracketedIpv6(text); }

std::optional<Authority> parseAuthority(std::string_view text, PortRule rule)
{
    // The port's colon is the first one after an IPv6 address's closing bracket.
    const std::size_t hostEnd = !text.empty() && text.front() == '[' ? text.find(']') : 0;
    if (hostEnd == std::string_view::npos)
        return std::nullopt;
    const std::size_t colon = text.find(':', hostEnd);
    Authority authority;
    const std::string_view host = text.substr(0, colon);
    if (!isHost(host))
        return std::nullopt;
    authority.host = host;
    if (colon != std::string_view::npos) {
        authority.port = parsePort(text.substr(colon + 1));
        if (!authority.port)
            return std::nullopt;
    } else if (rule == PortRule::Required) {
        return std::nullopt;
    }
    return authority;
}

bool isAbsoluteTarget(std::string_view target)
{
    const std::size_t separator = target.find(kSchemeSeparator);
    if (separator == 0 || separator == std::string_view::npos || !isLetter(target.front()))
        return false;
    const std::string_view scheme = target.substr(0, separator);
    return std::all_of(scheme.begin(), scheme.end(),
                       [](char c) { return isLetter(c) || isDigit(c) || c == '+' || c == '-' || c == '.'; });
}

std::string_view authorityOf(std::string_view absoluteTarget)
{
    const std::size_t separator = absoluteTarget.find(kSchemeSeparator);
    if (separator == std::string_view::npos)
        return {};
    const std::string_view rest = absoluteTarget.substr(separator + kSchemeSeparator.size());
    return rest.substr(0, rest.find_first_of("/?#"));
}

namespace {

// The length of the well-formed UTF-8 sequence at the start of `text` (RFC 3629: no overlong forms,
// no surrogates, nothing above U+10FFFF), or 0 when it starts with a byte that is not one.
std::size_t utf8SequenceLength(std::string_view text)
{
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const auto continuesIn = [&](std::size_t i, unsigned char low, unsigned char high) {
        // The bounds check makes a sequence cut short at the end of the text give 0.
        return i < text.size() && at(i) >= low && at(i) <= high;
    };
    const unsigned char lead = at(0);
    // ASCII, controls included, is one byte; mustBeEscaped decides whether it stays.
    if (lead < 0x80)
        return 1;
    // Lead bytes 0x80 to 0xc1 are stray continuations or overlong starts and give 0. The second
    // byte's range narrows at the edges: at least 0xa0 after 0xe0 and at least 0x90 after 0xf0 (no
    // overlong form), at most 0x9f after 0xed (no surrogate), and at most 0x8f after 0xf4 (nothing
    // past U+10FFFF).
    if (lead >= 0xc2 && lead <= 0xdf)
        return continuesIn(1, 0x80, 0xbf) ? 2 : 0;
    if (lead >= 0xe0 && lead <= 0xef) {
        const unsigned char low = lead == 0xe0 ? 0xa0 : 0x80;
        const unsigned char high = lead == 0xed ? 0x9f : 0xbf;
        return continuesIn(1, low, high) && continuesIn(2, 0x80, 0xbf) ? 3 : 0;
    }
    if (lead >= 0xf0 && lead <= 0xf4) {
        const unsigned char low = lead == 0xf0 ? 0x90 : 0x80;
        const unsigned char high = lead == 0xf4 ? 0x8f : 0xbf;
        return continuesIn(1, low, high) && continuesIn(2, 0x80, 0xbf) && continuesIn(3, 0x80, 0xbf) ? 4 : 0;
    }
    return 0;
}

char32_t codePointOf(std::string_view sequence)
{
    const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(sequence[i])); };
    // Expects a sequence already checked by utf8SequenceLength. Example: C3 A9 gives (0x03 << 6) |
    // 0x29 = 0xE9.
    switch (sequence.size()) {
        case 1:
            return byte(0);
        case 2:
            return ((byte(0) & 0x1f) << 6) | (byte(1) & 0x3f);
        case 3:
            return ((byte(0) & 0x0f) << 12) | ((byte(1) & 0x3f) << 6) | (byte(2) & 0x3f);
        default:
            return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3f) << 12) | ((byte(2) & 0x3f) << 6) | (byte(3) & 0x3f);
    }
}

// What a terminal or a log viewer would act on instead of showing: the C0 and C1 controls, DEL, and
// the bidirectional embeddings, overrides and isolates, which reorder the rest of the line on screen.
// The backslash too, so that an escape in the log always comes from here.
bool mustBeEscaped(char32_t codePoint)
{
    return codePoint < 0x20 || (codePoint >= 0x7f && codePoint <= 0x9f) || codePoint == U'\\'
           || (codePoint >= 0x202a && codePoint <= 0x202e) || (codePoint >= 0x2066 && codePoint <= 0x2069);
}

void appendEscapedBytes(std::string& out, std::string_view bytes)
{
    // Each byte becomes four characters; a newline is written as "\x0a".
    constexpr char kHex[] = "0123456789abcdef";
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out += "\\x";
        out += kHex[byte >> 4];
        out += kHex[byte & 0xf];
    }
}

}  // namespace

std::string escapeControlCharacters(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    while (!text.empty()) {
        const std::size_t length = utf8SequenceLength(text);
        // A byte that starts no well-formed sequence is escaped alone, and reading resumes at the
        // next byte: a cut-off E2 82 becomes "\xe2\x82".
        if (length == 0) {
            appendEscapedBytes(escaped, text.substr(0, 1));
            text.remove_prefix(1);
            continue;
        }
        const std::string_view sequence = text.substr(0, length);
        // A C1 control arrives as two bytes, so U+0085 is written as "\xc2\x85".
        if (mustBeEscaped(codePointOf(sequence)))
            appendEscapedBytes(escaped, sequence);
        else
            escaped += sequence;
        text.remove_prefix(length);
    }
    return escaped;
}

}  // namespace tavonix::proxy
