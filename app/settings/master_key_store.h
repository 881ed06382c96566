#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <memory>

namespace tavonix::app {

// Where the per-user master key of the settings store lives: the operating system's secret store,
// with a private key file when none is reachable.
class MasterKeyStore {
public:
    // Whether a missing key may be replaced by a new one. Only when nothing is sealed yet: a new key
    // would make every sealed value unreadable for good.
    enum class KeyCreation { Allowed, ExistingOnly };

    virtual ~MasterKeyStore() = default;

    // Yields the key. A new one is made and stored only when `creation` allows it and the key's home
    // holds none; an existing key, or a home that cannot be read now, is never replaced. Throws
    // SettingsError when no key can be had now (the caller's next load tries again).
    virtual QCoro::Task<QByteArray> loadKey(KeyCreation creation) = 0;

    // The store of this platform; appDataFolder holds the fallback key file.
    static std::unique_ptr<MasterKeyStore> createForPlatform(const QString& appDataFolder);
};

}  // namespace tavonix::app
