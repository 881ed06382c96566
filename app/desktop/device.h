#pragma once

#include <QString>

namespace tavonix::app {

// The kinds of device the screens are laid out for; this program always runs as a desktop one.
enum class DeviceType { desktop };

QString deviceTypeName(DeviceType type);

// What the program tells about the machine it runs on.
class Device {
public:
    static QString platformString();
    static QString deviceTypeString();
};

}  // namespace tavonix::app
