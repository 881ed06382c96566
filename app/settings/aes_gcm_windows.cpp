/*
 * Seals and opens byte strings with AES-GCM through Windows CNG, and draws random bytes from the
 * system generator. Each seal or open builds a fresh GcmKey from the raw key. It then fills a
 * BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO through modeInfo, pointing into the caller's nonce,
 * associated data and tag buffers, and makes one BCryptEncrypt or BCryptDecrypt call. A failed key
 * or cipher call comes back as an empty optional; only a failed random draw throws SettingsError.
 */
#include "settings/aes_gcm.h"

#include "settings/settings_error.h"

#include <windows.h>
#include <bcrypt.h>

namespace tavonix::app {

namespace {

// Negative NTSTATUS values are errors; zero and positive ones count as success, as with
// NT_SUCCESS.
bool succeeded(NTSTATUS status) { return status >= 0; }

PUCHAR bytesOf(const QByteArray& array)
{
    // CNG takes non-const pointers even for the buffers it only reads.
    return reinterpret_cast<PUCHAR>(const_cast<char*>(array.constData()));
}

// An AES key in chaining mode GCM; both handles are released with it.
class GcmKey {
public:
    // A failure at any step leaves key_ null, which callers read through handle() as no key; the
    // destructor still releases whichever handle was opened.
    explicit GcmKey(const QByteArray& key)
    {
        if (!succeeded(BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_AES_ALGORITHM, nullptr, 0)))
            return;
        // sizeof on the wide string literal counts its terminating null, which CNG expects in the
        // property's byte size.
        if (!succeeded(BCryptSetProperty(algorithm_, BCRYPT_CHAINING_MODE,
                                         reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_GCM)),
                                         sizeof(BCRYPT_CHAIN_MODE_GCM), 0)))
            return;
        // On failure key_ is reset, so the destructor only destroys a handle that CNG actually
        // created.
        if (!succeeded(BCryptGenerateSymmetricKey(algorithm_, &key_, nullptr, 0, bytesOf(key), ULONG(key.size()), 0)))
            key_ = nullptr;
    }
    ~GcmKey()
    {
        if (key_)
            BCryptDestroyKey(key_);
        if (algorithm_)
            BCryptCloseAlgorithmProvider(algorithm_, 0);
    }
    GcmKey(const GcmKey&) = delete;
    GcmKey& operator=(const GcmKey&) = delete;

    BCRYPT_KEY_HANDLE handle() const { return key_; }

private:
    BCRYPT_ALG_HANDLE algorithm_ = nullptr;
    BCRYPT_KEY_HANDLE key_ = nullptr;
};

// The returned struct holds raw pointers into nonce, associated and tag, so all three must outlive
// the CNG call and stay unchanged; the cipher writes or checks the tag in place through pbTag.
BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO modeInfo(const QByteArray& nonce, const QByteArray& associated, QByteArray& tag)
{
    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
    BCRYPT_INIT_AUTH_MODE_INFO(info);
    info.pbNonce = bytesOf(nonce);
    info.cbNonce = ULONG(nonce.size());
    info.pbAuthData = associated.isEmpty() ? nullptr : bytesOf(associated);
    info.cbAuthData = ULONG(associated.size());
    info.pbTag = reinterpret_cast<PUCHAR>(tag.data());
    info.cbTag = ULONG(tag.size());
    return info;
}

}  // namespace

QByteArray AesGcm::randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    if (!succeeded(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data()), ULONG(count),
                                   BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        throw SettingsError(QStringLiteral("no random bytes available"));
    return bytes;
}

std::optional<QByteArray> AesGcm::seal(const QByteArray& key, const QByteArray& nonce, const QByteArray& associated,
                                       const QByteArray& plain)
{
    const GcmKey gcmKey(key);
    if (!gcmKey.handle())
        return std::nullopt;
    QByteArray tag(tagSize, Qt::Uninitialized);
    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info = modeInfo(nonce, associated, tag);
    QByteArray cipherText(plain.size(), Qt::Uninitialized);
    ULONG written = 0;
    if (!succeeded(BCryptEncrypt(gcmKey.handle(), bytesOf(plain), ULONG(plain.size()), &info, nullptr, 0,
                                 reinterpret_cast<PUCHAR>(cipherText.data()), ULONG(cipherText.size()), &written, 0)))
        return std::nullopt;
    // GCM keeps the length, so the result is the cipher text followed by the tag: 5 plain bytes
    // give 5 + tagSize bytes.
    return cipherText + tag;
}

std::optional<QByteArray> AesGcm::open(const QByteArray& key, const QByteArray& nonce, const QByteArray& associated,
                                       const QByteArray& cipherText, const QByteArray& tag)
{
    const GcmKey gcmKey(key);
    if (!gcmKey.handle() || tag.size() != tagSize)
        return std::nullopt;
    // tag is const but modeInfo needs a writable buffer, so a copy is handed in; BCryptDecrypt
    // checks it and fails on a mismatch, which yields an empty optional.
    QByteArray expectedTag = tag;
    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info = modeInfo(nonce, associated, expectedTag);
    QByteArray plain(cipherText.size(), Qt::Uninitialized);
    ULONG written = 0;
    if (!succeeded(BCryptDecrypt(gcmKey.handle(), bytesOf(cipherText), ULONG(cipherText.size()), &info, nullptr, 0,
                                 reinterpret_cast<PUCHAR>(plain.data()), ULONG(plain.size()), &written, 0)))
        return std::nullopt;
    return plain;
}

}  // namespace tavonix::app
