/*
 * Typed lookups over a call's argument map. Each reader returns its fallback when the key is
 * absent or holds another type, so handlers never see a variant.
 */
#include "channels/channel_arguments.h"

namespace tavonix::bridge {

std::optional<ChannelArguments> ChannelArguments::from(const engine::EncodableValue& arguments)
{
    if (const auto* map = std::get_if<engine::EncodableMap>(&arguments))
        return ChannelArguments(*map);
    return std::nullopt;
}

std::string ChannelArguments::stringOr(std::string_view key, const std::string& fallback) const
{
    const engine::EncodableValue* value = engine::findValue(map_, key);
    // A value of another type is treated like a missing key.
    const auto* text = value != nullptr ? std::get_if<std::string>(value) : nullptr;
    return text != nullptr ? *text : fallback;
}

std::int32_t ChannelArguments::int32Or(std::string_view key, std::int32_t fallback) const
{
    const engine::EncodableValue* value = engine::findValue(map_, key);
    const auto* number = value != nullptr ? std::get_if<std::int32_t>(value) : nullptr;
    return number != nullptr ? *number : fallback;
}

std::int64_t ChannelArguments::integerOr(std::string_view key, std::int64_t fallback) const
{
    const engine::EncodableValue* value = engine::findValue(map_, key);
    // Unlike int32Or, integerOf decides what counts as an integer, so a 64-bit total is read too;
    // anything it rejects yields the fallback.
    return value != nullptr ? engine::integerOf(*value).value_or(fallback) : fallback;
}

}  // namespace tavonix::bridge
