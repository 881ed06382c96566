#include "instance_server_name.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

namespace tavonix::runner {

QString instanceServerName()
{
    // The runtime folder belongs to the user alone; without one the name carries the user id and
    // the socket is created for the user only (see SingleInstance::listen).
    const QString runtimeDirectory = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtimeDirectory.isEmpty() && QFileInfo(runtimeDirectory).isDir())
        return QDir(runtimeDirectory).filePath(QStringLiteral("tavonix.instance"));
    return QStringLiteral("tavonix-instance-%1").arg(::getuid());
}

}  // namespace tavonix::runner
