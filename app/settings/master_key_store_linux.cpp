
// Master key in the Secret Service (through QtKeychain); a 0600 key file when no keyring is there.
#include "settings/master_key_store.h"

#include "settings/key_file_store.h"
#include "settings/keyring_master_key_store.h"
#include "settings/secret_service_keyring.h"

namespace tavonix::app {

std::unique_ptr<MasterKeyStore> MasterKeyStore::createForPlatform(const QString& appDataFolder)
{
    return std::make_unique<KeyringMasterKeyStore>(std::make_unique<SecretServiceKeyring>(QStringLiteral("Tavonix")),
                                                   KeyFileStore(appDataFolder + QStringLiteral("/master.key")));
}

}  // namespace tavonix::app
