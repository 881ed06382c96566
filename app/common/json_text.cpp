/*
 * Gives each kind of JSON value its one text form, used wherever a value is shown or logged.
 */
#include "common/json_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <cmath>
#include <limits>

namespace tavonix::app {

QString jsonTextForm(const QJsonValue& value)
{
    switch (value.type()) {
        case QJsonValue::String:
            return value.toString();
        case QJsonValue::Double: {
            // Whole numbers as their digits (1.0 gives "1"), others in the shortest form that reads back.
            const double number = value.toDouble();
            // A finite whole number within qint64's range prints as digits, so 1e15 gives
            // "1000000000000000" rather than "1e+15"; fractions and infinities take the shortest
            // form that reads back, such as "0.1".
            if (std::isfinite(number) && std::trunc(number) == number
                && std::fabs(number) <= static_cast<double>(std::numeric_limits<qint64>::max()))
                return QString::number(static_cast<qint64>(number));
            return QString::number(number, 'g', QLocale::FloatingPointShortest);
        }
        case QJsonValue::Bool:
            return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        case QJsonValue::Object:
            return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
        case QJsonValue::Array:
            return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
        case QJsonValue::Null:
            return QStringLiteral("null");
        // A missing value falls through to the empty text after the switch.
        case QJsonValue::Undefined:
            break;
    }
    return QString();
}

}  // namespace tavonix::app
