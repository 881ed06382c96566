/*
 * Property checks for the proxy's wire parsers, each taking fuzz input and returning a failure
 * message or nullopt. Request heads are parsed with RequestHead and forwarded through
 * buildForwardedHead with a fixed credentials line. The forwarded head is parsed again and must
 * name the same request and framing. The framer runs on the whole input, on cuts derived from it,
 * and one byte at a time, and must give the same outcome each way. Its output is then read as an
 * HTTP/1.1 upstream would read it to find where the credentials land. Other checks compare
 * parseDecimal with strtol, the head check with RequestHead, CONNECT targets with the authority
 * grammar, and the SOCKS5 parsers on prefixes.
 */
#include "proxy_parser_checks.h"

#include "proxy/wire/connect_request.h"
#include "proxy/wire/forwarded_request.h"
#include "proxy/wire/http_grammar.h"
#include "proxy/wire/http_request_framer.h"
#include "proxy/wire/http_text.h"
#include "proxy/wire/request_head.h"
#include "proxy/wire/request_head_check.h"
#include "proxy/wire/socks5_request.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace tavonix::fuzz {

namespace {

using proxy::HttpRequestFramer;
using proxy::RequestHead;

// The credentials line put into every forwarded head. The checks find leaks by searching the
// output for these exact bytes.
constexpr std::string_view kAuthorization = "Proxy-Authorization: Basic YWxpY2U6czNjcjN0\r\n";
// Small, so that inputs of a few KiB reach the cap.
constexpr std::size_t kMaxHead = 512;

// The same six characters as isspace in the C locale, with no locale lookup, and it takes a plain
// char so std::any_of can pass string characters straight in.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The search restarts one byte after each match, so overlapping matches count. For example,
// "\r\n\r\n\r\n" holds the blank-line pattern twice.
std::size_t occurrences(std::string_view text, std::string_view part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

bool endsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A head ending in "\r\n\r\n" yields an empty last line. For example, "a\r\n\r\n" gives "a" then
// "", and no third line, because the final CRLF only ends the loop.
std::vector<std::string_view> crlfLines(std::string_view head)
{
    std::vector<std::string_view> lines;
    for (std::size_t at = 0; at < head.size();) {
        const std::size_t end = head.find("\r\n", at);
        lines.push_back(head.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        at = end == std::string_view::npos ? head.size() : end + 2;
    }
    return lines;
}

// A header line as an upstream reads it: its name, ignoring case, and its value without the white space
// around it.
bool isHeader(std::string_view line, std::string_view name)
{
    // The colon must follow the name directly. "Connection :" does not match, and the line must be
    // longer than the name.
    return line.size() > name.size() && line[name.size()] == ':'
           && proxy::equalsIgnoringCase(line.substr(0, name.size()), name);
}

std::string_view headerValue(std::string_view line)
{
    // Callers pass only lines that isHeader accepted, so a colon is present.
    return proxy::trimOptionalWhiteSpace(line.substr(line.find(':') + 1));
}

// The first word of a head, as an upstream takes its method.
std::string_view firstWord(std::string_view head) { return head.substr(0, head.find_first_of(" \r\n")); }

// One head for the upstream: one blank line, at its end, one Connection header, and a target in absolute
// form (host and port for a CONNECT).
CheckFailure checkForwardedHead(std::string_view head, const RequestHead& from)
{
    // Exactly one blank line, at the end. A second one inside would let an upstream read the rest
    // as another request.
    if (!endsWith(head, "\r\n\r\n") || occurrences(head, "\r\n\r\n") != 1)
        return "the forwarded head does not end with its only blank line: " + std::string(head);
    const std::string start = std::string(from.method()) + (from.isConnect() ? " " : " http://");
    if (head.substr(0, start.size()) != start)
        return "the forwarded request line is not in absolute form: " + std::string(head);
    std::size_t connectionHeaders = 0;
    const std::vector<std::string_view> lines = crlfLines(head);
    for (std::size_t i = 1; i < lines.size(); ++i)  // the request line is no header, whatever its method
        connectionHeaders += isHeader(lines[i], "Connection") ? 1 : 0;
    if (connectionHeaders != 1)
        return "the forwarded head has " + std::to_string(connectionHeaders)
               + " Connection headers: " + std::string(head);
    // What we send, we would take ourselves: the same request, framed the same way.
    const RequestHead again(head);
    // The proxy must accept its own output. Otherwise a second proxy in the chain, or this one,
    // would frame it differently.
    if (!again.fit())
        return "the forwarded head is not fit to forward (" + std::string(again.problem()) + "): " + std::string(head);
    // Matching sizes means the reparse took the whole forwarded head. The remaining fields check
    // that it names the same request and framing.
    if (again.size() != head.size() || again.method() != from.method() || again.host() != from.host()
        || again.port() != from.port() || again.contentLength() != from.contentLength()
        || again.chunked() != from.chunked() || again.asksForUpgrade() != from.asksForUpgrade())
        return "the forwarded head names another request or framing: " + std::string(head);
    return std::nullopt;
}

// Forwards heads as the proxy does and records what it was given.
class RecordingRewriter {
public:
    // Once a failure is recorded, later heads are neither forwarded nor checked, so the first
    // failure is the one reported.
    std::optional<std::string> operator()(const RequestHead& head)
    {
        if (failure_)
            return std::nullopt;
        // The framer was built with kMaxHead, so a head passed on above that size means the cap
        // was not applied.
        if (!head.fit() || head.size() > kMaxHead) {
            failure_ = "the framer passed on an unfit or oversized head of " + std::to_string(head.size()) + " bytes";
            return std::nullopt;
        }
        std::string forwarded = proxy::buildForwardedHead(head, kAuthorization);
        heads_.push_back(forwarded);
        failure_ = checkForwardedHead(forwarded, head);
        return forwarded;
    }

    const std::vector<std::string>& heads() const { return heads_; }
    const CheckFailure& failure() const { return failure_; }

private:
    std::vector<std::string> heads_;
    CheckFailure failure_;
};

// The outcome of one framing run: the framer's last result, the bytes it emitted, the heads
// forwarded, and the first check failure.
struct Framed {
    HttpRequestFramer::Result result = HttpRequestFramer::Result::Ok;
    std::string out;
    std::vector<std::string> heads;
    CheckFailure failure;
};

// Feeds `input` in reads that end at `cuts`, stopping at the first failure as the relay does.
Framed frame(std::string_view input, const std::vector<std::size_t>& cuts)
{
    RecordingRewriter rewriter;
    HttpRequestFramer framer([&rewriter](const RequestHead& head) { return rewriter(head); }, kMaxHead);
    Framed framed;
    std::size_t from = 0;
    // Runs cuts.size() + 1 reads, the last ending at the input's end. For example, 10 bytes cut at
    // {3, 7} are read as [0,3), [3,7) and [7,10). Any result other than Ok stops the loop.
    for (std::size_t i = 0; i <= cuts.size() && framed.result == HttpRequestFramer::Result::Ok; ++i) {
        const std::size_t to = i < cuts.size() ? cuts[i] : input.size();
        framed.result = framer.transform(input.substr(from, to - from), framed.out);
        from = to;
    }
    framed.heads = rewriter.heads();
    framed.failure = rewriter.failure();
    return framed;
}

// Where an upstream that reads HTTP/1.1 by the book finds the request heads in what we send it: the
// ranges of the heads, up to the first place it could no longer follow (`followedUpTo`).
struct UpstreamReading {
    // [start, end) offsets of each head in the output, with end just past its blank line.
    std::vector<std::pair<std::size_t, std::size_t>> heads;
    // The start of the head being read when reading stopped, or the output's size when every byte
    // was followed.
    std::size_t followedUpTo = 0;
};

// The end of a chunked body starting at `at`, or npos when it cannot be followed.
std::size_t chunkedBodyEnd(std::string_view bytes, std::size_t at)
{
    // Each chunk is a hex size line with an optional ";extension", the data, and then CRLF. For
    // example, "5\r\nhello\r\n0\r\n\r\n" reads 5, skips "hello\r\n", reads 0, and then finds the
    // blank trailer line at once.
    for (;;) {
        const std::size_t lineEnd = bytes.find("\r\n", at);
        if (lineEnd == std::string_view::npos)
            return std::string_view::npos;
        std::uint64_t size = 0;
        const auto [end, error] = std::from_chars(bytes.data() + at, bytes.data() + lineEnd, size, 16);
        // Rejects a line with no hex digits, a size too large for 64 bits, or anything after the
        // digits other than ';'.
        if (error != std::errc{} || end == bytes.data() + at || (end != bytes.data() + lineEnd && *end != ';'))
            return std::string_view::npos;
        at = lineEnd + 2;
        if (size == 0)
            break;
        // Comparing with the bytes left, instead of adding size to `at`, keeps a huge size from
        // wrapping around the offset.
        if (size > bytes.size() - at || bytes.substr(at + size, 2) != "\r\n")
            return std::string_view::npos;
        at += size + 2;
    }
    for (;;) {  // trailer lines up to the blank one
        const std::size_t lineEnd = bytes.find("\r\n", at);
        if (lineEnd == std::string_view::npos)
            return std::string_view::npos;
        const bool blank = lineEnd == at;
        at = lineEnd + 2;
        if (blank)
            return at;
    }
}

UpstreamReading readAsUpstream(std::string_view bytes)
{
    UpstreamReading reading;
    std::size_t at = 0;
    while (at < bytes.size()) {
        // Set before each head, so an early return leaves it at the start of the head that could
        // not be followed.
        reading.followedUpTo = at;
        const std::size_t end = bytes.find("\r\n\r\n", at);
        if (end == std::string_view::npos)
            return reading;
        const std::string_view head = bytes.substr(at, end + 4 - at);
        reading.heads.emplace_back(at, end + 4);
        at = end + 4;
        std::optional<std::uint64_t> length;
        bool chunked = false;
        const std::vector<std::string_view> lines = crlfLines(head);
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const std::string_view line = lines[i];
            // After an Upgrade, the bytes that follow need not be HTTP, so the reading stops
            // trusting them.
            if (isHeader(line, "Upgrade"))
                return reading;
            if (isHeader(line, "Transfer-Encoding"))
                chunked = true;  // the heads we send have chunked last, checked above
            if (isHeader(line, "Content-Length")) {
                const std::string_view value = headerValue(line);
                std::uint64_t parsed = 0;
                // std::from_chars leaves `parsed` unchanged on failure, so a malformed length
                // reads as 0.
                std::from_chars(value.data(), value.data() + value.size(), parsed);
                length = parsed;
            }
        }
        // After a CONNECT the rest is tunnel bytes, not requests.
        if (firstWord(head) == "CONNECT")
            return reading;
        if (chunked)
            at = chunkedBodyEnd(bytes, at);
        else if (length)
            at = *length > bytes.size() - at ? std::string_view::npos : at + *length;
        if (at == std::string_view::npos)
            return reading;
    }
    // Every byte was followed, so credentials anywhere in the output are judged.
    reading.followedUpTo = bytes.size();
    return reading;
}

// Our credentials go out only inside heads as the upstream reads them: never inside a body, where
// the upstream would carry them on to whatever site the client named.
CheckFailure checkCredentialsOnlyInHeads(std::string_view input, std::string_view out)
{
    if (input.find(kAuthorization) != std::string_view::npos)
        return std::nullopt;  // the client's own copy would be indistinguishable
    const UpstreamReading reading = readAsUpstream(out);
    // Only occurrences before followedUpTo are judged. Past that point the upstream's view of the
    // bytes is not known.
    for (std::size_t at = out.find(kAuthorization); at != std::string_view::npos && at < reading.followedUpTo;
         at = out.find(kAuthorization, at + 1)) {
        const bool inHead = std::any_of(reading.heads.begin(), reading.heads.end(),
                                        [at](const auto& head) { return at > head.first && at < head.second; });
        if (!inHead)
            return "our credentials went out inside a body at offset " + std::to_string(at) + ": " + std::string(out);
    }
    return std::nullopt;
}

// Read boundaries chosen from the input itself, so a failing input replays the same way.
std::vector<std::size_t> cutsFor(std::string_view input)
{
    // Every input byte is mixed into the state first, so a different input gives different cuts
    // while the same input always replays them.
    std::uint32_t state = 2166136261u;
    for (char c : input)
        state = (state ^ static_cast<unsigned char>(c)) * 16777619u;
    std::vector<std::size_t> cuts;
    for (std::size_t at = 0;;) {
        state = state * 1664525u + 1013904223u;
        // Gaps run from 1 to 48 bytes, since (state >> 24) % 48 is 0 to 47. The cuts rise strictly
        // and all lie inside (0, input.size()), and an empty or one-byte input gets none.
        at += 1 + (state >> 24) % 48;
        if (at >= input.size())
            return cuts;
        cuts.push_back(at);
    }
}

// strtol's reading of the same text, limited to 32 bits.
std::optional<int> strtolReference(const std::string& text)
{
    const char* start = text.c_str();
    char* end = nullptr;
    // Cleared first, so ERANGE can only come from this call.
    errno = 0;
    const long value = std::strtol(start, &end, 10);
    // On its own, long may be wider than int. The explicit range check makes values outside 32
    // bits fail here as they would in parseDecimal.
    if (end == start || errno == ERANGE || value < INT_MIN || value > INT_MAX)
        return std::nullopt;
    return static_cast<int>(value);
}

CheckFailure checkDecimal(std::string_view text)
{
    // strtol stops at a NUL, which parseDecimal reads as any other non-digit.
    const std::string upToNul(text.substr(0, text.find('\0')));
    // parseDecimal must agree with strtol's whole reading, leading white space and sign included,
    // on every prefix ending at a NUL.
    if (proxy::parseDecimal(upToNul) != strtolReference(upToNul))
        return "parseDecimal differs from strtol on: " + upToNul;
    if (proxy::parseDecimal(text) != proxy::parseDecimal(upToNul))
        return "parseDecimal reads past a NUL: " + std::string(text);
    return std::nullopt;
}

// The request line's words, which the log shows even for a refused head: no white space in any, and in
// the line in order.
CheckFailure checkRequestLine(std::string_view input)
{
    // Built for any input, fit or not, because the log shows these words even for a refused head.
    const RequestHead head(input);
    const char* from = input.data();
    const char* end = input.data() + input.size();
    // `from` moves past each word, so the words must not overlap and must come in order, and none
    // may cross a line feed.
    for (std::string_view word : {head.method(), head.target(), head.version()}) {
        for (char c : word) {
            if (isSpace(c))
                return "a request line word holds white space: " + std::string(word);
        }
        // An empty word's data pointer is not checked, so it is skipped before the range test.
        if (word.empty())
            continue;
        if (word.data() < from || word.data() + word.size() > end || word.find('\n') != std::string_view::npos)
            return "a request line word is not in the line, in order: " + std::string(word);
        from = word.data() + word.size();
    }
    return std::nullopt;
}

CheckFailure checkHeaderLines(std::string_view input)
{
    const RequestHead head(input);
    for (const RequestHead::Field& field : head.fields()) {
        // One CR before the line feed belongs to the line end; a second one is content.
        if (field.line.empty() || field.line.find_first_of("\r\n") != std::string_view::npos)
            return "a header line is empty or holds a line end: " + std::string(field.line);
        // The line must start with the field's name, and the value must not be longer than the
        // line it came from.
        if (field.line.substr(0, field.name.size()) != field.name || field.value.size() > field.line.size())
            return "a header line does not hold its name and value: " + std::string(field.line);
        // Each field value, Content-Length among them, goes through the same strtol comparison.
        if (CheckFailure failure = checkDecimal(field.value))
            return failure;
    }
    return std::nullopt;
}

CheckFailure checkStatusLine(std::string_view input)
{
    // An accepted answer must start "HTTP/1.", then any one character, then " 200". For example,
    // "HTTP/1.1 200 OK" passes, while "HTTP/1.1 404" accepted here fails.
    if (proxy::isConnectAccepted(input) && (input.substr(0, 7) != "HTTP/1." || input.substr(8, 4) != " 200"))
        return "an answer without status 200 was accepted: " + std::string(input.substr(0, input.find('\n')));
    return std::nullopt;
}

// A head the check lets through holds nothing outside the grammar: an upstream reads its request line,
// its field values, its target and its host as we do, and its framing is one of the three.
CheckFailure checkFitHead(const RequestHead& head)
{
    // Only heads the check let through must keep to the grammar. Unfit heads are covered by
    // checkHeadCheck's comparison.
    if (!head.fit())
        return std::nullopt;
    using Form = RequestHead::TargetForm;
    const std::string target(head.target());
    // The line is rebuilt with single spaces, so the grammar judges the parsed words rather than
    // the raw bytes.
    const std::string requestLine = std::string(head.method()) + " " + target + " " + std::string(head.version());
    if (!proxy::isRequestLine(requestLine))
        return "a head passed the check with a request line outside the grammar: " + requestLine;
    for (const RequestHead::Field& field : head.fields()) {
        if (!proxy::isFieldValue(field.line) || !proxy::isToken(field.name))
            return "a head passed the check with a field outside the grammar: " + std::string(field.line);
    }
    if (!proxy::isHost(head.host()) || !proxy::isPortNumber(head.port()))
        return "a head passed the check with a host outside the grammar: " + std::string(head.host());
    // Each target form must match its target's shape and the methods allowed for it: "*" only with
    // OPTIONS, and authority form only with CONNECT.
    const bool formFits = (head.targetForm() == Form::Origin && target.front() == '/')
                          || (head.targetForm() == Form::Absolute && proxy::isAbsoluteTarget(target))
                          || (head.targetForm() == Form::Authority && head.isConnect())
                          || (head.targetForm() == Form::Asterisk && target == "*" && head.method() == "OPTIONS");
    if (!formFits || head.isConnect() != (head.targetForm() == Form::Authority))
        return "a head passed the check with a target its method may not name: " + requestLine;
    std::size_t hosts = 0;
    std::size_t lengths = 0;
    for (const RequestHead::Field& field : head.fields()) {
        hosts += field.is("Host") ? 1 : 0;
        lengths += field.is("Content-Length") ? 1 : 0;
    }
    // Origin and asterisk forms name no host in the target, so they need exactly one Host line. No
    // form may carry two Host or two Content-Length lines.
    if (hosts > 1 || lengths > 1
        || (hosts == 0 && (head.targetForm() == Form::Origin || head.targetForm() == Form::Asterisk)))
        return "a head passed the check with " + std::to_string(hosts) + " Host and " + std::to_string(lengths)
               + " Content-Length lines: " + requestLine;
    // Chunked together with a Content-Length, or chunked on HTTP/1.0, leaves two ways to find the
    // body's end.
    if (head.chunked() && (head.contentLength() || proxy::isHttp10(head.version())))
        return "a head passed the check with two framings: " + requestLine;
    return std::nullopt;
}

CheckFailure checkHeadCheck(std::string_view input)
{
    const RequestHead head(input);
    // findHeadProblem must return nullopt for a fit head, and otherwise the same text as
    // RequestHead::problem.
    if (proxy::findHeadProblem(input) != (head.fit() ? std::nullopt : std::optional<std::string>(head.problem())))
        return std::string("the head check and the head disagree");
    return checkFitHead(head);
}

CheckFailure checkUrlAndForwardedHead(std::string_view input)
{
    const RequestHead head(input);
    const proxy::ParsedUrl url = proxy::parseUrl(head.target());
    // An accepted URL must contain "://" and yield a host that keeps to the grammar.
    if (url.ok && (head.target().find("://") == std::string_view::npos || !proxy::isHost(url.host)))
        return "parseUrl took no host or one from no URL: " + std::string(head.target());
    if (url.ok && (url.port < 1 || url.port > 65535))
        return "parseUrl took a port out of range: " + std::string(head.target());
    if (!head.fit())
        return std::nullopt;
    // Any fit head must forward to a head that passes the same checks the framer's output does.
    return checkForwardedHead(proxy::buildForwardedHead(head, kAuthorization), head);
}

}  // namespace

CheckFailure checkRequestFramer(std::string_view input)
{
    // The whole input in one read is the reference that every split run is compared with.
    const Framed whole = frame(input, {});
    if (whole.failure)
        return whole.failure;
    // Cuts at 1 through size - 1 feed one byte per read. A one-byte input gets no cuts.
    std::vector<std::size_t> everyByte(input.empty() ? 0 : input.size() - 1);
    for (std::size_t i = 0; i < everyByte.size(); ++i)
        everyByte[i] = i + 1;
    for (const std::vector<std::size_t>& cuts : {cutsFor(input), everyByte}) {
        const Framed pieces = frame(input, cuts);
        if (pieces.failure)
            return pieces.failure;
        // The result, the emitted bytes and the forwarded heads must all match the single-read
        // run.
        if (whole.result != pieces.result || whole.out != pieces.out || whole.heads != pieces.heads)
            return std::string("the framer's outcome depends on the read boundaries");
    }
    // Only the single-read output is checked for leaked credentials, since the split runs were
    // shown to produce the same bytes.
    return checkCredentialsOnlyInHeads(input, whole.out);
}

CheckFailure checkHttpLines(std::string_view input)
{
    for (auto check : {checkRequestLine, checkHeaderLines, checkStatusLine, checkDecimal, checkHeadCheck,
                       checkUrlAndForwardedHead}) {
        if (CheckFailure failure = check(input))
            return failure;
    }
    return std::nullopt;
}

CheckFailure checkRequestHead(std::string_view input)
{
    const RequestHead head(input);
    const std::size_t end = RequestHead::findEnd(input);
    // A head may not claim more bytes than given. A fit head must end exactly where findEnd puts
    // the end, and there must be an end.
    if (head.size() > input.size() || (head.fit() && head.size() != end)
        || (end == std::string_view::npos && head.fit()))
        return "a head was taken without its end, or past it: " + std::to_string(head.size()) + " bytes";
    // Found alike however the bytes came, searched as they come.
    std::size_t searched = 0;
    std::size_t foundEarly = std::string_view::npos;
    for (std::size_t cut : cutsFor(input)) {
        // Each search resumes from `searched`, the end of the previous prefix, just as a caller
        // gets bytes read by read. The result must equal a search of the whole input.
        foundEarly = RequestHead::findEnd(input.substr(0, cut), searched);
        if (foundEarly != std::string_view::npos)
            break;
        searched = cut;
    }
    if (foundEarly == std::string_view::npos)
        foundEarly = RequestHead::findEnd(input, searched);
    if (foundEarly != end)
        return "the head's end depends on the read boundaries";
    if (!head.fit())
        return std::nullopt;
    // What follows the head changes nothing in it.
    const RequestHead alone(input.substr(0, head.size()));
    // Reparsing exactly the head's bytes must give the same fields, host, port and path.
    if (!alone.fit() || alone.size() != head.size() || alone.fields().size() != head.fields().size()
        || alone.host() != head.host() || alone.port() != head.port() || alone.pathAndQuery() != head.pathAndQuery())
        return std::string("the bytes after a head changed it");
    for (const RequestHead::Field& field : head.fields()) {
        // Field views must point into the head's own bytes, not into the bytes after it or outside
        // the input.
        if (field.line.data() < input.data() || field.line.data() + field.line.size() > input.data() + head.size())
            return "a field is not inside the head: " + std::string(field.line);
    }
    if (CheckFailure failure = checkFitHead(head))
        return failure;
    return checkForwardedHead(proxy::buildForwardedHead(head, kAuthorization), head);
}

CheckFailure checkConnectTarget(std::string_view input)
{
    // Both the raw input and the target parsed from it as a request line are tried.
    for (const std::string& target : {std::string(input), std::string(RequestHead(input).target())}) {
        // White space would end the target, or the line, in the request line it is put into.
        if (std::any_of(target.begin(), target.end(), isSpace))
            continue;
        // The target is placed inside a minimal CONNECT head, so RequestHead judges it.
        const std::string bytes = "CONNECT " + target + " HTTP/1.1\r\n\r\n";
        const RequestHead head(bytes);
        const std::optional<proxy::Authority> authority = proxy::parseAuthority(target, proxy::PortRule::Required);
        // The head must be fit exactly when parseAuthority, with the port required, accepts the
        // target.
        if (head.fit() != authority.has_value())
            return "a target was judged against the grammar's authority: " + target;
        if (!head.fit())
            continue;
        if (head.host() != authority->host || head.port() != *authority->port || !proxy::isHost(head.host())
            || !proxy::isPortNumber(head.port()))
            return "a target did not split into its host and port: " + target;
        // A target from a request line holds no white space, so its CONNECT is one head.
        const std::string request = proxy::buildConnectRequest(head.host(), head.port(), kAuthorization);
        // The host and port are written back as host:port, which the built request line must carry
        // unchanged.
        const std::string named = std::string(head.host()) + ":" + std::to_string(head.port());
        if (request.substr(0, request.find("\r\n")) != "CONNECT " + named + " HTTP/1.1")
            return "the CONNECT request line is not the target's: " + request;
        // crlfLines counts the empty line before the final CRLF, so seven entries are six lines
        // and the blank one.
        if (!endsWith(request, "\r\n\r\n") || occurrences(request, "\r\n\r\n") != 1 || crlfLines(request).size() != 7)
            return "the CONNECT request is not one head of seven lines: " + request;
    }
    return std::nullopt;
}

namespace {

// The same message read from `input` alone, with more bytes after it, and a byte short.
template <typename Parse>
CheckFailure checkIncremental(std::string_view input, Parse parse, const char* name)
{
    // Only inputs that parse to a complete message are checked. NeedMore and errors return at
    // once.
    const auto whole = parse(input);
    if (whole.status != proxy::ParseStatus::Complete)
        return std::nullopt;
    if (whole.consumed == 0 || whole.consumed > input.size())
        return std::string(name) + ": a whole message took " + std::to_string(whole.consumed) + " bytes";
    const std::string_view message = input.substr(0, whole.consumed);
    // Parsing exactly the consumed bytes must consume the same count, so the trailing bytes took
    // no part.
    if (parse(message).consumed != whole.consumed)
        return std::string(name) + ": the bytes after a message changed it";
    // consumed is at least 1 here, so the one-byte-shorter prefix exists, and it must ask for more
    // rather than fail or complete.
    if (parse(message.substr(0, message.size() - 1)).status != proxy::ParseStatus::NeedMore)
        return std::string(name) + ": a message a byte short was not waiting for more";
    return std::nullopt;
}

}  // namespace

CheckFailure checkSocks5(std::string_view input)
{
    // The same bytes are tried as a greeting and as a request, as either may start a connection's
    // input.
    if (CheckFailure failure = checkIncremental(input, proxy::parseSocks5Greeting, "greeting"))
        return failure;
    if (CheckFailure failure = checkIncremental(input, proxy::parseSocks5Request, "request"))
        return failure;
    const proxy::Socks5Request request = proxy::parseSocks5Request(input);
    if (request.status != proxy::ParseStatus::Complete)
        return std::nullopt;
    const std::string& host = request.host;
    // A host in brackets, such as "[::1]", may hold colons. Any other host may not, because its
    // colon would read as the port separator.
    const bool bracketed = !host.empty() && host.front() == '[' && host.back() == ']';
    for (char c : host) {
        // Rejects spaces, control bytes, DEL, and '/' or '@'. Where char is signed, bytes from
        // 0x80 up are negative and fall under c <= ' '.
        if (c <= ' ' || c > '~' || (c == ':' && !bracketed) || c == '/' || c == '@')
            return "a SOCKS5 host could split our request line: " + host;
    }
    const std::string connectRequest = proxy::buildConnectRequest(host, request.port, kAuthorization);
    // The CONNECT built from a SOCKS5 host must be one head, with the same seven-line shape as in
    // checkConnectTarget.
    if (occurrences(connectRequest, "\r\n\r\n") != 1 || crlfLines(connectRequest).size() != 7)
        return "the CONNECT for a SOCKS5 request is not one head of seven lines: " + connectRequest;
    return std::nullopt;
}

}  // namespace tavonix::fuzz
