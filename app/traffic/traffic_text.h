#pragma once

#include <QString>
#include <QtGlobal>

namespace tavonix::app {

// Byte amounts and rates as the window and the tray show them: binary units, one decimal from KB up.
class TrafficText {
public:
    TrafficText() = delete;

    static QString amount(qint64 bytes);         // "512 B", "1.5 KB", "4.7 GB"
    static QString rate(double bytesPerSecond);  // "0 B/s", "12.3 KB/s"
    // "↑ 12.3 KB/s  ↓ 1.2 MB/s"
    static QString rates(double sentPerSecond, double receivedPerSecond);
};

}  // namespace tavonix::app
