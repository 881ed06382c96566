/*
 * Tests HttpRequestFramer, which takes a client's bytes in whatever pieces they arrive, rewrites
 * each request head of a pipeline through a callback, and copies bodies framed by Content-Length
 * or chunked coding through unchanged. markHead replaces every head with "<METHOD target>", so the
 * output shows exactly where the framer saw heads. transformInPieces feeds one input split at
 * chosen offsets, so each test can check that the output and the Result (Ok, Malformed,
 * HeadTooLarge, Failed) do not depend on read boundaries. A framer is fed in order and is not fed
 * again after a non-Ok result.
 */
#include "proxy/proxy_limits.h"
#include "proxy/wire/http_request_framer.h"
#include "proxy/wire/request_head.h"

#include <gtest/gtest.h>

#include <random>

namespace tavonix::proxy {
namespace {

// Taken from a default ProxyLimits, so these tests use the same head cap the proxy runs with.
constexpr std::size_t kMaxHead = ProxyLimits{}.maxRequestHead;

// Marks every head it rewrites so the test sees which bytes were treated as heads.
std::optional<std::string> markHead(const RequestHead& head)
{
    // Returning nullopt lets FailsOnHeadsItCannotForward check that a head the callback refuses
    // ends with Result::Failed.
    if (head.target() == "/refused")
        return std::nullopt;
    // The marker stands for the whole head, header lines included: "POST /a HTTP/1.1\r\nHost:
    // h\r\n...\r\n\r\n" comes out as "<POST /a>".
    return "<" + std::string(head.method()) + " " + std::string(head.target()) + ">";
}

// The cuts are strictly ascending absolute offsets into input. Slice [from, cut) is fed for each
// cut, then the tail after the last cut. No cuts feeds the whole input at once. out gathers every
// call's output, and result keeps the last call's result.
std::string transformInPieces(HttpRequestFramer& framer, std::string_view input, const std::vector<std::size_t>& cuts,
                              HttpRequestFramer::Result& result)
{
    std::string out;
    std::size_t from = 0;
    result = HttpRequestFramer::Result::Ok;
    // A framer that failed is not fed again: the relay ends the tunnel instead.
    for (std::size_t cut : cuts) {
        result = framer.transform(input.substr(from, cut - from), out);
        if (result != HttpRequestFramer::Result::Ok)
            return out;
        from = cut;
    }
    result = framer.transform(input.substr(from), out);
    return out;
}

// The pipeline covers a Content-Length body, chunked coding with an extension and a trailer, and a
// stray CRLF before a head. It also has a lower-case content-length and chunked named last on a
// second Transfer-Encoding line. Chunk size 5 spans "ab\r\nc", so chunk data may hold CRLF, and
// hex 10 spans the 16 bytes "0123456789abcdef".
const std::string kPipeline =
    "POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 11\r\n\r\nhello world"
    "POST /b HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"
    "5;ext=1\r\nab\r\nc\r\n10\r\n0123456789abcdef\r\n0\r\nTrailer: x\r\n\r\n"
    "\r\nGET /c HTTP/1.1\r\nHost: h\r\n\r\n"
    "PUT /d HTTP/1.1\r\nHost: h\r\ncontent-length: 2\r\n\r\nok"
    "POST /e HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n"
    "3\r\nabc\r\n0\r\n\r\n"
    "GET /f HTTP/1.1\r\nHost: h\r\n\r\n";

// Bodies come out byte for byte. The stray CRLF before GET /c does not appear: it is taken up with
// the head that follows, not emitted.
const std::string kExpected = "<POST /a>hello world"
                              "<POST /b>5;ext=1\r\nab\r\nc\r\n10\r\n0123456789abcdef\r\n0\r\nTrailer: x\r\n\r\n"
                              "<GET /c>"
                              "<PUT /d>ok"
                              "<POST /e>3\r\nabc\r\n0\r\n\r\n"
                              "<GET /f>";

TEST(HttpRequestFramer, RewritesEveryHeadOfAPipelineWhateverTheReadBoundaries)
{
    // A fixed seed keeps the 300 split patterns the same on every run.
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        std::vector<std::size_t> cuts;
        std::size_t at = 0;
        while (true) {
            // The first 100 rounds step 1 to 3 bytes, so cuts fall inside CRLF pairs, chunk-size
            // lines and trailers; later rounds step up to 40.
            at += 1 + random() % (round < 100 ? 3 : 40);
            if (at >= kPipeline.size())
                break;
            cuts.push_back(at);
        }
        HttpRequestFramer framer(markHead, kMaxHead);
        HttpRequestFramer::Result result;
        EXPECT_EQ(transformInPieces(framer, kPipeline, cuts, result), kExpected) << "round " << round;
        EXPECT_EQ(result, HttpRequestFramer::Result::Ok);
        // The pipeline ends with a bodyless GET, so the framer must be waiting for a new head.
        EXPECT_TRUE(framer.inHead());
    }
}

TEST(HttpRequestFramer, SplitsTheFirstBodyFromWhatFollowsIt)
{
    // expectBodyOf gives the framer a head's body length without the head passing through
    // transform. takeBody then reports how many of the offered bytes belong to that body: 2 of
    // "ab", then only 2 of the 19 bytes that follow. The GET is left for transform.
    HttpRequestFramer framer(markHead, kMaxHead);
    framer.expectBodyOf(RequestHead("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\n"));
    EXPECT_EQ(framer.takeBody("ab"), 2u);
    EXPECT_EQ(framer.takeBody("cdGET /n HTTP/1.1\r\n"), 2u);
    std::string out;
    framer.transform("GET /n HTTP/1.1\r\nHost: h\r\n\r\n", out);
    EXPECT_EQ(out, "<GET /n>");
}

TEST(HttpRequestFramer, PassesTheRestUnchangedWhenFramingCannotBeFollowed)
{
    // After a head with Upgrade the framer stops following requests, so the next "GET /raw" is
    // passed on raw instead of marked.
    HttpRequestFramer upgrade(markHead, kMaxHead);
    std::string out;
    upgrade.transform("GET /ws HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n"
                      "GET /raw HTTP/1.1\r\n\r\n",
                      out);
    EXPECT_EQ(out, "<GET /ws>GET /raw HTTP/1.1\r\n\r\n");
    EXPECT_FALSE(upgrade.followsRequests());

    // A chunk size that is no number, chunk data not followed by exactly CR LF, and lines that a
    // strict parser would end elsewhere (a bare LF, a CR of its own).
    const char* brokenBodies[] = {"zz\r\n", "2\r\nabXY\r\n", "2\nab\r\n0\r\n\r\n", "0\r\nT: x\n\r\n",
                                  "0\r\nT: x\ry\r\n\r\n"};
    // Each broken chunked body leaves the framer unable to find where the body ends. The body and
    // the following GET must therefore come out verbatim, with no second marker.
    for (const char* body : brokenBodies) {
        HttpRequestFramer chunkError(markHead, kMaxHead);
        out.clear();
        chunkError.transform(std::string("POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n") + body
                                 + "GET /raw HTTP/1.1\r\n\r\n",
                             out);
        EXPECT_EQ(out, std::string("<POST /c>") + body + "GET /raw HTTP/1.1\r\n\r\n") << body;
    }
}

TEST(HttpRequestFramer, RefusesALaterHeadTwoParsersCouldReadDifferently)
{
    // What comes before the bad head still goes out; the bad head and what follows never do.
    const std::string first = "GET /a HTTP/1.1\r\nHost: h\r\n\r\n";
    const std::string smuggled = "POST /b HTTP/1.1\r\nHost: h\r\nContent-Length : 30\r\n\r\n"
                                 "GET /c HTTP/1.1\r\nHost: evil\r\n\r\n";
    // Steps of 7 put the single cut at many points inside the second request, including inside the
    // spaced "Content-Length :" line itself.
    for (std::size_t cut = 1; cut < smuggled.size(); cut += 7) {
        HttpRequestFramer framer(markHead, kMaxHead);
        HttpRequestFramer::Result result;
        const std::string out = transformInPieces(framer, first + smuggled, {first.size() + cut}, result);
        EXPECT_EQ(result, HttpRequestFramer::Result::Malformed) << cut;
        EXPECT_EQ(out, "<GET /a>") << cut;
        // The framer reports the same problem text that findHeadProblem gives for whitespace
        // between a field name and its colon.
        EXPECT_EQ(framer.problem(), "头字段名与冒号之间有空白");
    }
}

TEST(HttpRequestFramer, JudgesAHeadAgainstTheCapAlikeWhateverTheReadBoundaries)
{
    constexpr std::size_t kCap = 64;
    const std::string prefix = "GET /a HTTP/1.1\r\nHost: h\r\nX: ";
    for (std::size_t headSize : {kCap - 1, kCap, kCap + 1, kCap + 40}) {
        // The head is exactly headSize bytes. The prefix is 17 + 9 + 3 = 29 bytes, so for headSize
        // 63 it gets 63 - 29 - 4 = 30 x's before the closing "\r\n\r\n".
        const std::string head = prefix + std::string(headSize - prefix.size() - 4, 'x') + "\r\n\r\n";
        const auto expected =
            headSize <= kCap ? HttpRequestFramer::Result::Ok : HttpRequestFramer::Result::HeadTooLarge;
        // cut == head.size() feeds the whole head and then an empty tail, so an empty call after a
        // finished head is covered as well.
        for (std::size_t cut = 0; cut <= head.size(); ++cut) {
            HttpRequestFramer framer(markHead, kCap);
            HttpRequestFramer::Result result;
            const std::vector<std::size_t> cuts = cut == 0 ? std::vector<std::size_t>{} : std::vector<std::size_t>{cut};
            const std::string out = transformInPieces(framer, head, cuts, result);
            EXPECT_EQ(result, expected) << "head " << headSize << " cut at " << cut;
            // A head over the cap writes nothing at all, not even a partial marker.
            EXPECT_EQ(out, result == HttpRequestFramer::Result::Ok ? "<GET /a>" : "") << "head " << headSize;
        }
    }
}

TEST(HttpRequestFramer, FailsOnHeadsItCannotForward)
{
    HttpRequestFramer framer(markHead, kMaxHead);
    std::string out;
    EXPECT_EQ(framer.transform("GET /refused HTTP/1.1\r\nHost: h\r\n\r\n", out), HttpRequestFramer::Result::Failed);
    HttpRequestFramer endless(markHead, kMaxHead);
    // The head never ends. It is refused once its bytes pass the cap, without waiting for a blank
    // line that never comes.
    EXPECT_EQ(endless.transform("GET / HTTP/1.1\r\n" + std::string(kMaxHead, 'x'), out),
              HttpRequestFramer::Result::HeadTooLarge);
}

}  // namespace
}  // namespace tavonix::proxy
