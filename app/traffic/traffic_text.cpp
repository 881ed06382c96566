/*
 * Formats byte counts and rates as text in binary units, up to TB.
 */
#include "traffic/traffic_text.h"

#include <array>
#include <cmath>

namespace tavonix::app {

QString TrafficText::amount(qint64 bytes)
{
    static const std::array<const char*, 5> kUnits{"B", "KB", "MB", "GB", "TB"};
    // A negative count shows as 0 B.
    double value = static_cast<double>(bytes < 0 ? 0 : bytes);
    std::size_t unit = 0;
    // Stops at TB, so a larger amount stays in TB with a number above 1024.
    while (value >= 1024.0 && unit + 1 < kUnits.size()) {
        value /= 1024.0;
        ++unit;
    }
    // 1536 bytes becomes 1.5 KB; bytes alone are shown as a whole number.
    const QString number = unit == 0 ? QString::number(static_cast<qint64>(value)) : QString::number(value, 'f', 1);
    return number + QLatin1Char(' ') + QLatin1String(kUnits[unit]);
}

QString TrafficText::rate(double bytesPerSecond)
{
    // Rounded to whole bytes first: 12595.2 becomes 12595, shown as 12.3 KB/s.
    return amount(static_cast<qint64>(std::llround(bytesPerSecond))) + QStringLiteral("/s");
}

QString TrafficText::rates(double sentPerSecond, double receivedPerSecond)
{
    return QStringLiteral("↑ ") + rate(sentPerSecond) + QStringLiteral("  ↓ ") + rate(receivedPerSecond);
}

}  // namespace tavonix::app
