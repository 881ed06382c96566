#pragma once

#include "engine/encodable_value.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace tavonix::bridge {

// Reads a call's string-keyed argument map with the channel's typing rules: a string counts only
// as a string, an integer only as a 32-bit integer; anything else (absent, null, another type, a
// 64-bit integer) counts as absent and yields the default.
// A port a connection may name: 0 and values above 65535 would wrap to some other port.
inline bool isPortNumber(std::int32_t port) { return port > 0 && port <= std::numeric_limits<std::uint16_t>::max(); }

class ChannelArguments {
public:
    // Nothing when the call's argument value is not a map.
    static std::optional<ChannelArguments> from(const engine::EncodableValue& arguments);

    std::string stringOr(std::string_view key, const std::string& fallback = {}) const;
    std::int32_t int32Or(std::string_view key, std::int32_t fallback = 0) const;
    // Totals may exceed 32 bits; the codec then sends them as 64-bit integers.
    std::int64_t integerOr(std::string_view key, std::int64_t fallback = 0) const;

private:
    explicit ChannelArguments(const engine::EncodableMap& map) : map_(map) {}

    const engine::EncodableMap& map_;
};

}  // namespace tavonix::bridge
