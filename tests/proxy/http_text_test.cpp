/*
 * Checks the wire-text helpers the proxy uses to read and write HTTP heads. These are base64 and
 * decimal parsing; RequestHead's request line, fields, end search, target form, host and port;
 * reading a CONNECT reply; building CONNECT and forwarded heads; ConnectionRequest's persistence
 * rule; findHeadProblem's refusals; and the escaping of text for the log. Nearly every test is a
 * table of input and expected output, and the input is streamed into the failure message so a
 * failing row names itself. Refusals are compared by their exact problem text, so a change to a
 * message must be made here too.
 */
#include "proxy/wire/base64.h"
#include "proxy/wire/connect_request.h"
#include "proxy/wire/connection_request.h"
#include "proxy/wire/forwarded_request.h"
#include "proxy/wire/http_grammar.h"
#include "proxy/wire/http_text.h"
#include "proxy/wire/request_head.h"
#include "proxy/wire/request_head_check.h"

#include <gtest/gtest.h>

namespace tavonix::proxy {
namespace {

TEST(Base64, EncodesEveryPaddingCase)
{
    // Inputs of 1, 2 and 3 bytes produce two, one and no padding characters. The 3-byte string
    // built with an explicit length keeps its trailing NUL. "\xfb\xff" checks that the alphabet
    // uses '+' and '/'.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"alice:s3cr3t", "YWxpY2U6czNjcjN0"},
        {std::string("\xff\xfe\x00", 3), "//4A"},
        {"\xfb\xff", "+/8="},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(base64Encode(input), expected) << input;
}

TEST(ParseDecimal, FollowsStrtolRulesWithin32Bits)
{
    // strtol rules: leading spaces and a sign are allowed, and digits stop at the first non-digit
    // ("8080abc" gives 8080). A result outside 32 bits, or no digits at all, gives nullopt. The
    // minimum is written as -2147483647 - 1 because the literal 2147483648 does not fit an int.
    const std::pair<const char*, std::optional<int>> cases[] = {
        {"443", 443},
        {"0443", 443},
        {"  80", 80},
        {"+8", 8},
        {"-1", -1},
        {"8080abc", 8080},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"+", std::nullopt},
        {":443]", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parseDecimal(text), expected) << text;
}

TEST(RequestLine, NamesItsWordsForTheLogEvenWhenItIsRefused)
{
    // The three words stay readable for the log even on a refused head. A doubled space makes the
    // line invalid, yet the target is still found. A head with no line end is incomplete, yet tabs
    // still split method and target, and the missing version reads as empty.
    const RequestHead fit("GET http://a/ HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_TRUE(fit.fit()) << fit.problem();
    EXPECT_EQ(fit.method(), "GET");
    EXPECT_EQ(fit.target(), "http://a/");
    EXPECT_EQ(fit.version(), "HTTP/1.1");
    const RequestHead spaced("GET  http://a/ HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_EQ(spaced.problem(), "请求行无效");
    EXPECT_EQ(spaced.target(), "http://a/");
    const RequestHead cut("\t CONNECT\thost:443");
    EXPECT_EQ(cut.problem(), "请求头不完整");
    EXPECT_EQ(cut.method(), "CONNECT");
    EXPECT_EQ(cut.target(), "host:443");
    EXPECT_EQ(cut.version(), "");
}

TEST(HeaderLines, StopAtTheBlankLineAndDropLineEnds)
{
    // A line may end in LF or CRLF. line holds the text without its ending, value is trimmed of
    // surrounding whitespace ("X:  1 " gives "1"), and lines after the blank line are body, not
    // fields.
    const RequestHead head("GET / HTTP/1.1\r\nHost: a\nX:  1 \r\n\r\nbody\r\nNot: header\r\n");
    ASSERT_TRUE(head.fit()) << head.problem();
    ASSERT_EQ(head.fields().size(), 2u);
    EXPECT_EQ(head.fields()[0].line, "Host: a");
    EXPECT_EQ(head.fields()[1].line, "X:  1 ");
    EXPECT_EQ(head.fields()[1].name, "X");
    EXPECT_EQ(head.fields()[1].value, "1");
    EXPECT_EQ(head.size(), std::string_view("GET / HTTP/1.1\r\nHost: a\nX:  1 \r\n\r\n").size());
}

TEST(RequestHead, FindsTheEndAfterAnyEmptyLinesWhateverTheReadBoundaries)
{
    // findEnd gives the offset just past the blank line. 16 + 9 + 2 = 27 for the first case, and
    // the 3 leading empty-line bytes make 30 in the second. Lone CRs before the request also count
    // as skipped: 2 + 18 = 20. Empty lines alone never end a head.
    const std::pair<std::string, std::size_t> cases[] = {
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\nrest", 27},
        {"\r\n\nGET / HTTP/1.1\r\nHost: a\r\n\r\n", 30},
        {"GET / HTTP/1.1\nHost: a\n\nrest", 24},
        {"GET / HTTP/1.1\r\n\r\n", 18},
        {"\r\n\r\n", std::string::npos},
        {"GET / HTTP/1.1\r\nHost: a\r\n", std::string::npos},
        {"\r\rGET / HTTP/1.1\r\n\r\n", 20},
    };
    for (const auto& [bytes, end] : cases) {
        EXPECT_EQ(RequestHead::findEnd(bytes), end) << bytes;
        // Simulates two reads. It searches only the first cut bytes, and if that finds nothing it
        // searches the whole buffer with cut passed as the second argument. The result must match
        // a one-pass search for every cut.
        for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
            const std::size_t early = RequestHead::findEnd(std::string_view(bytes).substr(0, cut));
            const std::size_t found = early != std::string::npos ? early : RequestHead::findEnd(bytes, cut);
            EXPECT_EQ(found, end) << bytes << " searched up to " << cut;
        }
    }
    // Bytes made only of CR and LF have not begun a head; any other byte begins one.
    EXPECT_FALSE(RequestHead::hasBegun("\r\n\n\r"));
    EXPECT_TRUE(RequestHead::hasBegun("\r\nG"));
}

TEST(ConnectReply, AcceptsOnlyAStatusLineWith200)
{
    // Only the status line counts. The version must be HTTP/1.0 or HTTP/1.1 and the status exactly
    // 200, with any reason text. A 200 in a header, after a refused reply's blank line, or as part
    // of "2000" is not accepted.
    const std::pair<const char*, bool> cases[] = {
        {"HTTP/1.1 200 Connection established\r\n\r\n", true},
        {"HTTP/1.0 200 OK\r\n\r\n", true},
        {"HTTP/1.1 200\r\n\r\n", true},
        {"HTTP/1.1 200 anything at all\r\n\r\n", true},
        {"HTTP/1.1 407 Proxy Authentication Required\r\nX-Note: 200 OK\r\n\r\n", false},
        {"HTTP/1.1 403 Forbidden\r\n\r\nHTTP/1.1 200 Connection established", false},
        {"HTTP/1.1 2000 Odd\r\n\r\n", false},
        {"HTTP/2 200\r\n\r\n", false},
        {"garbage", false},
        {"", false},
    };
    for (const auto& [reply, accepted] : cases)
        EXPECT_EQ(isConnectAccepted(reply), accepted) << reply;
}

TEST(ConnectTarget, NamesAHostAndAPortInRange)
{
    struct Case {
        const char* target;
        const char* problem;
        const char* host;
        int port;
    };
    // The target must be host:port with a port from 1 to 65535, and leading zeros are allowed
    // ("0443" gives 443). An IPv6 host keeps its brackets. Userinfo, a slash, a scheme, a missing
    // or empty port and a second colon are refused. "h: 443" and "" fail earlier as bad request
    // lines, since the space changes the word count.
    const Case cases[] = {
        {"example.com:443", "", "example.com", 443},
        {"h:0443", "", "h", 443},
        {"[::1]:443", "", "[::1]", 443},
        {"10.0.0.1:65535", "", "10.0.0.1", 65535},
        {"h:70000", "CONNECT目标无效", "", 0},
        {"h:0", "CONNECT目标无效", "", 0},
        {"h:-1", "CONNECT目标无效", "", 0},
        {"h:443:1", "CONNECT目标无效", "", 0},
        {"h: 443", "请求行无效", "", 0},
        {"h:", "CONNECT目标无效", "", 0},
        {"h:99999999999", "CONNECT目标无效", "", 0},
        {"[::1]443", "CONNECT目标无效", "", 0},
        {":80", "CONNECT目标无效", "", 0},
        {"a/b:443", "CONNECT目标无效", "", 0},
        {"[::1:443", "CONNECT目标无效", "", 0},
        {"user@h:443", "CONNECT目标无效", "", 0},
        {"example.com", "CONNECT目标无效", "", 0},
        {"http://example.com:443/", "CONNECT目标无效", "", 0},
        {"", "请求行无效", "", 0},
    };
    for (const auto& c : cases) {
        const std::string bytes = "CONNECT " + std::string(c.target) + " HTTP/1.1\r\n\r\n";
        const RequestHead head(bytes);
        EXPECT_EQ(head.problem(), c.problem) << c.target;
        // Only a fit head has a host and port to compare.
        if (!head.fit())
            continue;
        EXPECT_EQ(head.targetForm(), RequestHead::TargetForm::Authority) << c.target;
        EXPECT_EQ(head.host(), c.host) << c.target;
        EXPECT_EQ(head.port(), c.port) << c.target;
    }
}

TEST(ConnectRequest, HasTheSevenLinesWithAuthorization)
{
    // The authorization line is passed complete with its CRLF and placed right after Host. An
    // empty string leaves it out. Host repeats the target with its port.
    EXPECT_EQ(buildConnectRequest("example.com", 443, "Proxy-Authorization: Basic YTpi\r\n"),
              "CONNECT example.com:443 HTTP/1.1\r\n"
              "Host: example.com:443\r\n"
              "Proxy-Authorization: Basic YTpi\r\n"
              "Connection: Keep-Alive\r\n"
              "Keep-Alive: timeout=900, max=1000\r\n"
              "Proxy-Connection: Keep-Alive\r\n"
              "\r\n");
    EXPECT_EQ(buildConnectRequest("h", 8443, "").find("Proxy-Authorization"), std::string::npos);
}

TEST(ParseUrl, TakesHostAndPortFromTheAuthority)
{
    struct Case {
        const char* url;
        const char* host;
        int port;
        bool ok;
    };
    // A missing port comes from the scheme: 80 for http and 443 for https. A query may end the
    // authority without a path. A failed parse leaves host empty and port 80, and an origin-form
    // target is not a URL even when its query holds one.
    const Case cases[] = {
        {"http://a.test/x", "a.test", 80, true},
        {"http://a.test:8080/x", "a.test", 8080, true},
        {"https://a.test/x", "a.test", 443, true},
        {"https://a.test:8443", "a.test", 8443, true},
        {"http://[::1]:8080/x", "[::1]", 8080, true},
        {"http://a.test?q=1", "a.test", 80, true},
        {"http://a.test:bad/", "", 80, false},
        {"http://<img src=x>/", "", 80, false},
        {"/x?u=http://e.test/", "", 80, false},
        {"a.test/x", "", 80, false},
        {"h:", "", 80, false},
    };
    for (const auto& c : cases) {
        const ParsedUrl parsed = parseUrl(c.url);
        EXPECT_EQ(parsed.ok, c.ok) << c.url;
        EXPECT_EQ(parsed.host, c.host) << c.url;
        EXPECT_EQ(parsed.port, c.port) << c.url;
    }
}

// An unfit head becomes "<refused>", so a case can expect refusal with a plain string comparison.
std::string forwardedHead(const std::string& bytes, const std::string& authorization = "")
{
    const RequestHead head(bytes);
    return head.fit() ? buildForwardedHead(head, authorization) : "<refused>";
}

// The connection headers and closing blank line that end every forwarded head the proxy keeps
// open.
constexpr const char* kOurHeaders =
    "Connection: Keep-Alive\r\nKeep-Alive: timeout=900, max=1000\r\nProxy-Connection: Keep-Alive\r\n\r\n";

TEST(ForwardedHead, UsesTheAbsoluteFormAndReplacesProxyHeaders)
{
    struct Case {
        std::string in;
        std::string firstLines;
    };
    // Forwarded targets are absolute http URLs. Port 80 is dropped, https becomes http with an
    // explicit :443, and an empty path becomes "/", even before a query. Origin- and asterisk-form
    // targets take their authority from Host. Bare LF endings become CRLF, while other lines keep
    // their spacing. A leading empty line is dropped, and the client's proxy headers are removed.
    const Case cases[] = {
        {"GET http://a.test:8080/p?q=1 HTTP/1.1\r\nHost: a.test:8080\r\n\r\n",
         "GET http://a.test:8080/p?q=1 HTTP/1.1\r\nHost: a.test:8080\r\n"},
        {"GET http://a.test:80/ HTTP/1.1\r\n\r\n", "GET http://a.test/ HTTP/1.1\r\n"},
        {"GET https://a.test/x HTTP/1.1\r\n\r\n", "GET http://a.test:443/x HTTP/1.1\r\n"},
        {"GET http://a.test HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "GET http://a.test/ HTTP/1.0\r\n"},
        {"GET /p HTTP/1.1\r\nHost: a.test:8080\r\n\r\n", "GET http://a.test:8080/p HTTP/1.1\r\nHost: a.test:8080\r\n"},
        {"GET /p HTTP/1.1\nhost:a.test \nAccept: */*\n\n",
         "GET http://a.test/p HTTP/1.1\r\nhost:a.test \r\nAccept: */*\r\n"},
        {"GET /x?u=http://e.test/ HTTP/1.1\r\nHost: a.test\r\n\r\n",
         "GET http://a.test/x?u=http://e.test/ HTTP/1.1\r\nHost: a.test\r\n"},
        {"GET http://[::1]:8080?q HTTP/1.1\r\n\r\n", "GET http://[::1]:8080/?q HTTP/1.1\r\n"},
        {"OPTIONS * HTTP/1.1\r\nHost: a.test:8080\r\n\r\n",
         "OPTIONS http://a.test:8080 HTTP/1.1\r\nHost: a.test:8080\r\n"},
        {"\r\nCONNECT a.test:443 HTTP/1.1\r\nHost: a.test:443\r\n\r\n",
         "CONNECT a.test:443 HTTP/1.1\r\nHost: a.test:443\r\n"},
        {"POST http://a.test/ HTTP/1.1\r\nProxy-Authorization: Basic Zm9v\r\nproxy-connection: keep-alive\r\nX: "
         "1\r\n\r\n",
         "POST http://a.test/ HTTP/1.1\r\nX: 1\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(forwardedHead(c.in), c.firstLines + kOurHeaders) << c.in;
}

TEST(ForwardedHead, ForwardsTheClientsWishToCloseInItsOnlyConnectionHeader)
{
    constexpr const char* kClose = "Connection: close\r\n\r\n";
    struct Case {
        std::string headers;
        std::string version;
        std::string ours;
    };
    // HTTP/1.0 closes unless keep-alive is asked for in Connection or Proxy-Connection. HTTP/1.1
    // stays open unless "close" appears as a token in either. On close, one "Connection: close"
    // replaces our headers. Other Connection tokens are merged into a single Connection line with
    // their headers kept, and the client's own Keep-Alive header is dropped.
    const Case cases[] = {
        {"", "HTTP/1.0", kClose},
        {"Connection: close\r\n", "HTTP/1.1", kClose},
        {"Connection: Keep-Alive, close\r\n", "HTTP/1.1", kClose},
        {"Proxy-Connection: close\r\n", "HTTP/1.1", kClose},
        {"Keep-Alive: 300\r\nConnection: keep-alive\r\nProxy-Connection: close\r\n", "HTTP/1.0", kClose},
        {"Connection: keep-alive\r\n", "HTTP/1.0", kOurHeaders},
        {"Proxy-Connection: Keep-Alive\r\nKeep-Alive: 300\r\n", "HTTP/1.0", kOurHeaders},
        {"", "HTTP/1.1", kOurHeaders},
        {"Connection: TE\r\nTE: trailers\r\nconnection: close\r\n", "HTTP/1.1",
         "TE: trailers\r\nConnection: TE, close\r\n\r\n"},
        {"Connection: Upgrade, keep-alive\r\nUpgrade: websocket\r\n", "HTTP/1.1",
         "Upgrade: websocket\r\nConnection: Upgrade, Keep-Alive\r\nKeep-Alive: timeout=900, max=1000\r\n"
         "Proxy-Connection: Keep-Alive\r\n\r\n"},
    };
    for (const auto& c : cases) {
        const std::string in = "GET http://a.test/ " + c.version + "\r\n" + c.headers + "\r\n";
        EXPECT_EQ(forwardedHead(in), "GET http://a.test/ " + c.version + "\r\n" + c.ours) << in;
    }
    // A version we cannot read gets the older rule; such a head is refused anyway.
    const std::pair<const char*, bool> versions[] = {{"HTTP/0.9", false}, {"garbage", false}, {"HTTP/2.0", true}};
    // All three heads are refused, yet ConnectionRequest still decides: HTTP/0.9 and an unreadable
    // version get the closing rule, and HTTP/2.0 counts as persistent.
    for (const auto& [version, persistent] : versions) {
        const std::string bytes = "GET http://a.test/ " + std::string(version) + "\r\n\r\n";
        const RequestHead head(bytes);
        EXPECT_FALSE(head.fit()) << version;
        EXPECT_EQ(ConnectionRequest::of(head).persistent(), persistent) << version;
    }
}

TEST(ForwardedHead, AddsOurAuthorizationAndNeedsAHostForRelativeTargets)
{
    EXPECT_EQ(forwardedHead("GET http://a.test/ HTTP/1.1\r\n\r\n", "Proxy-Authorization: Basic YTpi\r\n"),
              std::string("GET http://a.test/ HTTP/1.1\r\nProxy-Authorization: Basic YTpi\r\n") + kOurHeaders);
    // A relative target needs a Host in the head itself. A Host after the blank line is body, and
    // an empty Host is refused as well.
    EXPECT_EQ(forwardedHead("GET /p HTTP/1.1\r\nAccept: x\r\n\r\nHost: late\r\n"), "<refused>");
    EXPECT_EQ(forwardedHead("GET /p HTTP/1.1\r\nHost:\r\n\r\n"), "<refused>");
}

TEST(RequestHeadCheck, RefusesWhatTwoParsersCouldReadDifferently)
{
    const std::string start = "POST http://a.test/ HTTP/1.1\r\nHost: a.test\r\n";
    // The cases are framing that two parsers could disagree on. They cover whitespace before a
    // colon, a folded line and a bare CR, as well as a Content-Length that is signed, a list,
    // overflowing, conflicting or repeated in another case. A Transfer-Encoding together with
    // Content-Length is refused, and so is one whose last coding over all its lines is not
    // chunked; matching "Chunked" ignores case.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"Content-Length: 5\r\n", std::nullopt},
        {"Transfer-Encoding: gzip, Chunked\r\n", std::nullopt},
        {"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", std::nullopt},
        {"X-Empty:\r\n", std::nullopt},
        {"Content-Length : 52\r\n", "头字段名与冒号之间有空白"},
        {"Content-Length\t: 52\r\n", "头字段名与冒号之间有空白"},
        {"X-A: 1\r\n  folded\r\n", "折叠的头字段行"},
        {"X-A: 1\rX-B: 2\r\n", "单独的CR"},
        {"Content-Length: 5\r\r\n", "单独的CR"},
        {"NoColonHere\r\n", "头字段行缺少冒号"},
        {": 1\r\n", "头字段名无效"},
        {"X(A): 1\r\n", "头字段名无效"},
        {"Content-Length: +5\r\n", "Content-Length无效"},
        {"Content-Length: 5, 5\r\n", "Content-Length无效"},
        {"Content-Length: 99999999999999999999999\r\n", "Content-Length无效"},
        {"Content-Length: 5\r\nContent-Length: 6\r\n", "Content-Length不一致"},
        {"Content-Length: 5\r\ncontent-length: 5\r\n", "Content-Length重复"},
        {"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", "Transfer-Encoding与Content-Length同时出现"},
        {"Transfer-Encoding: chunked, gzip\r\n", "Transfer-Encoding的最后编码不是chunked"},
        {"Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n", "Transfer-Encoding的最后编码不是chunked"},
    };
    for (const auto& [headers, problem] : cases)
        EXPECT_EQ(findHeadProblem(start + headers + "\r\n"), problem) << headers;
    // Only the head counts; what follows its blank line is body.
    EXPECT_EQ(findHeadProblem(start + "Content-Length: 4\r\n\r\n\rX :y"), std::nullopt);
}

TEST(RequestHeadCheck, RefusesWhatTheGrammarDoesNotAllow)
{
    // Field values may hold UTF-8, space and tab but no other control byte, even in Content-Length
    // or Transfer-Encoding where a parser could trim it. The NUL case gives its length because of
    // the embedded NUL. The request line must be three single-space-separated words with an
    // upper-case HTTP/1.0 or HTTP/1.1. Host needs a valid host and port and may not repeat.
    // Authority form is only for CONNECT, matched case-sensitively, and "*" only for OPTIONS. Host
    // is required unless the target is absolute.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"GET http://a.test/ HTTP/1.1\r\nX: caf\xc3\xa9 \t1\r\n", std::nullopt},
        {"GET /x HTTP/1.0\nHost: 10.0.0.1:8080\n", std::nullopt},
        {"GET /x HTTP/1.1\r\nHost: [2001:db8::1]\r\n", std::nullopt},
        {"CONNECT [::ffff:10.0.0.1]:443 HTTP/1.1\r\n", std::nullopt},
        {"POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n", std::nullopt},
        {"GET /x HTTP/1.1\r\nX: a\vb\r\n", "头字段值含控制字符"},
        {"GET /x HTTP/1.1\r\nX: a\fb\r\n", "头字段值含控制字符"},
        {std::string("GET /x HTTP/1.1\r\nX: a\0b\r\n", 25), "头字段值含控制字符"},
        {"GET /x HTTP/1.1\r\nX: \x1b[2J\r\n", "头字段值含控制字符"},
        {"GET /x HTTP/1.1\r\nX: a\x7f\r\n", "头字段值含控制字符"},
        {"POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 5\v\r\n", "头字段值含控制字符"},
        {"POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: \fchunked\r\n", "头字段值含控制字符"},
        {"POST /x HTTP/1.0\r\nHost: a\r\nTransfer-Encoding: chunked\r\n", "HTTP/1.0请求带有Transfer-Encoding"},
        {"GET /x\r\nHost: a\r\n", "请求行无效"},
        {"GET /x HTTP/1.1 extra\r\nHost: a\r\n", "请求行无效"},
        {"GET  /x HTTP/1.1\r\nHost: a\r\n", "请求行无效"},
        {"GET\t/x HTTP/1.1\r\nHost: a\r\n", "请求行无效"},
        {"GET /x HTTP/2.0\r\nHost: a\r\n", "请求行无效"},
        {"GET /x http/1.1\r\nHost: a\r\n", "请求行无效"},
        {"G(T /x HTTP/1.1\r\nHost: a\r\n", "请求行无效"},
        {"GET /x\x1b HTTP/1.1\r\nHost: a\r\n", "请求行无效"},
        {"GET /x HTTP/1.1\r\nHost: <img src=x>\r\n", "Host无效"},
        {"GET /x HTTP/1.1\r\nHost:\r\n", "Host无效"},
        {"GET /x HTTP/1.1\r\nHost: a:0\r\n", "Host无效"},
        {"GET /x HTTP/1.1\r\nHost: a:65536\r\n", "Host无效"},
        {"GET /x HTTP/1.1\r\nHost: user@a\r\n", "Host无效"},
        {"GET /x HTTP/1.1\r\nHost: [::1\r\n", "Host无效"},
        {"GET /x HTTP/1.1\r\nHost: [1:2:3:4:5:6:7:8:9]\r\n", "Host无效"},
        {"GET /x HTTP/1.1\r\nHost: a\r\nhost: b\r\n", "Host头重复"},
        {"GET http://a.test@e.test/ HTTP/1.1\r\n", "请求目标的主机无效"},
        {"GET http://a.test:99999/ HTTP/1.1\r\n", "请求目标的主机无效"},
        {"GET http:///x HTTP/1.1\r\n", "请求目标的主机无效"},
        {"CONNECT a.test HTTP/1.1\r\n", "CONNECT目标无效"},
        {"CONNECT a.test:0 HTTP/1.1\r\n", "CONNECT目标无效"},
        {"CONNECT <b>:443 HTTP/1.1\r\n", "CONNECT目标无效"},
        {"GET @evil.test/p HTTP/1.1\r\nHost: victim.test\r\n", "请求目标无效"},
        {"GET evil.test:80 HTTP/1.1\r\nHost: victim.test\r\n", "请求目标无效"},
        {"connect x:443 HTTP/1.1\r\nHost: a.test\r\n", "请求目标无效"},
        {"GET * HTTP/1.1\r\nHost: a.test\r\n", "请求目标无效"},
        {"OPTIONS * HTTP/1.1\r\nHost: a.test\r\n", std::nullopt},
        {"OPTIONS * HTTP/1.1\r\n", "HTTP请求中未找到Host头"},
        {"GET /x HTTP/1.1\r\nAccept: */*\r\n", "HTTP请求中未找到Host头"},
        {"GET /x HTTP/1.0\r\n", "HTTP请求中未找到Host头"},
        {"GET http://a.test/x HTTP/1.1\r\n", std::nullopt},
        {"\r\n\r\nGET /x HTTP/1.1\r\nHost: a\r\n", std::nullopt},
        {"\r\r\nGET /x HTTP/1.1\r\nHost: a\r\n", "单独的CR"},
    };
    // Every row ends with its last line's CRLF, so the added CRLF is the blank line that closes
    // the head.
    for (const auto& [head, problem] : cases)
        EXPECT_EQ(findHeadProblem(head + "\r\n"), problem) << head;
    // A head cut short is never judged by what it holds so far.
    EXPECT_EQ(findHeadProblem("GET http://a.test/ HTTP/1.1\r\nHost: a.test\r\n"), "请求头不完整");
    EXPECT_EQ(findHeadProblem("\r\n\r\n"), "请求头不完整");
}

TEST(LogText, EscapesControlCharactersAndTheBackslashOnly)
{
    // Escapes are lower-case \xNN. The backslash is escaped too, so a literal "\x1b" in the text
    // cannot pass for an escape. Well-formed multi-byte UTF-8 is kept as it is.
    EXPECT_EQ(escapeControlCharacters("GET /\x1b[2J\r\n\x7f\\ 会话 caf\xc3\xa9"),
              "GET /\\x1b[2J\\x0d\\x0a\\x7f\\x5c 会话 caf\xc3\xa9");
}

TEST(LogText, EscapesWhatReordersOrControlsAViewerAndBytesThatAreNotUtf8)
{
    const std::pair<std::string, std::string> cases[] = {
        {"a\xc2\x9b"
         "31mb",
         "a\\xc2\\x9b31mb"},  // CSI as a UTF-8 C1 control
        {"a\x9b"
         "31m",
         "a\\x9b31m"},                                        // a raw C1 byte, not UTF-8
        {"x\xe2\x80\xaegnp.exe", "x\\xe2\\x80\\xaegnp.exe"},  // right-to-left override
        {"\xe2\x81\xa6"
         "a\xe2\x81\xa9",
         "\\xe2\\x81\\xa6"
         "a\\xe2\\x81\\xa9"},  // isolates
        {"\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80",
         "\\xc0\\xaf\\xed\\xa0\\x80\\xf4\\x90\\x80\\x80"},                         // overlong, surrogate, > U+10FFFF
        {"\xe4\xbc", "\\xe4\\xbc"},                                                // cut short
        {"服务器 \xf0\x9f\x98\x80 \xc2\xa0", "服务器 \xf0\x9f\x98\x80 \xc2\xa0"},  // well-formed text stays
    };
    // Escaping is byte by byte: each byte of an offending sequence gets its own \xNN, and the
    // printable bytes after it are kept ("31mb" stays).
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(escapeControlCharacters(text), expected) << expected;
}

}  // namespace
}  // namespace tavonix::proxy
