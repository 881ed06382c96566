#pragma once

#include <QByteArray>
#include <QString>

#include "settings/aes_gcm.h"

namespace tavonix::app {

// Seals the store's secret values with AES-256-GCM under the per-user master key. A sealed value is
// text: a fixed marker followed by base64 of nonce, ciphertext and tag. The key name is bound in as
// associated data, so a sealed value copied under another key does not open.
class ValueCipher {
public:
    static constexpr int keySize = AesGcm::keySize;

    explicit ValueCipher(QByteArray key);

    static QByteArray generateKey();
    // Whether a stored text carries the sealed marker (values written before protection do not).
    static bool isSealed(const QString& stored);

    QString seal(const QString& plainText, const QString& keyName) const;
    // Throws SettingsError when the value was not sealed under this key and key name, or was altered.
    QString open(const QString& sealed, const QString& keyName) const;

private:
    QByteArray key_;
};

}  // namespace tavonix::app
