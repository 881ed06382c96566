/*
 * Offers checked readers for the service's JSON fields, each throwing a std::runtime_error whose
 * text starts with "TypeError" and names the key when the shape is wrong. It also converts JSON
 * values into the channel's EncodableValue, narrowing whole numbers to 32 bits where they fit, and
 * reads booleans and integers back out of channel answers. Log helpers, tags and catalogue
 * defaults sit alongside so the connection classes share one format.
 */
#pragma once

// What the connection's classes (VpnService, ServerCatalogue, ServerSpeedTest, VpnNativeCalls) share:
// log tags, the catalogue's defaults, and the conversions between the service's JSON, the channel's
// values and the texts of the log.

#include "common/app_exception.h"
#include "common/app_log.h"

#include "engine/encodable_value.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

namespace tavonix::app::vpn_values {

using tavonix::engine::EncodableList;
using tavonix::engine::EncodableMap;
using tavonix::engine::EncodableValue;

// Tags passed to logVpn, so each line names the part of the connection that wrote it.
inline const QString kTagServer = QStringLiteral("服务器");
inline const QString kTagSelection = QStringLiteral("服务器选择");
inline const QString kTagSpeed = QStringLiteral("速度测试");
inline const QString kTagVpn = QStringLiteral("VPN");
inline const QString kTagEncoding = QStringLiteral("编码处理");

inline const QString kUnknownServerTitle = QStringLiteral("未知服务器");
inline constexpr int kDefaultServerPort = 316;
inline constexpr qint64 kDefaultDnsPort = 53;

// Titles of the built-in server hosts, in the order of DeploymentConfig::serverHosts().
inline const QStringList kBuiltInTitles{QStringLiteral("亚洲东部 | 北美"), QStringLiteral("东亚 | 澳大利亚"),
                                        QStringLiteral("欧洲 | 非洲 | 中东")};

// Goes through AppException::textOf so errors from any connection class are worded the same way in
// the log.
inline QString errorText(const std::exception& error) { return AppException::textOf(error); }

// One line of the connection's log: "VPN [tag]: text".
inline void logVpn(const QString& tag, const QString& text)
{
    // For example, tag kTagVpn with text "up" yields the tag's text between "VPN [" and "]: ",
    // then "up".
    AppLog::print(QStringLiteral("VPN [") + tag + QStringLiteral("]: ") + text);
}

// Only a finite JSON number with no fractional part and within the qint64 range counts. For
// example, 3.0 passes, while 3.5, NaN, 1e20 and the string "3" all fail.
inline bool isInteger(const QJsonValue& value)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    return std::isfinite(number) && std::trunc(number) == number
           && std::abs(number) <= static_cast<double>(std::numeric_limits<qint64>::max());
}

// A missing key reads as Undefined and throws just like a value of the wrong type.
inline QString requireString(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        throw std::runtime_error(("TypeError: \"" + key + "\" is not a string").toStdString());
    return value.toString();
}

// Rejects fractional numbers too, so 2.5 throws rather than being truncated.
inline qint64 requireInteger(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (!isInteger(value))
        throw std::runtime_error(("TypeError: \"" + key + "\" is not an integer").toStdString());
    return value.toInteger();
}

// Only an absent or null key falls back. A present value of the wrong type, such as the string
// "80", still throws through requireInteger.
inline qint64 optionalInteger(const QJsonObject& object, const QString& key, qint64 fallback)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return fallback;
    return requireInteger(object, key);
}

inline QJsonArray requireArray(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (!value.isArray())
        throw std::runtime_error(("TypeError: \"" + key + "\" is not a list").toStdString());
    return value.toArray();
}

// The error text speaks of a server entry, so this fits only the catalogue's server list.
inline QJsonObject requireObject(const QJsonValue& value)
{
    if (!value.isObject())
        throw std::runtime_error("TypeError: a server entry is not a map");
    return value.toObject();
}

// Channel values as the standard codec carries them: whole numbers as 32-bit integers where they fit.
inline EncodableValue toEncodable(const QJsonValue& value)
{
    // Each JSON type maps to its own variant alternative, and arrays and objects are converted
    // recursively. Object keys become string EncodableValues. Null and Undefined end in an empty
    // EncodableValue.
    switch (value.type()) {
        case QJsonValue::Bool:
            return EncodableValue(value.toBool());
        case QJsonValue::Double: {
            // Fractional numbers stay doubles. Integers are split by width: 7 becomes int32, while
            // 3000000000 exceeds the int32 maximum and becomes int64.
            if (!isInteger(value))
                return EncodableValue(value.toDouble());
            const qint64 number = value.toInteger();
            if (number >= std::numeric_limits<std::int32_t>::min()
                && number <= std::numeric_limits<std::int32_t>::max())
                return EncodableValue(static_cast<std::int32_t>(number));
            return EncodableValue(static_cast<std::int64_t>(number));
        }
        case QJsonValue::String:
            return EncodableValue(value.toString().toStdString());
        case QJsonValue::Array: {
            EncodableList list;
            for (const QJsonValue& item : value.toArray())
                list.push_back(toEncodable(item));
            return EncodableValue(std::move(list));
        }
        case QJsonValue::Object: {
            EncodableMap map;
            const QJsonObject object = value.toObject();
            for (auto it = object.begin(); it != object.end(); ++it)
                map.emplace(EncodableValue(it.key().toStdString()), toEncodable(it.value()));
            return EncodableValue(std::move(map));
        }
        default:
            return EncodableValue();
    }
}

// Only a bool holding true counts. An int 1, the string "true" or an empty answer all give false.
inline bool isTrue(const EncodableValue& answer)
{
    const bool* flag = std::get_if<bool>(&answer);
    return flag && *flag;
}

// Accepts both integer widths, because toEncodable emits either one depending on size. A null
// pointer, a double or a string gives nullopt.
inline std::optional<qint64> integerOf(const EncodableValue* value)
{
    if (!value)
        return std::nullopt;
    if (const auto* small = std::get_if<std::int32_t>(value))
        return *small;
    if (const auto* large = std::get_if<std::int64_t>(value))
        return *large;
    return std::nullopt;
}

}  // namespace tavonix::app::vpn_values
