/*
 * Formats the per-system platform name, defined in a separate source, into the build's service
 * identity and its update manifest path.
 */
#include "common/app_constants.h"

namespace tavonix::app {

QString AppConstants::getPlatformWithVersion()
{
    return QStringLiteral("%1(%2)").arg(QLatin1String(platform)).arg(version);
}

QString AppConstants::updateManifestPath() { return QStringLiteral("app/%1.jsonx").arg(QLatin1String(platform)); }

}  // namespace tavonix::app
