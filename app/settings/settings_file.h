#pragma once

#include <QJsonObject>
#include <QString>

namespace tavonix::app {

// The store's single JSON file. Writes go to a temporary file in the same folder that is flushed and
// then renamed over the old one, so a crash or a full disk mid-write leaves the previous contents whole.
class SettingsFile {
public:
    explicit SettingsFile(QString path);

    const QString& path() const { return path_; }
    // An absent file reads as an empty object; an unreadable or malformed one throws SettingsError.
    QJsonObject read() const;
    // Creates missing folders; the file is readable by its owner only. Throws SettingsError.
    void write(const QJsonObject& contents) const;

private:
    QString path_;
};

}  // namespace tavonix::app
