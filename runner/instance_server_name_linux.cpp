#include "instance_server_name.h"

#include "private_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QSysInfo>

#include <cstdlib>
#include <filesystem>

namespace tavonix::runner {

namespace {

// Without a runtime folder: a private one in the user's cache folder, never the shared /tmp, where
// another user could take the name first. The host's name keeps machines that share a home apart.
QString privateFallbackFolder()
{
    const char* cacheHome = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    const std::filesystem::path cache = cacheHome && *cacheHome == '/'
        ? std::filesystem::path(cacheHome)
        : std::filesystem::path(home ? home : "") / ".cache";
    const std::filesystem::path folder = cache / "tavonix-runtime";
    ensurePrivateFolder(folder);
    return QString::fromStdString(folder.string());
}

}  // namespace

QString instanceServerName()
{
    // The runtime folder belongs to the user alone; the socket is created for the user only as well
    // (see SingleInstance::listen), and a later start talks only to a listener of its own user.
    const QString runtimeDirectory = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtimeDirectory.isEmpty() && QFileInfo(runtimeDirectory).isDir())
        return QDir(runtimeDirectory).filePath(QStringLiteral("tavonix.instance"));
    return QDir(privateFallbackFolder())
        .filePath(QStringLiteral("tavonix-%1.instance").arg(QSysInfo::machineHostName()));
}

}  // namespace tavonix::runner
