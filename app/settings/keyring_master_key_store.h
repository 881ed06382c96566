#pragma once

#include "settings/key_file_store.h"
#include "settings/master_key_store.h"
#include "settings/secret_keyring.h"

#include <memory>

namespace tavonix::app {

// The master key in the desktop's keyring; in a private key file only when there is no keyring at
// all. A keyring that is locked, refuses or fails is no reason to make a new key: the load fails
// and is tried again later, so the values sealed under the existing key stay readable.
class KeyringMasterKeyStore final : public MasterKeyStore {
public:
    KeyringMasterKeyStore(std::unique_ptr<SecretKeyring> keyring, KeyFileStore keyFile);

    QCoro::Task<QByteArray> loadKey(KeyCreation creation) override;

    static const QString entryName;

private:
    QCoro::Task<QByteArray> adoptKeyFileOrCreate(KeyCreation creation);
    QByteArray keyFromFileWithoutKeyring(KeyCreation creation) const;

    std::unique_ptr<SecretKeyring> keyring_;
    KeyFileStore keyFile_;
};

}  // namespace tavonix::app
