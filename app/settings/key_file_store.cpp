/*
 * Keeps a master key as one base64 line in a file restricted to its owner. read decodes the key
 * and checks its size. readOrCreate falls back to a new ValueCipher key, written by create, and
 * remove deletes the file.
 */
#include "settings/key_file_store.h"

#include "settings/settings_error.h"
#include "settings/value_cipher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tavonix::app {

namespace {
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
}

KeyFileStore::KeyFileStore(QString path) : path_(std::move(path)) {}

bool KeyFileStore::exists() const { return QFile::exists(path_); }

std::optional<QByteArray> KeyFileStore::read() const
{
    QFile file(path_);
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        throw SettingsError(QStringLiteral("cannot read key file ") + path_);
    // Someone may have loosened the mode; the key must stay private to its owner.
    if (file.permissions() & ~(kOwnerOnly | QFileDevice::ReadUser | QFileDevice::WriteUser)) {
        file.setPermissions(kOwnerOnly);
    }
    // trimmed drops the newline that create appends, before the base64 is decoded.
    const QByteArray key = QByteArray::fromBase64(file.readAll().trimmed());
    if (key.size() != ValueCipher::keySize)
        throw SettingsError(QStringLiteral("key file holds no key: ") + path_);
    return key;
}

QByteArray KeyFileStore::readOrCreate() const
{
    if (auto key = read())
        return *key;
    QByteArray key = ValueCipher::generateKey();
    // create opens with NewOnly, so if another process wrote the file after read found none, this
    // throws instead of overwriting that key.
    create(key);
    return key;
}

void KeyFileStore::create(const QByteArray& key) const
{
    QDir().mkpath(QFileInfo(path_).absolutePath());
    QFile file(path_);
    // NewOnly with the mode given at creation: the key is never readable by others, not even briefly.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kOwnerOnly)) {
        throw SettingsError(QStringLiteral("cannot create key file %1: %2").arg(path_, file.errorString()));
    }
    const QByteArray encoded = key.toBase64() + '\n';
    if (file.write(encoded) != encoded.size() || !file.flush()) {
        // A partial file is removed so a later read does not find a short key and throw.
        file.remove();
        throw SettingsError(QStringLiteral("cannot write key file ") + path_);
    }
}

void KeyFileStore::remove() const { QFile::remove(path_); }

}  // namespace tavonix::app
