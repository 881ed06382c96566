#pragma once

#include <QByteArray>

#include <optional>

namespace tavonix::app {

// AES-256-GCM with a 12-byte nonce and a 16-byte tag, from the platform's own crypto library
// (OpenSSL's libcrypto on Linux, CNG on Windows), so both produce and accept the same bytes.
class AesGcm {
public:
    static constexpr int keySize = 32;
    static constexpr int nonceSize = 12;
    static constexpr int tagSize = 16;

    // Bytes from the system's cryptographic random source. Throws SettingsError when there are none.
    static QByteArray randomBytes(int count);

    // The cipher text followed by the tag; nothing when the library refuses.
    static std::optional<QByteArray> seal(const QByteArray& key, const QByteArray& nonce, const QByteArray& associated,
                                          const QByteArray& plain);
    // The plain text; nothing when the tag does not match (altered text, other key or associated data).
    static std::optional<QByteArray> open(const QByteArray& key, const QByteArray& nonce, const QByteArray& associated,
                                          const QByteArray& cipherText, const QByteArray& tag);
};

}  // namespace tavonix::app
