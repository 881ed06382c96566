#include "request_head_check.h"

#include "http_grammar.h"
#include "http_text.h"

#include <algorithm>

namespace tavonix::proxy {

namespace {

bool hasBareCarriageReturn(std::string_view text)
{
    for (std::size_t at = text.find('\r'); at != std::string_view::npos; at = text.find('\r', at + 1)) {
        if (at + 1 < text.size() && text[at + 1] != '\n')
            return true;
    }
    return false;
}

std::optional<std::string> lineProblem(std::string_view line)
{
    if (isOptionalWhiteSpace(line.front()))
        return "折叠的头字段行";
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return "头字段行缺少冒号";
    const std::string_view name = line.substr(0, colon);
    if (!name.empty() && isOptionalWhiteSpace(name.back()))
        return "头字段名与冒号之间有空白";
    if (!isToken(name))
        return "头字段名无效";
    if (!isFieldValue(line.substr(colon + 1)))
        return "头字段值含控制字符";
    return std::nullopt;
}

std::optional<std::string> requestLineProblem(std::string_view head, const RequestLine& requestLine)
{
    std::string_view line = head.substr(0, head.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (!isRequestLine(line))
        return "请求行无效";
    if (requestLine.method == "CONNECT" && parseConnectTarget(requestLine.target).status != ConnectTarget::Status::Ok)
        return "CONNECT目标无效";
    if (isAbsoluteTarget(requestLine.target) && !parseAuthority(authorityOf(requestLine.target), PortRule::Optional))
        return "请求目标的主机无效";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> findHeadProblem(std::string_view head)
{
    const std::size_t end = headEnd(head);
    const std::string_view region = end == std::string_view::npos ? head : head.substr(0, end);
    if (hasBareCarriageReturn(region))
        return "单独的CR";
    const RequestLine requestLine = splitRequestLine(region);
    if (auto problem = requestLineProblem(region, requestLine))
        return problem;

    std::optional<std::uint64_t> contentLength;
    std::string_view lastCodingSeen;
    bool transferEncoding = false;
    bool host = false;
    for (std::string_view line : headerLines(region)) {
        if (auto problem = lineProblem(line))
            return problem;
        if (isHeader(line, "Content-Length")) {
            const std::optional<std::uint64_t> length = parseContentLength(headerValue(line));
            if (!length)
                return "Content-Length无效";
            if (contentLength && *contentLength != *length)
                return "Content-Length不一致";
            contentLength = length;
        } else if (isHeader(line, "Transfer-Encoding")) {
            transferEncoding = true;
            lastCodingSeen = lastCoding(headerValue(line));
        } else if (isHeader(line, "Host")) {
            // Two Host lines leave it to each reader which one counts.
            if (host)
                return "Host头重复";
            host = true;
            if (!parseAuthority(headerValue(line), PortRule::Optional))
                return "Host无效";
        }
    }
    if (transferEncoding && isHttp10(requestLine.version))
        return "HTTP/1.0请求带有Transfer-Encoding";
    if (transferEncoding && contentLength)
        return "Transfer-Encoding与Content-Length同时出现";
    if (transferEncoding && !equalsIgnoringCase(lastCodingSeen, "chunked"))
        return "Transfer-Encoding的最后编码不是chunked";
    return std::nullopt;
}

}  // namespace tavonix::proxy
