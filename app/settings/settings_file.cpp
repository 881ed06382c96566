/*
 * Reads and writes the settings as one JSON object. read treats an absent file as empty and throws
 * SettingsError on an unreadable file or on anything but a JSON object. write creates the folder,
 * then saves through QSaveFile, which replaces the file only when commit succeeds.
 */
#include "settings/settings_file.h"

#include "settings/settings_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>

namespace tavonix::app {

SettingsFile::SettingsFile(QString path) : path_(std::move(path)) {}

QJsonObject SettingsFile::read() const
{
    QFile file(path_);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        throw SettingsError(QStringLiteral("cannot read %1: %2").arg(path_, file.errorString()));
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // Valid JSON that is an array or a scalar throws as well.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        throw SettingsError(QStringLiteral("settings file %1 is not a JSON object").arg(path_));
    }
    return document.object();
}

void SettingsFile::write(const QJsonObject& contents) const
{
    const QString folder = QFileInfo(path_).absolutePath();
    if (!QDir().mkpath(folder))
        throw SettingsError(QStringLiteral("cannot create folder ") + folder);

    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly)) {
        throw SettingsError(QStringLiteral("cannot write %1: %2").arg(path_, file.errorString()));
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray bytes = QJsonDocument(contents).toJson(QJsonDocument::Indented);
    // A short write or a failed commit throws; QSaveFile then discards its temporary file and the
    // old contents stay.
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        throw SettingsError(QStringLiteral("cannot write %1: %2").arg(path_, file.errorString()));
    }
}

}  // namespace tavonix::app
