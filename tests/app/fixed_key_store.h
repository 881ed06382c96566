#pragma once

// Stands in for the OS secret store: hands out one fixed master key.
#include "app/settings/master_key_store.h"

namespace tavonix::app {

class FixedKeyStore final : public MasterKeyStore {
public:
    explicit FixedKeyStore(QByteArray key) : key_(std::move(key)) {}
    QCoro::Task<QByteArray> loadKey(KeyCreation) override { co_return key_; }

private:
    QByteArray key_;
};

}  // namespace tavonix::app
