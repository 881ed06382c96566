#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

namespace tavonix::app {

// The desktop's secret store (keyring) as the settings' master key needs it: one entry read whole
// or added.
class SecretKeyring {
public:
    enum class Status {
        Found,      // read: the entry and its data
        Stored,     // add: the entry now holds the data
        Missing,    // read: the keyring answered and holds no such entry, locked or not
        NoKeyring,  // there is no keyring to ask (no session bus, no secret service)
        Locked,     // the entry exists but stays locked until the user unlocks the keyring
        Failed,     // any other refusal or error of a keyring that is there
    };

    struct Answer {
        Status status = Status::Failed;
        QByteArray data;
        QString detail;  // the keyring's own words for a refusal or an error
    };

    virtual ~SecretKeyring() = default;

    virtual QCoro::Task<Answer> read(const QString& entry) = 0;
    // Adds an entry that read() has just found Missing; never meant to replace one.
    virtual QCoro::Task<Answer> add(const QString& entry, const QByteArray& data) = 0;
};

}  // namespace tavonix::app
