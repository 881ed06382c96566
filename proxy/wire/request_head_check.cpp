#include "request_head_check.h"

#include "http_text.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace tavonix::proxy {

namespace {

// RFC 9110 token characters, which a header name consists of.
bool isTokenCharacter(char c)
{
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view trimmedCoding(std::string_view coding)
{
    while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t'))
        coding.remove_prefix(1);
    while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t'))
        coding.remove_suffix(1);
    return coding;
}

// Digits only, and a number the framer can hold.
bool isContentLength(std::string_view text)
{
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc{} && end == text.data() + text.size();
}

std::string_view lastCodingOf(std::string_view value)
{
    const std::size_t comma = value.rfind(',');
    return trimmedCoding(comma == std::string_view::npos ? value : value.substr(comma + 1));
}

bool hasBareCarriageReturn(std::string_view text)
{
    for (std::size_t at = text.find('\r'); at != std::string_view::npos; at = text.find('\r', at + 1)) {
        if (at + 1 < text.size() && text[at + 1] != '\n')
            return true;
    }
    return false;
}

bool equalsIgnoringCase(std::string_view text, std::string_view lowerCase)
{
    return text.size() == lowerCase.size()
           && std::equal(text.begin(), text.end(), lowerCase.begin(), [](char a, char b) {
                  return (a >= 'A' && a <= 'Z' ? static_cast<char>(a + ('a' - 'A')) : a) == b;
              });
}

std::optional<std::string> lineProblem(std::string_view line)
{
    if (line.front() == ' ' || line.front() == '\t')
        return "折叠的头字段行";
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return "头字段行缺少冒号";
    const std::string_view name = line.substr(0, colon);
    if (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
        return "头字段名与冒号之间有空白";
    if (name.empty() || !std::all_of(name.begin(), name.end(), isTokenCharacter))
        return "头字段名无效";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> findHeadProblem(std::string_view head)
{
    const std::size_t end = headEnd(head);
    const std::string_view region = end == std::string_view::npos ? head : head.substr(0, end);
    if (hasBareCarriageReturn(region))
        return "单独的CR";

    std::optional<std::string_view> contentLength;
    std::string_view lastCoding;
    bool transferEncoding = false;
    for (std::string_view line : headerLines(region)) {
        if (auto problem = lineProblem(line))
            return problem;
        if (isHeader(line, "Content-Length")) {
            const std::string_view value = headerValue(line);
            if (!isContentLength(value))
                return "Content-Length无效";
            if (contentLength && *contentLength != value)
                return "Content-Length不一致";
            contentLength = value;
        } else if (isHeader(line, "Transfer-Encoding")) {
            transferEncoding = true;
            lastCoding = lastCodingOf(headerValue(line));
        }
    }
    if (transferEncoding && contentLength)
        return "Transfer-Encoding与Content-Length同时出现";
    if (transferEncoding && !equalsIgnoringCase(lastCoding, "chunked"))
        return "Transfer-Encoding的最后编码不是chunked";
    return std::nullopt;
}

}  // namespace tavonix::proxy
