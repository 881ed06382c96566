/*
 * Splits a client's byte stream into requests. Each head is buffered until complete, checked,
 * handed to the rewriter and replaced by what it returns, while body bytes pass through unchanged.
 * A phase records what the next byte belongs to, and takeBody counts body bytes by Content-Length
 * or chunk sizes until the next head is due. line_ holds a chunk-size or trailer line split across
 * calls, and head_ holds a partial head. Once the body's end cannot be agreed on, the phase stays
 * Opaque and every later byte is passed on as it is.
 */
#include "wire/http_request_framer.h"

#include "wire/request_head.h"

#include <algorithm>
#include <charconv>

namespace tavonix::proxy {

namespace {

constexpr std::size_t kMaxLineSize = 4096;

// Chunk-size and trailer lines end with CR LF, and hold no CR of their own.
bool endsWithItsOnlyCarriageReturn(std::string_view line)
{
    // Example: "1a\r\n" passes, while "1a\n" and "1a\rx\r\n" fail, as the only CR must stand just
    // before the LF.
    return line.size() >= 2 && line.substr(line.size() - 2) == "\r\n" && line.find('\r') == line.size() - 2;
}

}  // namespace

HttpRequestFramer::HttpRequestFramer(HeadRewriter rewriter, std::size_t maxHeadSize)
    : rewriter_(std::move(rewriter)), maxHeadSize_(maxHeadSize)
{}

void HttpRequestFramer::expectBodyOf(const RequestHead& head)
{
    line_.clear();
    // CONNECT and upgrades hand the connection over for good, and chunked is checked before
    // Content-Length. No length, or a length of 0, means the next byte begins another head.
    if (head.isConnect() || head.asksForUpgrade()) {
        phase_ = Phase::Opaque;
    } else if (head.chunked()) {
        phase_ = Phase::ChunkSize;
    } else if (head.contentLength().value_or(0) > 0) {
        phase_ = Phase::FixedBody;
        remaining_ = *head.contentLength();
    } else {
        phase_ = Phase::Head;
    }
}

bool HttpRequestFramer::headStarted() const { return phase_ == Phase::Head && RequestHead::hasBegun(head_); }

std::size_t HttpRequestFramer::takeLine(std::string_view data)
{
    // Takes up to and including the first LF; without one, all of `data` waits in line_ for the
    // next call.
    const std::size_t newline = data.find('\n');
    const std::size_t used = newline == std::string_view::npos ? data.size() : newline + 1;
    line_.append(data.substr(0, used));
    return used;
}

void HttpRequestFramer::finishChunkSizeLine()
{
    std::uint64_t size = 0;
    const auto [end, error] = std::from_chars(line_.data(), line_.data() + line_.size(), size, 16);
    // Needs at least one hex digit, then an extension's ';', white space or the line end:
    // "1A;x\r\n" gives 26 data bytes. An overflow past 64 bits also fails.
    const bool valid = error == std::errc{} && end != line_.data()
                       && (*end == ';' || *end == ' ' || *end == '\t' || *end == '\r' || *end == '\n');
    line_.clear();
    if (!valid)
        phase_ = Phase::Opaque;
    else if (size == 0)
        phase_ = Phase::Trailer;
    else {
        remaining_ = size;
        phase_ = Phase::ChunkData;
    }
}

void HttpRequestFramer::finishTrailerLine()
{
    // Every other line is a trailer field and is passed on; only the blank line ends the body.
    const bool blank = line_ == "\r\n";
    line_.clear();
    if (blank)
        phase_ = Phase::Head;
}

std::size_t HttpRequestFramer::takeBody(std::string_view data)
{
    std::size_t used = 0;
    while (used < data.size() && phase_ != Phase::Head) {
        const std::string_view rest = data.substr(used);
        switch (phase_) {
            case Phase::Opaque:
                used = data.size();
                break;
            case Phase::FixedBody:
            case Phase::ChunkData: {
                // Example: 10 remaining with 4 bytes at hand takes 4 and leaves 6 for the next
                // call.
                const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, rest.size()));
                used += take;
                remaining_ -= take;
                if (remaining_ == 0)
                    phase_ = phase_ == Phase::FixedBody ? Phase::Head : Phase::ChunkDataEnd;
                break;
            }
            case Phase::ChunkDataEnd: {
                // Exactly CR LF follows the chunk's data; anything else and the chunk sizes no longer
                // say where the body ends.
                used += takeLine(rest);
                // A lone "\r" means the LF is still to come in a later call.
                if (line_ != "\r" && line_ != "\r\n") {
                    line_.clear();
                    phase_ = Phase::Opaque;
                } else if (line_.back() == '\n') {
                    line_.clear();
                    phase_ = Phase::ChunkSize;
                }
                break;
            }
            case Phase::ChunkSize:
            case Phase::Trailer: {
                used += takeLine(rest);
                const bool complete = !line_.empty() && line_.back() == '\n';
                // Measured without its line end, so a line is judged alike whether it came whole or in parts.
                if (line_.size() - (complete ? 1 : 0) > kMaxLineSize) {
                    line_.clear();
                    phase_ = Phase::Opaque;
                } else if (complete && !endsWithItsOnlyCarriageReturn(line_)) {
                    // A line a stricter parser would end elsewhere: the body's end can no longer be agreed on.
                    line_.clear();
                    phase_ = Phase::Opaque;
                } else if (complete) {
                    if (phase_ == Phase::ChunkSize)
                        finishChunkSizeLine();
                    else
                        finishTrailerLine();
                }
                break;
            }
            case Phase::Head:
                break;
        }
    }
    return used;
}

HttpRequestFramer::Result HttpRequestFramer::transform(std::string_view data, std::string& out)
{
    while (!data.empty()) {
        if (phase_ != Phase::Head) {
            const std::size_t used = takeBody(data);
            out.append(data.substr(0, used));
            data.remove_prefix(used);
            continue;
        }
        const std::size_t searchedUpTo = head_.size();
        head_.append(data);
        // The search starts at the length held before this append, where no end was found.
        const std::size_t end = RequestHead::findEnd(head_, searchedUpTo);
        if (end == std::string_view::npos) {
            // Whatever still comes, this head ends past the cap.
            if (head_.size() >= maxHeadSize_)
                return Result::HeadTooLarge;
            break;
        }
        if (end > maxHeadSize_)
            return Result::HeadTooLarge;
        // All bytes past the end came in this call: with 10 held, 20 appended and the end at 25,
        // the last 5 of `data` are left for the body or the next head.
        data = data.substr(data.size() - (head_.size() - end));
        head_.resize(end);
        const RequestHead head(head_);
        if (!head.fit()) {
            problem_ = head.problem();
            return Result::Malformed;
        }
        std::optional<std::string> rewritten = rewriter_(head);
        // Nothing of a head the rewriter refuses reaches `out`.
        if (!rewritten)
            return Result::Failed;
        out += *rewritten;
        expectBodyOf(head);
        head_.clear();
    }
    // Also returned when a head is still incomplete: its bytes wait in head_, and none of them are
    // in `out` yet.
    return Result::Ok;
}

}  // namespace tavonix::proxy
