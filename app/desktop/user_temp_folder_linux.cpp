/*
 * Linux side of the per-user temporary folder: it picks the runtime folder when its variable is
 * set and names an existing folder, else the cache location, and it makes or accepts a folder only
 * as this user's own.
 */
#include "desktop/user_temp_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

namespace tavonix::app {

namespace {
constexpr QFileDevice::Permissions kOwnerOnly =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
}

QString userTemporaryFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return runtime;
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
}

bool makeUserOnlyFolder(const QString& path)
{
    const QFileInfo folder(path);
    if (folder.isSymLink())
        return false;
    if (!folder.exists())
        return QDir().mkpath(folder.absolutePath()) && QDir().mkdir(path, kOwnerOnly);
    // An existing plain file, or a folder owned by another effective user, yields false; otherwise
    // the folder's mode is narrowed to 0700.
    return folder.isDir() && folder.ownerId() == ::geteuid() && QFile::setPermissions(path, kOwnerOnly);
}

}  // namespace tavonix::app
