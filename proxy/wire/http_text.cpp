#include "http_text.h"

#include "http_grammar.h"

#include <cctype>
#include <cstdint>
#include <limits>

namespace tavonix::proxy {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

RequestLine splitRequestLine(std::string_view head)
{
    std::string_view line = head.substr(0, head.find('\n'));
    std::string words[3];
    for (auto& word : words) {
        while (!line.empty() && isSpace(line.front()))
            line.remove_prefix(1);
        std::size_t length = 0;
        while (length < line.size() && !isSpace(line[length]))
            ++length;
        word.assign(line.substr(0, length));
        line.remove_prefix(length);
    }
    return {std::move(words[0]), std::move(words[1]), std::move(words[2])};
}

std::vector<std::string_view> headerLines(std::string_view head)
{
    std::vector<std::string_view> lines;
    std::size_t start = head.find('\n');
    while (start != std::string_view::npos && start + 1 <= head.size()) {
        ++start;
        const std::size_t end = head.find('\n', start);
        std::string_view line =
            head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            break;
        lines.push_back(line);
        start = end;
    }
    return lines;
}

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

bool isHeader(std::string_view line, std::string_view name)
{
    return line.size() > name.size() && line[name.size()] == ':'
           && equalsIgnoringCase(line.substr(0, name.size()), name);
}

std::string_view headerValue(std::string_view line)
{
    const std::size_t colon = line.find(':');
    return colon == std::string_view::npos ? std::string_view{} : trimOptionalWhiteSpace(line.substr(colon + 1));
}

ConnectTarget parseConnectTarget(std::string_view target)
{
    ConnectTarget parsed;
    if (target.find(':') == std::string_view::npos)
        return parsed;
    if (std::optional<Authority> authority = parseAuthority(target, PortRule::Required)) {
        parsed.status = ConnectTarget::Status::Ok;
        parsed.host = std::move(authority->host);
        parsed.port = *authority->port;
        return parsed;
    }
    // A host we could name with a port that is none is a bad port; anything else a broken target.
    const std::size_t hostEnd = target.front() == '[' ? target.find(']') + 1 : target.find(':');
    if (hostEnd != 0 && isHost(target.substr(0, hostEnd)) && target.substr(hostEnd, 1) == ":")
        parsed.status = ConnectTarget::Status::BadPort;
    return parsed;
}

namespace {

bool hasStatus(std::string_view reply, std::string_view code)
{
    const std::string_view statusLine = reply.substr(0, reply.find('\n'));
    constexpr std::string_view kVersion = "HTTP/1.";
    if (statusLine.size() < kVersion.size() + 5 || statusLine.substr(0, kVersion.size()) != kVersion)
        return false;
    std::string_view rest = statusLine.substr(kVersion.size());
    if (!std::isdigit(static_cast<unsigned char>(rest[0])) || rest[1] != ' ')
        return false;
    rest.remove_prefix(2);
    if (rest.substr(0, 3) != code)
        return false;
    return rest.size() == 3 || rest[3] == ' ' || rest[3] == '\r';
}

}  // namespace

bool isConnectAccepted(std::string_view reply) { return hasStatus(reply, "200"); }

bool isProxyAuthenticationRequired(std::string_view reply) { return hasStatus(reply, "407"); }

}  // namespace tavonix::proxy
