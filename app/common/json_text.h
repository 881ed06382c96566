#pragma once

#include <QJsonValue>
#include <QString>

namespace tavonix::app {

// The one text form of a JSON value, for the screens and the log alike: a text stays itself, a whole
// number becomes its decimal digits (1.0 gives "1"), another number its shortest form, booleans
// "true"/"false", null "null", objects and arrays their compact JSON, a missing value nothing.
QString jsonTextForm(const QJsonValue& value);

}  // namespace tavonix::app
