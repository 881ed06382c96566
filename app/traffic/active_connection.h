#pragma once

#include <QString>
#include <QtGlobal>

namespace tavonix::app {

// One open tunnel or request of the local proxy, as the native side lists it.
struct ActiveConnection {
    qint64 id = 0;
    QString target;  // "host:port"
    qint64 bytesSent = 0;
    qint64 bytesReceived = 0;
    qint64 ageSeconds = 0;

    qint64 totalBytes() const { return bytesSent + bytesReceived; }
    bool operator==(const ActiveConnection&) const = default;
};

}  // namespace tavonix::app
