/*
 * AES-256-GCM over OpenSSL's EVP interface, plus random bytes from RAND_bytes. seal and open each
 * run one chain of calls on a fresh cipher context that is freed on every exit; the chain stops at
 * the first call that does not return 1, and the result is then nothing. Key and nonce are read as
 * keySize and nonceSize bytes, so callers must pass exactly those lengths.
 */
#include "settings/aes_gcm.h"

#include "settings/settings_error.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace tavonix::app {

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext newContext() { return CipherContext(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free); }

const unsigned char* bytesOf(const QByteArray& array)
{
    return reinterpret_cast<const unsigned char*>(array.constData());
}

unsigned char* bytesOf(QByteArray& array) { return reinterpret_cast<unsigned char*>(array.data()); }

}  // namespace

QByteArray AesGcm::randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    if (RAND_bytes(bytesOf(bytes), count) != 1)
        throw SettingsError(QStringLiteral("no random bytes available"));
    return bytes;
}

std::optional<QByteArray> AesGcm::seal(const QByteArray& key, const QByteArray& nonce, const QByteArray& associated,
                                       const QByteArray& plain)
{
    // GCM cipher text is as long as the plain text, so the buffer holds both with the tag behind:
    // 5 plain bytes give 21 bytes, with the tag at offset 5.
    QByteArray sealed(plain.size() + tagSize, Qt::Uninitialized);
    CipherContext context = newContext();
    int length = 0;
    // The cipher is chosen first with no key, so the nonce length can be set before key and nonce
    // are loaded; the associated data goes in with a null output buffer.
    const bool ok =
        context && EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) == 1
        && EVP_EncryptInit_ex(context.get(), nullptr, nullptr, bytesOf(key), bytesOf(nonce)) == 1
        && EVP_EncryptUpdate(context.get(), nullptr, &length, bytesOf(associated), int(associated.size())) == 1
        && EVP_EncryptUpdate(context.get(), bytesOf(sealed), &length, bytesOf(plain), int(plain.size())) == 1
        && EVP_EncryptFinal_ex(context.get(), bytesOf(sealed) + length, &length) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, tagSize, bytesOf(sealed) + plain.size()) == 1;
    if (!ok)
        return std::nullopt;
    return sealed;
}

std::optional<QByteArray> AesGcm::open(const QByteArray& key, const QByteArray& nonce, const QByteArray& associated,
                                       const QByteArray& cipherText, const QByteArray& tag)
{
    QByteArray plain(cipherText.size(), Qt::Uninitialized);
    // A copy, since the tag call takes a writable pointer; the tag must be tagSize bytes.
    QByteArray expectedTag = tag;
    CipherContext context = newContext();
    int length = 0;
    const bool ok =
        context && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) == 1
        && EVP_DecryptInit_ex(context.get(), nullptr, nullptr, bytesOf(key), bytesOf(nonce)) == 1
        && EVP_DecryptUpdate(context.get(), nullptr, &length, bytesOf(associated), int(associated.size())) == 1
        && EVP_DecryptUpdate(context.get(), bytesOf(plain), &length, bytesOf(cipherText), int(cipherText.size())) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, tagSize, bytesOf(expectedTag)) == 1
        && EVP_DecryptFinal_ex(context.get(), bytesOf(plain) + length, &length) == 1;
    // Final fails when the tag does not match, which turns into nothing, so unauthenticated plain
    // text is never returned.
    if (!ok)
        return std::nullopt;
    return plain;
}

}  // namespace tavonix::app
