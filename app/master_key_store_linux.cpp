// Master key in the Secret Service (through QtKeychain); a 0600 key file when no Secret Service answers.
#include "master_key_store.h"

#include "app_log.h"
#include "key_file_store.h"
#include "settings_error.h"
#include "value_cipher.h"

#include <QCoroSignal>
#include <qt6keychain/keychain.h>

#include <optional>

namespace {

const QString kKeychainService = QStringLiteral("Tavonix");
const QString kKeychainEntry = QStringLiteral("settings-master-key");
const QString kKeyFileName = QStringLiteral("master.key");

// What the secret store said about our entry.
struct KeyringAnswer {
  bool reachable = false;
  std::optional<QByteArray> key;
};

// Errors that mean the secret store itself cannot be used; any other error, such as a missing
// entry, still counts as reachable and lets a new key be written there.
bool isUnreachable(QKeychain::Error error) {
  return error == QKeychain::NoBackendAvailable || error == QKeychain::OtherError ||
         error == QKeychain::AccessDenied || error == QKeychain::NotImplemented;
}

class SecretServiceKeyStore final : public MasterKeyStore {
public:
  explicit SecretServiceKeyStore(const QString& appDataFolder)
      : keyFile_(appDataFolder + QLatin1Char('/') + kKeyFileName) {}

  QCoro::Task<QByteArray> loadOrCreateKey() override {
    const KeyringAnswer answer = co_await readFromKeyring();
    if (answer.key) co_return *answer.key;
    // Reachable but with no usable key (no entry, or one of the wrong size): take the key file's
    // key or a new one, and remove the file only once the store holds the key.
    if (answer.reachable) {
      // A key file left by a session without a secret store still guards the stored values: move it in.
      const QByteArray key = keyFile_.read().value_or(ValueCipher::generateKey());
      if (co_await writeToKeyring(key)) {
        keyFile_.remove();
        co_return key;
      }
    }
    // Reached when the store is unreachable or refused the write; the key file then stays the
    // key's home.
    AppLog::print(QStringLiteral("警告: 系统密钥服务不可用，设置主密钥改存于仅本用户可读的文件 ") + keyFile_.path());
    co_return keyFile_.readOrCreate();
  }

private:
  QCoro::Task<KeyringAnswer> readFromKeyring() {
    auto* job = new QKeychain::ReadPasswordJob(kKeychainService);
    // The job must outlive its finished signal so that its error and data can still be read after
    // the await; it is released with deleteLater instead.
    job->setAutoDelete(false);
    job->setKey(kKeychainEntry);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    KeyringAnswer answer;
    answer.reachable = !isUnreachable(job->error());
    // Only a key of exactly ValueCipher::keySize bytes is taken; anything else is treated as
    // absent.
    if (job->error() == QKeychain::NoError && job->binaryData().size() == ValueCipher::keySize) {
      answer.key = job->binaryData();
    }
    job->deleteLater();
    co_return answer;
  }

  QCoro::Task<bool> writeToKeyring(const QByteArray& key) {
    auto* job = new QKeychain::WritePasswordJob(kKeychainService);
    job->setAutoDelete(false);
    job->setKey(kKeychainEntry);
    job->setBinaryData(key);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    const bool stored = job->error() == QKeychain::NoError;
    job->deleteLater();
    co_return stored;
  }

  KeyFileStore keyFile_;
};

}  // namespace

std::unique_ptr<MasterKeyStore> MasterKeyStore::createForPlatform(const QString& appDataFolder) {
  return std::make_unique<SecretServiceKeyStore>(appDataFolder);
}
