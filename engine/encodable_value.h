#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavonix::engine {

class EncodableValue;

// Map keys order by alternative first, then by value, so a map of mixed key types still has one
// well-defined order and therefore one encoding. This is a named function rather than operator<
// because the standard variant's three-way comparison cannot be instantiated for a recursive
// variant: any `a < b` on the value would drag it in.
bool isOrderedBefore(const EncodableValue& lhs, const EncodableValue& rhs);

}  // namespace tavonix::engine

// Must precede the map alternative below, which instantiates its comparator.
template <>
struct std::less<tavonix::engine::EncodableValue> {
    bool operator()(const tavonix::engine::EncodableValue& lhs, const tavonix::engine::EncodableValue& rhs) const
    {
        return tavonix::engine::isOrderedBefore(lhs, rhs);
    }
};

namespace tavonix::engine {

using EncodableList = std::vector<EncodableValue>;
using EncodableMap = std::map<EncodableValue, EncodableValue>;

using EncodableVariant = std::variant<std::monostate, bool, std::int32_t, std::int64_t, double, std::string,
                                      std::vector<std::uint8_t>, std::vector<std::int32_t>, std::vector<std::int64_t>,
                                      std::vector<float>, std::vector<double>, EncodableList, EncodableMap>;

// One value that can cross a method channel.
class EncodableValue : public EncodableVariant {
public:
    using EncodableVariant::EncodableVariant;

    EncodableValue() = default;
    // Without this a string literal would silently pick the bool alternative.
    EncodableValue(const char* text) : EncodableVariant(std::string(text)) {}

    bool isNull() const { return std::holds_alternative<std::monostate>(*this); }

    const EncodableVariant& variant() const { return *this; }

    friend bool operator==(const EncodableValue& lhs, const EncodableValue& rhs);
};

// Looks a key up in a string-keyed map; null when absent.
const EncodableValue* findValue(const EncodableMap& map, std::string_view key);

// A whole number travels as a 32-bit integer where it fits, as the codec's peers expect, and as a
// 64-bit one otherwise; a reader takes either. None when the value is no integer.
EncodableValue integerValue(std::int64_t value);
std::optional<std::int64_t> integerOf(const EncodableValue& value);

}  // namespace tavonix::engine
