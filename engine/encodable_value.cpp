#include "encodable_value.h"

#include <algorithm>
#include <type_traits>

namespace tavonix::engine {

namespace {

bool listsEqual(const EncodableList& lhs, const EncodableList& rhs)
{
    return std::equal(lhs.begin(), lhs.end(), rhs.begin(), rhs.end(),
                      [](const EncodableValue& a, const EncodableValue& b) { return a == b; });
}

bool mapsEqual(const EncodableMap& lhs, const EncodableMap& rhs)
{
    return std::equal(lhs.begin(), lhs.end(), rhs.begin(), rhs.end(), [](const auto& a, const auto& b) {
        return a.first == b.first && a.second == b.second;
    });
}

bool listOrderedBefore(const EncodableList& lhs, const EncodableList& rhs)
{
    return std::lexicographical_compare(lhs.begin(), lhs.end(), rhs.begin(), rhs.end(), isOrderedBefore);
}

bool mapOrderedBefore(const EncodableMap& lhs, const EncodableMap& rhs)
{
    return std::lexicographical_compare(lhs.begin(), lhs.end(), rhs.begin(), rhs.end(),
                                        [](const auto& a, const auto& b) {
                                            if (isOrderedBefore(a.first, b.first)) {
                                                return true;
                                            }
                                            if (isOrderedBefore(b.first, a.first)) {
                                                return false;
                                            }
                                            return isOrderedBefore(a.second, b.second);
                                        });
}

} // namespace

// The standard variant comparisons are avoided on purpose: they recurse into the list and map
// alternatives through the very operators being defined here.
bool operator==(const EncodableValue& lhs, const EncodableValue& rhs)
{
    if (lhs.index() != rhs.index()) {
        return false;
    }
    return std::visit(
        [&rhs](const auto& left) -> bool {
            using T = std::decay_t<decltype(left)>;
            const auto& right = std::get<T>(rhs);
            if constexpr (std::is_same_v<T, EncodableList>) {
                return listsEqual(left, right);
            } else if constexpr (std::is_same_v<T, EncodableMap>) {
                return mapsEqual(left, right);
            } else {
                return left == right;
            }
        },
        lhs.variant());
}

bool isOrderedBefore(const EncodableValue& lhs, const EncodableValue& rhs)
{
    if (lhs.index() != rhs.index()) {
        return lhs.index() < rhs.index();
    }
    return std::visit(
        [&rhs](const auto& left) -> bool {
            using T = std::decay_t<decltype(left)>;
            const auto& right = std::get<T>(rhs);
            if constexpr (std::is_same_v<T, std::monostate>) {
                return false;
            } else if constexpr (std::is_same_v<T, EncodableList>) {
                return listOrderedBefore(left, right);
            } else if constexpr (std::is_same_v<T, EncodableMap>) {
                return mapOrderedBefore(left, right);
            } else {
                return left < right;
            }
        },
        lhs.variant());
}

const EncodableValue* findValue(const EncodableMap& map, std::string_view key)
{
    const auto it = map.find(EncodableValue(std::string(key)));
    return it == map.end() ? nullptr : &it->second;
}

} // namespace tavonix::engine
