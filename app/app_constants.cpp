/*
 * Formats the build's identity as its platform name with the version number in brackets.
 */
#include "app_constants.h"

QString AppConstants::getPlatformWithVersion() {
  return QStringLiteral("%1(%2)").arg(QLatin1String(platform)).arg(version);
}
