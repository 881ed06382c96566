/*
 * Implements SecretKeyring on Linux with QtKeychain jobs, asking the session bus directly to tell
 * apart answers QtKeychain merges. read runs a ReadPasswordJob, and a not-found answer goes on to
 * missingOrLocked, which searches the Secret Service to see whether the entry exists only locked.
 * Other job errors go to failureOf, which reports NoKeyring when no keyring service is registered
 * or startable on the bus. Each job is awaited to its finished signal by runToEnd.
 */
#include "settings/secret_service_keyring.h"

#include <QCoroSignal>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMap>
#include <qt6keychain/keychain.h>

#include <memory>

namespace tavonix::app {

namespace {

using Status = SecretKeyring::Status;

const QString kSecretService = QStringLiteral("org.freedesktop.secrets");

// Whether any keyring could answer: a Secret Service or a wallet on the session bus, running or
// started on demand.
bool keyringOnSessionBus()
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    // Activatable names are services the bus would start on demand, so a keyring that is not
    // running yet still counts.
    const QStringList startable = bus.interface()->activatableServiceNames();
    for (const QString& name : {kSecretService, QStringLiteral("org.kde.kwalletd6"),
                                QStringLiteral("org.kde.kwalletd5"), QStringLiteral("org.kde.kwalletd")}) {
        if (bus.interface()->isServiceRegistered(name) || startable.contains(name))
            return true;
    }
    return false;
}

SecretKeyring::Answer failureOf(const QKeychain::Job& job)
{
    // Without a backend or any keyring service on the bus the error is NoKeyring, so the caller
    // falls back to the key file; otherwise it is Failed, with the keyring's message in detail.
    const bool noKeyring = job.error() == QKeychain::NoBackendAvailable || !keyringOnSessionBus();
    return {noKeyring ? Status::NoKeyring : Status::Failed, {}, job.errorString()};
}

template <typename Job>
QCoro::Task<void> runToEnd(Job& job)
{
    // The job is a local of the awaiting coroutine, so it must not delete itself when it finishes.
    job.setAutoDelete(false);
    job.start();
    co_await qCoro(&job, &QKeychain::Job::finished);
}

}  // namespace

SecretServiceKeyring::SecretServiceKeyring(QString service) : service_(std::move(service)) {}

QCoro::Task<SecretKeyring::Answer> SecretServiceKeyring::read(const QString& entry)
{
    QKeychain::ReadPasswordJob job(service_);
    job.setKey(entry);
    co_await runToEnd(job);
    if (job.error() == QKeychain::NoError)
        co_return Answer{Status::Found, job.binaryData(), {}};
    if (job.error() == QKeychain::EntryNotFound)
        co_return co_await missingOrLocked(entry);
    co_return failureOf(job);
}

QCoro::Task<SecretKeyring::Answer> SecretServiceKeyring::add(const QString& entry, const QByteArray& data)
{
    QKeychain::WritePasswordJob job(service_);
    job.setKey(entry);
    job.setBinaryData(data);
    co_await runToEnd(job);
    if (job.error() == QKeychain::NoError)
        co_return Answer{Status::Stored, {}, {}};
    co_return failureOf(job);
}

QCoro::Task<SecretKeyring::Answer> SecretServiceKeyring::missingOrLocked(const QString& entry)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // A wallet's "not found" is its last word; a Secret Service also lists the entries it keeps locked.
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(kSecretService))
        co_return Answer{Status::Missing, {}, {}};

    // Registers the a{ss} type so the attribute map can be marshalled into the SearchItems call.
    qDBusRegisterMetaType<QMap<QString, QString>>();
    QDBusMessage search =
        QDBusMessage::createMethodCall(kSecretService, QStringLiteral("/org/freedesktop/secrets"),
                                       QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    // QtKeychain files an entry under the attributes "server" (the service) and "user" (its name).
    search << QVariant::fromValue(
        QMap<QString, QString>{{QStringLiteral("server"), service_}, {QStringLiteral("user"), entry}});
    QDBusPendingCallWatcher watcher(bus.asyncCall(search));
    co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    // SearchItems answers with two path lists, unlocked items first and locked ones second.
    const QDBusPendingReply<QList<QDBusObjectPath>, QList<QDBusObjectPath>> found = watcher;
    if (found.isError())
        co_return Answer{Status::Failed, {}, found.error().message()};
    if (!found.argumentAt<1>().isEmpty())
        co_return Answer{Status::Locked, {}, {}};
    // An unlocked match that QtKeychain reported as not found comes back as Failed rather than
    // Missing, so the caller does not add a new key beside it.
    if (!found.argumentAt<0>().isEmpty())
        co_return Answer{Status::Failed, {}, QStringLiteral("the keyring lists the entry but did not hand it out")};
    co_return Answer{Status::Missing, {}, {}};
}

}  // namespace tavonix::app
