/*
 * Turns secret setting values into marked text and back. seal draws a fresh random nonce on every
 * call, encrypts with the key name as associated data, and writes the marker followed by base64 of
 * nonce, ciphertext and tag. open reverses that layout and relies on the tag check to reject a
 * wrong key, a wrong key name or altered text.
 */
#include "settings/value_cipher.h"

#include "settings/aes_gcm.h"
#include "settings/settings_error.h"

namespace tavonix::app {

namespace {

constexpr QLatin1StringView kSealedMarker("aes256gcm:");

}  // namespace

ValueCipher::ValueCipher(QByteArray key) : key_(std::move(key))
{
    // Checked once here, so seal and open never run with a key of another length.
    if (key_.size() != keySize)
        throw SettingsError(QStringLiteral("master key has the wrong size"));
}

QByteArray ValueCipher::generateKey() { return AesGcm::randomBytes(keySize); }

bool ValueCipher::isSealed(const QString& stored) { return stored.startsWith(kSealedMarker); }

QString ValueCipher::seal(const QString& plainText, const QString& keyName) const
{
    const QByteArray nonce = AesGcm::randomBytes(AesGcm::nonceSize);
    const std::optional<QByteArray> sealed = AesGcm::seal(key_, nonce, keyName.toUtf8(), plainText.toUtf8());
    if (!sealed)
        throw SettingsError(QStringLiteral("cannot protect the value of ") + keyName);
    return kSealedMarker + QString::fromLatin1((nonce + *sealed).toBase64());
}

QString ValueCipher::open(const QString& sealed, const QString& keyName) const
{
    // With AbortOnBase64DecodingErrors, a stray character makes the decoding fail instead of being
    // skipped.
    const auto decoded = QByteArray::fromBase64Encoding(sealed.mid(kSealedMarker.size()).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    const QString failure = QStringLiteral("cannot unprotect the value of ") + keyName;
    // The blob must hold at least a nonce and a tag; an empty plaintext seals to exactly that
    // size.
    if (!isSealed(sealed) || !decoded || decoded.decoded.size() < AesGcm::nonceSize + AesGcm::tagSize)
        throw SettingsError(failure);

    const QByteArray& blob = decoded.decoded;
    const std::optional<QByteArray> plain = AesGcm::open(
        key_, blob.left(AesGcm::nonceSize), keyName.toUtf8(),
        blob.mid(AesGcm::nonceSize, blob.size() - AesGcm::nonceSize - AesGcm::tagSize), blob.right(AesGcm::tagSize));
    if (!plain)
        throw SettingsError(failure);
    return QString::fromUtf8(*plain);
}

}  // namespace tavonix::app
