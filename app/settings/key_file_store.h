#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tavonix::app {

// A master key kept in a file only its owner may read (0600): the fallback when the secret store is
// out of reach.
class KeyFileStore {
public:
    explicit KeyFileStore(QString path);

    const QString& path() const { return path_; }
    bool exists() const;
    // Throws SettingsError when the file exists but does not hold a key.
    std::optional<QByteArray> read() const;
    QByteArray readOrCreate() const;
    void remove() const;

private:
    void create(const QByteArray& key) const;

    QString path_;
};

}  // namespace tavonix::app
