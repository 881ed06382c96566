/*
 * Finds the settings master key in a SecretKeyring, with a KeyFileStore as the fallback. loadKey
 * asks the keyring once and returns a key it finds. A missing entry takes over an existing key
 * file or a new key, and no keyring at all means the key file. A locked or failing keyring throws
 * without touching anything, and the KeyCreation argument decides whether a key may be made where
 * none is found.
 */
#include "settings/keyring_master_key_store.h"

#include "common/app_log.h"
#include "settings/settings_error.h"
#include "settings/value_cipher.h"

namespace tavonix::app {

namespace {

SettingsError keyUnreadableNow(const QString& why)
{
    return SettingsError(QStringLiteral("the settings master key cannot be read now (%1); the stored secrets are kept "
                                        "as they are and the next load tries again")
                             .arg(why));
}

// `situation` says where the key was looked for.
SettingsError noKeyForSealedValues(const QString& situation)
{
    return SettingsError(situation
                         + QStringLiteral(", yet values sealed under a key are stored; they are kept as they "
                                          "are and no new key is made, so they come back with the key"));
}

}  // namespace

const QString KeyringMasterKeyStore::entryName = QStringLiteral("settings-master-key");

KeyringMasterKeyStore::KeyringMasterKeyStore(std::unique_ptr<SecretKeyring> keyring, KeyFileStore keyFile)
    : keyring_(std::move(keyring)), keyFile_(std::move(keyFile))
{}

QCoro::Task<QByteArray> KeyringMasterKeyStore::loadKey(KeyCreation creation)
{
    const SecretKeyring::Answer answer = co_await keyring_->read(entryName);
    switch (answer.status) {
        case SecretKeyring::Status::Found:
            // An entry of the wrong size is neither used nor replaced, so the load fails and a
            // later one retries.
            if (answer.data.size() != ValueCipher::keySize)
                throw keyUnreadableNow(
                    QStringLiteral("the keyring entry holds no key of the right size and is left as it is"));
            co_return answer.data;
        case SecretKeyring::Status::Missing:
            co_return co_await adoptKeyFileOrCreate(creation);
        case SecretKeyring::Status::NoKeyring:
            co_return keyFromFileWithoutKeyring(creation);
        case SecretKeyring::Status::Locked:
            throw keyUnreadableNow(QStringLiteral("the keyring is locked"));
        // Stored is an answer to add, not to read; it falls through with Failed to the generic
        // error.
        case SecretKeyring::Status::Stored:
        case SecretKeyring::Status::Failed:
            break;
    }
    throw keyUnreadableNow(QStringLiteral("the keyring failed: ") + answer.detail);
}

QCoro::Task<QByteArray> KeyringMasterKeyStore::adoptKeyFileOrCreate(KeyCreation creation)
{
    // A key file left by a session without a keyring still guards the stored values: it moves in.
    const std::optional<QByteArray> fromFile = keyFile_.read();
    if (!fromFile && creation == KeyCreation::ExistingOnly)
        throw noKeyForSealedValues(QStringLiteral("the keyring holds no settings master key"));
    const QByteArray key = fromFile.value_or(ValueCipher::generateKey());

    const SecretKeyring::Answer added = co_await keyring_->add(entryName, key);
    if (added.status == SecretKeyring::Status::Stored) {
        // The file is deleted only after the keyring answers Stored, so a refused add leaves the
        // file and its key in place.
        keyFile_.remove();
        co_return key;
    }
    // The file keeps its key until a later start moves it in.
    if (fromFile)
        co_return key;
    // A newly made key that the keyring refused is kept nowhere, so it is dropped before anything
    // is sealed under it.
    throw keyUnreadableNow(QStringLiteral("the keyring did not take a new key: ") + added.detail);
}

QByteArray KeyringMasterKeyStore::keyFromFileWithoutKeyring(KeyCreation creation) const
{
    // An existing file is read even under ExistingOnly; readOrCreate then finds it and makes no
    // key.
    if (!keyFile_.exists() && creation == KeyCreation::ExistingOnly)
        throw noKeyForSealedValues(QStringLiteral("no keyring answers and no key file holds the settings master key"));
    AppLog::print(QStringLiteral("警告: 系统密钥服务不可用，设置主密钥改存于仅本用户可读的文件 ") + keyFile_.path());
    return keyFile_.readOrCreate();
}

}  // namespace tavonix::app
