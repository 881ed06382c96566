/*
 * Parses one client request head into views over the caller's bytes and decides whether it is fit
 * to forward. The constructor finds the head's end and splits off the request line's words. It
 * then runs the request-line, field, framing and destination readers in that order, each only
 * while no problem is recorded. refuse keeps just the first problem, so the logged reason names
 * the earliest fault found. parseUrl, the CONNECT target and Host all go through parseAuthority,
 * so every host is judged by one grammar.
 */
#include "wire/request_head.h"

#include "wire/http_grammar.h"

#include <algorithm>

namespace tavonix::proxy {

namespace {

// Most requests carry fewer header lines; one allocation covers them.
constexpr std::size_t kUsualFieldCount = 24;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Skips the LF or CRLF empty lines allowed before a request line; substr past the end yields an
// empty view, so reaching the end simply stops the loop.
std::size_t requestLineStart(std::string_view bytes)
{
    std::size_t at = 0;
    for (;;) {
        if (bytes.substr(at, 1) == "\n")
            at += 1;
        else if (bytes.substr(at, 2) == "\r\n")
            at += 2;
        else
            return at;
    }
}

bool hasBareCarriageReturn(std::string_view text)
{
    for (std::size_t at = text.find('\r'); at != std::string_view::npos; at = text.find('\r', at + 1)) {
        // A CR that is the last byte of text is not reported; in a complete head the last byte is
        // always the LF that findEnd stopped after.
        if (at + 1 < text.size() && text[at + 1] != '\n')
            return true;
    }
    return false;
}

std::string_view withoutCarriageReturn(std::string_view line)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

// The next white-space separated word of `line`, taken off its front.
std::string_view takeWord(std::string_view& line)
{
    while (!line.empty() && isSpace(line.front()))
        line.remove_prefix(1);
    std::size_t length = 0;
    while (length < line.size() && !isSpace(line[length]))
        ++length;
    const std::string_view word = line.substr(0, length);
    line.remove_prefix(length);
    return word;
}

std::string_view lineProblem(std::string_view line)
{
    // Callers pass only non-empty lines, so front() is valid; a line that starts with white space
    // is a continuation of the previous field.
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
    return {};
}

}  // namespace

bool RequestHead::Field::is(std::string_view fieldName) const { return equalsIgnoringCase(name, fieldName); }

std::size_t RequestHead::findEnd(std::string_view bytes, std::size_t searchedUpTo)
{
    // A line end ending the blank line may have begun two bytes before what was searched.
    const std::size_t start = requestLineStart(bytes);
    // Backing up two bytes catches a terminator split across reads. With searchedUpTo 10 and
    // "\n\r" at offsets 8 and 9, the search restarts at 8 and returns 11 once the LF at 10
    // arrives. Taking the maximum with start keeps leading empty lines from being taken for the
    // blank line.
    const std::size_t from = std::max(start, searchedUpTo < 2 ? 0 : searchedUpTo - 2);
    for (std::size_t at = bytes.find('\n', from); at != std::string_view::npos; at = bytes.find('\n', at + 1)) {
        // LF LF ends the head as well as CRLF CRLF; the offset returned is just past the final LF.
        if (bytes.substr(at + 1, 1) == "\n")
            return at + 2;
        if (bytes.substr(at + 1, 2) == "\r\n")
            return at + 3;
    }
    return std::string_view::npos;
}

bool RequestHead::hasBegun(std::string_view bytes)
{
    const std::string_view rest = bytes.substr(requestLineStart(bytes));
    // A lone CR may still become the CRLF of one more empty line, so it does not yet count as a
    // begun request.
    return !rest.empty() && rest != "\r";
}

RequestHead::RequestHead(std::string_view bytes)
{
    const std::size_t start = requestLineStart(bytes);
    const std::size_t end = findEnd(bytes);
    // An incomplete head is measured to the end of the bytes, so its words can still be read for
    // the log.
    size_ = end == std::string_view::npos ? bytes.size() : end;
    const std::string_view head = bytes.substr(start, size_ - start);
    const std::size_t requestLineEnd = head.find('\n');
    std::string_view words = head.substr(0, requestLineEnd);
    method_ = takeWord(words);
    target_ = takeWord(words);
    version_ = takeWord(words);
    // A head cut short holds none of what follows and may end in the middle of a value.
    if (end == std::string_view::npos)
        refuse("请求头不完整");
    else if (hasBareCarriageReturn(head))
        refuse("单独的CR");
    else
        readRequestLine(withoutCarriageReturn(head.substr(0, requestLineEnd)));
    // Each later stage runs only while the head is still fit, so no stage reads state that an
    // earlier failure left unset.
    if (fit())
        readFields(head.substr(requestLineEnd + 1));
    if (fit())
        readFraming();
    if (fit())
        readDestination();
}

void RequestHead::readDestination()
{
    if (form_ != TargetForm::Origin && form_ != TargetForm::Asterisk)
        return;
    // Only Host says where such a request goes.
    if (!hostField_)
        return refuse("HTTP请求中未找到Host头");
    host_ = hostField_->host;
    port_ = hostField_->port.value_or(80);
}

void RequestHead::refuse(std::string_view problem)
{
    if (problem_.empty())
        problem_ = problem;
}

void RequestHead::readRequestLine(std::string_view line)
{
    if (!isRequestLine(line))
        return refuse("请求行无效");
    readTarget();
}

void RequestHead::readTarget()
{
    if (isConnect()) {
        const std::optional<Authority> authority = parseAuthority(target_, PortRule::Required);
        if (!authority)
            return refuse("CONNECT目标无效");
        form_ = TargetForm::Authority;
        host_ = authority->host;
        port_ = *authority->port;
        return;
    }
    if (isAbsoluteTarget(target_)) {
        const ParsedUrl url = parseUrl(target_);
        if (!url.ok)
            return refuse("请求目标的主机无效");
        form_ = TargetForm::Absolute;
        host_ = url.host;
        port_ = url.port;
        const std::string_view authority = authorityOf(target_);
        path_ = target_.substr(static_cast<std::size_t>(authority.data() + authority.size() - target_.data()));
        return;
    }
    if (target_ == "*" && method_ == "OPTIONS") {
        form_ = TargetForm::Asterisk;
        return;
    }
    // Anything else would be glued to the Host we put in front of it.
    if (target_.front() != '/')
        return refuse("请求目标无效");
    form_ = TargetForm::Origin;
    path_ = target_;
}

void RequestHead::readFields(std::string_view lines)
{
    fields_.reserve(kUsualFieldCount);
    while (!lines.empty()) {
        const std::size_t lineEnd = lines.find('\n');
        const std::string_view line = withoutCarriageReturn(lines.substr(0, lineEnd));
        // When the last line has no LF, the whole rest is consumed and the loop ends.
        lines.remove_prefix(lineEnd == std::string_view::npos ? lines.size() : lineEnd + 1);
        if (line.empty())
            return;  // the blank line, the head's last
        if (const std::string_view problem = lineProblem(line); !problem.empty())
            return refuse(problem);
        const std::size_t colon = line.find(':');
        // colon cannot be npos here, because lineProblem has already required a colon.
        const Field field{line, line.substr(0, colon), trimOptionalWhiteSpace(line.substr(colon + 1))};
        if (!readField(field))
            return;
        fields_.push_back(field);
    }
}

bool RequestHead::readField(const Field& field)
{
    if (field.is("Content-Length")) {
        const std::optional<std::uint64_t> length = parseContentLength(field.value);
        if (!length)
            refuse("Content-Length无效");
        // Two lines, even alike, leave it to each reader whether they make a list: one line, one value.
        else if (contentLength_)
            refuse(*contentLength_ == *length ? "Content-Length重复" : "Content-Length不一致");
        contentLength_ = length;
    } else if (field.is("Transfer-Encoding")) {
        // The lines make one list: its last coding is the last line's.
        lastTransferEncoding_ = field.value;
    } else if (field.is("Host")) {
        // Two Host lines leave it to each reader which one counts.
        if (hostField_) {
            refuse("Host头重复");
        } else {
            // A Host without a port keeps no port; readDestination then uses 80.
            hostField_ = parseAuthority(field.value, PortRule::Optional);
            if (!hostField_)
                refuse("Host无效");
        }
    } else if (field.is("Upgrade")) {
        upgrade_ = true;
    }
    // Returning false stops readFields at the first refused field, so that field is never stored.
    return fit();
}

void RequestHead::readFraming()
{
    if (!lastTransferEncoding_)
        return;
    if (isHttp10(version_))
        return refuse("HTTP/1.0请求带有Transfer-Encoding");
    if (contentLength_)
        return refuse("Transfer-Encoding与Content-Length同时出现");
    if (!endsWithChunked(*lastTransferEncoding_))
        return refuse("Transfer-Encoding的最后编码不是chunked");
    chunked_ = true;
}

ParsedUrl parseUrl(std::string_view url)
{
    ParsedUrl parsed;
    if (!isAbsoluteTarget(url))
        return parsed;
    const std::optional<Authority> authority = parseAuthority(authorityOf(url), PortRule::Optional);
    if (!authority)
        return parsed;
    parsed.host = authority->host;
    parsed.port = authority->port.value_or(url.substr(0, 8) == "https://" ? 443 : 80);
    parsed.ok = true;
    return parsed;
}

}  // namespace tavonix::proxy
