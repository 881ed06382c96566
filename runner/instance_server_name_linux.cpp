#include "instance_server_name.h"

#include "private_folder.h"
#include "user_home.h"

#include <QDir>
#include <QFileInfo>
#include <QSysInfo>

#include <cstdlib>
#include <filesystem>

namespace tavonix::runner {

namespace {

std::optional<std::filesystem::path> userCacheFolder()
{
    const char* cacheHome = std::getenv("XDG_CACHE_HOME");
    if (cacheHome && *cacheHome == '/')
        return std::filesystem::path(cacheHome);
    if (const auto home = userHomeFolder())
        return *home / ".cache";
    return std::nullopt;
}

// Without a runtime folder: a private one in the user's cache folder, never the shared /tmp, where
// another user could take the name first. The host's name keeps machines that share a home apart.
std::optional<QString> privateFallbackFolder()
{
    const auto cache = userCacheFolder();
    if (!cache)
        return std::nullopt;
    const std::filesystem::path folder = *cache / "tavonix-runtime";
    if (!ensurePrivateFolder(folder))
        return std::nullopt;
    return QString::fromStdString(folder.string());
}

}  // namespace

std::optional<QString> instanceServerName()
{
    // The runtime folder belongs to the user alone; the socket is created for the user only as well
    // (see SingleInstance::listen), and a later start talks only to a listener of its own user.
    const QString runtimeDirectory = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtimeDirectory.startsWith(QLatin1Char('/')) && QFileInfo(runtimeDirectory).isDir())
        return QDir(runtimeDirectory).filePath(QStringLiteral("tavonix.instance"));
    const auto folder = privateFallbackFolder();
    if (!folder)
        return std::nullopt;
    return QDir(*folder).filePath(QStringLiteral("tavonix-%1.instance").arg(QSysInfo::machineHostName()));
}

}  // namespace tavonix::runner
