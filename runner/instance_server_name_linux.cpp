#include "instance_server_name.h"

#include "private_folder.h"
#include "runtime_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QSysInfo>

#include <filesystem>

namespace tavonix::runner {

namespace {

// The host's name keeps machines that share a home (and so the stand-in) apart.
std::optional<QString> nameInStandIn()
{
    const auto folder = runtimeFolderStandIn();
    if (!folder || !ensurePrivateFolder(*folder))
        return std::nullopt;
    return QDir(QString::fromStdString(folder->string()))
        .filePath(QStringLiteral("tavonix-%1.instance").arg(QSysInfo::machineHostName()));
}

std::filesystem::path comparable(const std::filesystem::path& folder)
{
    const std::filesystem::path normal = folder.lexically_normal();
    return normal.has_filename() ? normal : normal.parent_path();
}

bool isStandIn(const QString& runtimeDirectory)
{
    const auto folder = runtimeFolderStandIn();
    return folder && comparable(runtimeDirectory.toStdString()) == comparable(*folder);
}

}  // namespace

std::optional<QString> instanceServerName()
{
    // The runtime folder belongs to the user alone; the socket is created for the user only as well
    // (see SingleInstance::listen), and a later start talks only to a listener of its own user.
    // provideRuntimeFolder may have pointed XDG_RUNTIME_DIR at the stand-in: the name stays the
    // one a start without it uses.
    const QString runtimeDirectory = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtimeDirectory.startsWith(QLatin1Char('/')) && QFileInfo(runtimeDirectory).isDir()
        && !isStandIn(runtimeDirectory))
        return QDir(runtimeDirectory).filePath(QStringLiteral("tavonix.instance"));
    return nameInStandIn();
}

}  // namespace tavonix::runner
