#pragma once

#include <QByteArray>
#include <QString>
#include <QCoroTask>

#include <memory>

// Where the per-user master key of the settings store lives: the operating system's secret store,
// with a private key file when none is reachable.
class MasterKeyStore {
public:
  virtual ~MasterKeyStore() = default;

  // Yields the key, creating and storing a new one on first use. Throws SettingsError.
  virtual QCoro::Task<QByteArray> loadOrCreateKey() = 0;

  // The store of this platform; appDataFolder holds the fallback key file.
  static std::unique_ptr<MasterKeyStore> createForPlatform(const QString& appDataFolder);
};
