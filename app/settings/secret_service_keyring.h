#pragma once

#include "settings/secret_keyring.h"

namespace tavonix::app {

// The desktop's keyring through QtKeychain (Secret Service, or KWallet on Plasma). QtKeychain gives
// the same error for "no session bus" as for a keyring that fails, and "not found" for an entry in a
// locked collection, so the session bus is asked as well: whether any keyring is there at all, and
// whether an entry QtKeychain did not find exists locked.
class SecretServiceKeyring final : public SecretKeyring {
public:
    explicit SecretServiceKeyring(QString service);

    QCoro::Task<Answer> read(const QString& entry) override;
    QCoro::Task<Answer> add(const QString& entry, const QByteArray& data) override;

private:
    QCoro::Task<Answer> missingOrLocked(const QString& entry);

    const QString service_;
};

}  // namespace tavonix::app
