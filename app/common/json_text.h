#pragma once

#include <QJsonValue>
#include <QString>

namespace tavonix::app {

// The text form of a JSON value as the service's records are read: a text stays itself, a whole number
// becomes its decimal digits (1.0 gives "1"), booleans "true"/"false", null "null", objects and arrays
// their compact JSON.
QString jsonTextForm(const QJsonValue& value);

}  // namespace tavonix::app
