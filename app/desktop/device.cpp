/*
 * Names the device kind and platform that the program reports, and the program always reports
 * itself as a desktop.
 */
#include "desktop/device.h"

#include "common/app_constants.h"

namespace tavonix::app {

QString deviceTypeName(DeviceType type)
{
    switch (type) {
        case DeviceType::desktop:
            return QStringLiteral("desktop");
    }
    // Reached only by a DeviceType value outside the enum's one member, which still maps to
    // "desktop".
    return QStringLiteral("desktop");
}

QString Device::platformString() { return QString::fromLatin1(AppConstants::platform); }

QString Device::deviceTypeString() { return deviceTypeName(DeviceType::desktop); }

}  // namespace tavonix::app
