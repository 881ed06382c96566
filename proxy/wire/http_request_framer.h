#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavonix::proxy {

class RequestHead;

// Follows the requests a client sends on one kept-alive connection, so that every request head
// (not only the first) is rewritten for the upstream proxy. Bodies pass unchanged; their ends are
// found from Content-Length or the chunked coding, as the head's one reading (RequestHead) says. A head
// unfit to forward is Malformed and never forwarded, so the upstream and the framer always agree on
// where each request ends. When the framing cannot be followed (an upgrade, a CONNECT, a broken chunk)
// the rest of the connection passes unchanged: from then on nothing is rewritten or authenticated.
class HttpRequestFramer {
public:
    // Rewrites one complete request head that is fit to forward; no value when the request cannot be
    // forwarded.
    using HeadRewriter = std::function<std::optional<std::string>(const RequestHead& head)>;
    enum class Result { Ok, Failed, HeadTooLarge, Malformed };

    // A head longer than `maxHeadSize` bytes, blank line and any empty lines before it included, is not
    // forwarded.
    HttpRequestFramer(HeadRewriter rewriter, std::size_t maxHeadSize);

    // Prepares for the body of a request whose head has already been forwarded.
    void expectBodyOf(const RequestHead& head);
    // Everything from here on passes unchanged.
    void passRestUnchanged() { phase_ = Phase::Opaque; }
    // Consumes the leading bytes of `data` that belong to the current body; returns their count.
    std::size_t takeBody(std::string_view data);
    // Appends to `out` what the upstream gets for these client bytes. The outcome and the bytes do
    // not depend on how the client's bytes were split into reads.
    Result transform(std::string_view data, std::string& out);

    bool inHead() const { return phase_ == Phase::Head; }
    // False once the rest of the connection passes unchanged.
    bool followsRequests() const { return phase_ != Phase::Opaque; }
    // Part of a later request head has arrived and its end has not.
    bool headStarted() const;
    // Why the last head was Malformed.
    const std::string& problem() const { return problem_; }
    std::size_t maxHeadSize() const { return maxHeadSize_; }

private:
    enum class Phase { Head, FixedBody, ChunkSize, ChunkData, ChunkDataEnd, Trailer, Opaque };

    std::size_t takeLine(std::string_view data);
    void finishChunkSizeLine();
    void finishTrailerLine();

    HeadRewriter rewriter_;
    const std::size_t maxHeadSize_;
    Phase phase_ = Phase::Head;
    std::string head_;
    std::string line_;
    std::string problem_;
    std::uint64_t remaining_ = 0;
};

}  // namespace tavonix::proxy
