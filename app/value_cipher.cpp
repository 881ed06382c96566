/*
 * Seals string settings with AES-256-GCM under a fixed master key and opens them again. A sealed
 * value is the marker followed by Base64 of nonce, ciphertext and tag. The setting's key name is
 * bound in as associated data, so a value copied under another name fails to open. Every failure
 * throws SettingsError rather than returning text.
 */
#include "value_cipher.h"

#include "settings_error.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace {

// Prefix that tells sealed values apart from plain stored text; isSealed tests only this.
constexpr QLatin1StringView kSealedMarker("aes256gcm:");
// A 12-byte nonce is GCM's usual IV length; a fresh one is drawn for each seal.
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Throws instead of handing back a null context, so callers need no null check.
CipherContext newContext() {
  CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!context) throw SettingsError(QStringLiteral("cannot create cipher context"));
  return context;
}

// Throws when OpenSSL cannot supply randomness instead of returning weak bytes.
QByteArray randomBytes(int count) {
  QByteArray bytes(count, Qt::Uninitialized);
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count) != 1) {
    throw SettingsError(QStringLiteral("no random bytes available"));
  }
  return bytes;
}

const unsigned char* bytesOf(const QByteArray& array) {
  return reinterpret_cast<const unsigned char*>(array.constData());
}

unsigned char* bytesOf(QByteArray& array) { return reinterpret_cast<unsigned char*>(array.data()); }

}  // namespace

// A wrong-sized key is refused here, so seal and open can hand key_ to OpenSSL without checking
// it.
ValueCipher::ValueCipher(QByteArray key) : key_(std::move(key)) {
  if (key_.size() != keySize) throw SettingsError(QStringLiteral("master key has the wrong size"));
}

QByteArray ValueCipher::generateKey() { return randomBytes(keySize); }

bool ValueCipher::isSealed(const QString& stored) { return stored.startsWith(kSealedMarker); }

// GCM is a stream mode, so the ciphertext is exactly as long as the UTF-8 plaintext.
QString ValueCipher::seal(const QString& plainText, const QString& keyName) const {
  const QByteArray plain = plainText.toUtf8();
  const QByteArray associated = keyName.toUtf8();
  const QByteArray nonce = randomBytes(kNonceSize);
  QByteArray cipherText(plain.size(), Qt::Uninitialized);
  QByteArray tag(kTagSize, Qt::Uninitialized);

  CipherContext context = newContext();
  int length = 0;
  // The cipher is chosen first without key or IV so the IV length can be set before key and nonce
  // are loaded. The update with a null output feeds the key name as associated data, which must
  // come before the plaintext.
  bool ok = EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            EVP_EncryptInit_ex(context.get(), nullptr, nullptr, bytesOf(key_), bytesOf(nonce)) == 1 &&
            EVP_EncryptUpdate(context.get(), nullptr, &length, bytesOf(associated), int(associated.size())) == 1 &&
            EVP_EncryptUpdate(context.get(), bytesOf(cipherText), &length, bytesOf(plain), int(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(context.get(), bytesOf(cipherText) + length, &length) == 1 &&
            EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, bytesOf(tag)) == 1;
  if (!ok) throw SettingsError(QStringLiteral("cannot protect the value of ") + keyName);
  // Example: "abc" gives 12 + 3 + 16 = 31 bytes, which become 44 Base64 characters after the
  // marker.
  return kSealedMarker + QString::fromLatin1((nonce + cipherText + tag).toBase64());
}

QString ValueCipher::open(const QString& sealed, const QString& keyName) const {
  // Strict decoding: any character outside Base64 makes the value fail instead of being skipped.
  const auto decoded = QByteArray::fromBase64Encoding(sealed.mid(kSealedMarker.size()).toLatin1(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
  const QString failure = QStringLiteral("cannot unprotect the value of ") + keyName;
  // 28 bytes is the smallest valid blob: nonce and tag around an empty ciphertext.
  if (!isSealed(sealed) || !decoded || decoded.decoded.size() < kNonceSize + kTagSize) throw SettingsError(failure);

  const QByteArray& blob = decoded.decoded;
  const QByteArray nonce = blob.left(kNonceSize);
  // Whatever lies between the nonce and the trailing tag; zero bytes for an empty value.
  const QByteArray cipherText = blob.mid(kNonceSize, blob.size() - kNonceSize - kTagSize);
  QByteArray tag = blob.right(kTagSize);
  const QByteArray associated = keyName.toUtf8();
  QByteArray plain(cipherText.size(), Qt::Uninitialized);

  CipherContext context = newContext();
  int length = 0;
  // The expected tag is set before the final step, which fails when the tag or the key name does
  // not match.
  bool ok = EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            EVP_DecryptInit_ex(context.get(), nullptr, nullptr, bytesOf(key_), bytesOf(nonce)) == 1 &&
            EVP_DecryptUpdate(context.get(), nullptr, &length, bytesOf(associated), int(associated.size())) == 1 &&
            EVP_DecryptUpdate(context.get(), bytesOf(plain), &length, bytesOf(cipherText), int(cipherText.size())) == 1 &&
            EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, bytesOf(tag)) == 1 &&
            EVP_DecryptFinal_ex(context.get(), bytesOf(plain) + length, &length) == 1;
  if (!ok) throw SettingsError(failure);
  return QString::fromUtf8(plain);
}
