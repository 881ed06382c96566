/*
 * Implements equality and ordering for the recursive value variant by hand. Each visits the active
 * alternative and descends into lists and maps element by element. Ordering is three-way: values
 * of different alternatives order by alternative index, and values of the same alternative order
 * by content. Sequences compare lexicographically, with the shorter first when one is a prefix of
 * the other. Helpers look up string keys and store whole numbers in the narrowest integer
 * alternative.
 */
#include "encodable_value.h"

#include <algorithm>
#include <type_traits>

namespace tavonix::engine {

namespace {

// The four-iterator std::equal also requires equal lengths, so lists of different sizes are never
// equal.
bool listsEqual(const EncodableList& lhs, const EncodableList& rhs)
{
    return std::equal(lhs.begin(), lhs.end(), rhs.begin(), rhs.end(),
                      [](const EncodableValue& a, const EncodableValue& b) { return a == b; });
}

// Both maps iterate in key order, so entries are paired up by position and must match in both key
// and value.
bool mapsEqual(const EncodableMap& lhs, const EncodableMap& rhs)
{
    return std::equal(lhs.begin(), lhs.end(), rhs.begin(), rhs.end(),
                      [](const auto& a, const auto& b) { return a.first == b.first && a.second == b.second; });
}

// Three-way, so each nested element is compared once: asking "a before b" and then "b before a"
// at every level would make comparing deeply nested keys exponential.
int compareValues(const EncodableValue& lhs, const EncodableValue& rhs);

// Needs only operator<, so it works for any element type with a strict ordering, and it yields -1,
// 0 or 1.
template <typename T>
int compareScalars(const T& lhs, const T& rhs)
{
    if (lhs < rhs) {
        return -1;
    }
    return rhs < lhs ? 1 : 0;
}

// The first differing element decides; on a common prefix the shorter sequence comes first, e.g.
// [1,2] before [1,2,0].
template <typename Sequence, typename CompareElements>
int compareSequences(const Sequence& lhs, const Sequence& rhs, CompareElements compareElements)
{
    auto left = lhs.begin();
    auto right = rhs.begin();
    for (; left != lhs.end() && right != rhs.end(); ++left, ++right) {
        if (const int order = compareElements(*left, *right); order != 0) {
            return order;
        }
    }
    return compareScalars(lhs.size(), rhs.size());
}

int compareEntries(const EncodableMap::value_type& lhs, const EncodableMap::value_type& rhs)
{
    if (const int order = compareValues(lhs.first, rhs.first); order != 0) {
        return order;
    }
    return compareValues(lhs.second, rhs.second);
}

// Different alternatives order by index alone, e.g. int32 5 comes before int64 3, because int32 is
// the earlier alternative.
int compareValues(const EncodableValue& lhs, const EncodableValue& rhs)
{
    if (lhs.index() != rhs.index()) {
        return compareScalars(lhs.index(), rhs.index());
    }
    return std::visit(
        [&rhs](const auto& left) -> int {
            using T = std::decay_t<decltype(left)>;
            // This cannot throw: the indices were checked equal above.
            const auto& right = std::get<T>(rhs);
            if constexpr (std::is_same_v<T, std::monostate>) {
                return 0;
            } else if constexpr (std::is_same_v<T, EncodableList>) {
                return compareSequences(left, right, compareValues);
            } else if constexpr (std::is_same_v<T, EncodableMap>) {
                return compareSequences(left, right, compareEntries);
            } else if constexpr (std::is_same_v<T, bool> || std::is_arithmetic_v<T> || std::is_same_v<T, std::string>) {
                return compareScalars(left, right);
            } else {
                // The remaining alternatives are the typed numeric arrays, compared element by
                // element.
                return compareSequences(left, right, [](const auto& a, const auto& b) { return compareScalars(a, b); });
            }
        },
        lhs.variant());
}

}  // namespace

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

bool isOrderedBefore(const EncodableValue& lhs, const EncodableValue& rhs) { return compareValues(lhs, rhs) < 0; }

const EncodableValue* findValue(const EncodableMap& map, std::string_view key)
{
    // Builds a key of the string alternative, so a key stored as any other alternative never
    // matches.
    const auto it = map.find(EncodableValue(std::string(key)));
    return it == map.end() ? nullptr : &it->second;
}

EncodableValue integerValue(std::int64_t value)
{
    // For example, 5 becomes an int32, while 2147483648 stays an int64.
    if (value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max())
        return static_cast<std::int32_t>(value);
    return value;
}

// Accepts either integer width; a double such as 5.0 yields none.
std::optional<std::int64_t> integerOf(const EncodableValue& value)
{
    if (const auto* narrow = std::get_if<std::int32_t>(&value))
        return *narrow;
    if (const auto* wide = std::get_if<std::int64_t>(&value))
        return *wide;
    return std::nullopt;
}

}  // namespace tavonix::engine
