
// The sealed format is the same on every platform: a value sealed on one opens on the other. The
// vectors below are fixed; both the OpenSSL and the CNG build must reproduce them.
#include "app/settings/aes_gcm.h"
#include "app/settings/settings_error.h"
#include "app/settings/value_cipher.h"

#include <gtest/gtest.h>

namespace tavonix::app {

namespace {

QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

// The 256-bit test case with associated data from the GCM submission (McGrew and Viega, case 16).
struct GcmVector {
    QByteArray key = hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
    QByteArray nonce = hex("cafebabefacedbaddecaf888");
    QByteArray associated = hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
    QByteArray plain =
        hex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525"
            "b16aedf5aa0de657ba637b39");
    QByteArray cipherText =
        hex("522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838"
            "c5f61e6393ba7a0abcc9f662");
    QByteArray tag = hex("76fc6ece0f4e1768cddf8853bb2d551b");
};

QByteArray fixedKey()
{
    QByteArray key;
    for (char byte = 0; byte < 32; ++byte)
        key.append(byte);
    return key;
}

// Sealed once under fixedKey() for the key name "tavonix.savedPassword".
const QString kSealedPassword =
    QStringLiteral("aes256gcm:ASNFZ4mrze8BI0Vn7XofpQzu8m4fxFLpoyFDXGt/nl9FojzI+24WhoKKcLAmoQ==");

}  // namespace

TEST(AesGcm, ReproducesThePublishedVector)
{
    const GcmVector vector;
    EXPECT_EQ(AesGcm::seal(vector.key, vector.nonce, vector.associated, vector.plain),
              std::optional<QByteArray>(vector.cipherText + vector.tag));
    EXPECT_EQ(AesGcm::open(vector.key, vector.nonce, vector.associated, vector.cipherText, vector.tag),
              std::optional<QByteArray>(vector.plain));
}

TEST(AesGcm, RefusesAlteredInput)
{
    const GcmVector vector;
    QByteArray flippedText = vector.cipherText;
    flippedText[5] = char(flippedText[5] ^ 1);
    QByteArray flippedTag = vector.tag;
    flippedTag[15] = char(flippedTag[15] ^ 0x80);
    EXPECT_FALSE(AesGcm::open(vector.key, vector.nonce, vector.associated, flippedText, vector.tag));
    EXPECT_FALSE(AesGcm::open(vector.key, vector.nonce, vector.associated, vector.cipherText, flippedTag));
    EXPECT_FALSE(AesGcm::open(vector.key, vector.nonce, QByteArray("other"), vector.cipherText, vector.tag));
}

TEST(ValueCipher, OpensAValueSealedOnEitherPlatform)
{
    const ValueCipher cipher(fixedKey());
    EXPECT_EQ(cipher.open(kSealedPassword, QStringLiteral("tavonix.savedPassword")),
              QStringLiteral("密码 p@ss+&=word"));
    EXPECT_THROW(cipher.open(kSealedPassword, QStringLiteral("tavonix.token")), SettingsError);
}

TEST(ValueCipher, SealsFreshlyAndRoundTripsEmptyAndLongValues)
{
    const ValueCipher cipher(fixedKey());
    const QString name = QStringLiteral("tavonix.proxyPassword");
    for (const QString& plain : {QString(), QStringLiteral("x"), QString(5000, QChar(0x4e2d))}) {
        const QString first = cipher.seal(plain, name);
        EXPECT_TRUE(ValueCipher::isSealed(first));
        EXPECT_NE(first, cipher.seal(plain, name)) << "every seal takes a new nonce";
        EXPECT_EQ(cipher.open(first, name), plain);
    }
}

}  // namespace tavonix::app
