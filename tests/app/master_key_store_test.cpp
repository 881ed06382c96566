
// Run twice: SecretService.* under a private D-Bus session with gnome-keyring, KeyFileFallback.*
// with no session bus at all.
#include "app/settings/key_file_store.h"
#include "app/settings/keyring_master_key_store.h"
#include "app/settings/master_key_store.h"
#include "app/settings/secret_service_keyring.h"
#include "app/settings/settings_error.h"
#include "app/settings/settings_store.h"
#include "app/settings/value_cipher.h"
#include "await_task.h"
#include "fixed_key_store.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QFile>
#include <QTemporaryDir>

namespace tavonix::app {

using testsupport::awaitTask;

namespace {

// The line the platform key store prints to stdout when it falls back to a key file; SecretService
// tests expect it absent, KeyFileFallback tests expect it exactly once.
const char* const kWarning = "警告: 系统密钥服务不可用";

// Loads through a new platform key store with creation allowed and captures everything printed
// during the load into printed, so a test can check the key and the fallback warning together.
QByteArray loadKey(const QString& folder, std::string& printed)
{
    ::testing::internal::CaptureStdout();
    const QByteArray key =
        awaitTask(MasterKeyStore::createForPlatform(folder)->loadKey(MasterKeyStore::KeyCreation::Allowed));
    printed = ::testing::internal::GetCapturedStdout();
    return key;
}

TEST(SecretService, KeyLivesInTheKeyringAndAdoptsAnEarlierKeyFile)
{
    QTemporaryDir first;
    const QString keyFile = first.filePath(QStringLiteral("master.key"));
    // A key file left by a session that had no secret store is moved into the keyring.
    const QByteArray earlier = ValueCipher::generateKey();
    QFile file(keyFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The key is stored as base64 text.
    file.write(earlier.toBase64());
    file.close();

    std::string printed;
    EXPECT_EQ(loadKey(first.path(), printed), earlier);
    // No warning means the keyring answered, not the file fallback.
    EXPECT_EQ(printed.find(kWarning), std::string::npos) << printed;
    // Once its key is in the keyring, the adopted file is removed.
    EXPECT_FALSE(QFile::exists(keyFile));

    QTemporaryDir second;
    // This folder has no key file, so getting the earlier key back proves it came from the keyring
    // entry; no file may be written here either.
    EXPECT_EQ(loadKey(second.path(), printed), earlier);
    EXPECT_FALSE(QFile::exists(second.filePath(QStringLiteral("master.key"))));

    // The settings store on top of it: sealed on disk, plain to its callers.
    const QString path = second.filePath(QStringLiteral("settings.json"));
    {
        // The scope closes the first store before the second opens, so the reopen reads what
        // reached the disk.
        auto store = awaitTask(SettingsStore::open(path, MasterKeyStore::createForPlatform(second.path())));
        awaitTask(store->setString(QStringLiteral("token"), QStringLiteral("keyring-token")));
    }
    auto store = awaitTask(SettingsStore::open(path, MasterKeyStore::createForPlatform(second.path())));
    EXPECT_EQ(store->getString(QStringLiteral("token")), QStringLiteral("keyring-token"));
}

// Makes a blocking call to the Secret Service on the session bus and returns either the reply or
// the error message; callers check type() where failure matters.
QDBusMessage secretServiceCall(const QString& path, const QString& interface, const QString& method,
                               const QVariantList& arguments)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"), path, interface, method);
    call.setArguments(arguments);
    return QDBusConnection::sessionBus().call(call);
}

QString defaultCollection()
{
    const QDBusMessage alias =
        secretServiceCall(QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"),
                          QStringLiteral("ReadAlias"), {QStringLiteral("default")});
    // An error reply has no arguments, which yields an empty path; callers test for that with
    // isEmpty.
    return alias.arguments().value(0).value<QDBusObjectPath>().path();
}

bool collectionLocked(const QString& collection)
{
    const QDBusMessage locked =
        secretServiceCall(collection, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                          {QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Locked")});
    // Properties.Get wraps the value in a variant, so it is unwrapped twice; a failed call reads
    // as false.
    return locked.arguments().value(0).value<QDBusVariant>().variant().toBool();
}

// A secret as the Secret Service carries it: (session, parameters, value, content type).
struct ServiceSecret {
    // The field order matches the Secret Service's (oayays) secret struct, and both streaming
    // operators below must keep it.
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

QDBusArgument& operator<<(QDBusArgument& argument, const ServiceSecret& secret)
{
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ServiceSecret& secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

// Locking needs no prompt; unlocking does, except through gnome-keyring's own call that takes the
// password the test session gave the login keyring.
void unlockWithPassword(const QString& collection)
{
    // The type must be registered before the QVariant holding the password is marshalled into the
    // call.
    qDBusRegisterMetaType<ServiceSecret>();
    // The "plain" algorithm takes an empty string as input and returns the session path as the
    // second reply argument; the secret travels unencrypted, so its parameters stay empty.
    const QDBusMessage session = secretServiceCall(
        QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"),
        QStringLiteral("OpenSession"), {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
    ASSERT_EQ(session.type(), QDBusMessage::ReplyMessage) << session.errorMessage().toStdString();
    // "pw" must be the password the test session gave the login keyring.
    const ServiceSecret password{
        session.arguments().value(1).value<QDBusObjectPath>(), {}, "pw", QStringLiteral("text/plain")};
    const QDBusMessage unlocked =
        secretServiceCall(QStringLiteral("/org/freedesktop/secrets"),
                          QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
                          QStringLiteral("UnlockWithMasterPassword"),
                          {QVariant::fromValue(QDBusObjectPath(collection)), QVariant::fromValue(password)});
    ASSERT_EQ(unlocked.type(), QDBusMessage::ReplyMessage) << unlocked.errorMessage().toStdString();
    ASSERT_FALSE(collectionLocked(collection));
}

// A keyring locked after the user signed in answers "not found": the start must not make a new key
// over the entry, and once the keyring is unlocked every sealed value opens again.
TEST(SecretService, LockedKeyringFailsTheLoadAndKeepsEntryAndValues)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("settings.json"));
    // Each call opens a new store with a new platform key store, as a fresh start of the app
    // would.
    const auto openStore = [&] {
        return awaitTask(SettingsStore::open(path, MasterKeyStore::createForPlatform(folder.path())));
    };
    awaitTask(openStore()->setString(QStringLiteral("token"), QStringLiteral("token-before-lock")));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file's bytes before the lock, compared after the failed open to show nothing was
    // rewritten.
    const QByteArray sealed = file.readAll();
    file.close();

    const QString collection = defaultCollection();
    ASSERT_FALSE(collection.isEmpty());
    // Lock's reply is not checked here; the assertion below checks the resulting state instead.
    secretServiceCall(QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"),
                      QStringLiteral("Lock"),
                      {QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(collection)})});
    ASSERT_TRUE(collectionLocked(collection));

    // The keyring wrapper must report Locked rather than a missing entry, since that difference is
    // what stops a new key being made.
    EXPECT_EQ(awaitTask(SecretServiceKeyring(QStringLiteral("Tavonix")).read(KeyringMasterKeyStore::entryName)).status,
              SecretKeyring::Status::Locked);
    // try/catch is used instead of EXPECT_THROW so the error text can be checked.
    try {
        openStore();
        ADD_FAILURE() << "a locked keyring must fail the load";
    } catch (const SettingsError& error) {
        EXPECT_NE(std::string(error.what()).find("locked"), std::string::npos) << error.what();
    }
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), sealed);
    file.close();
    // The file fallback must not have written a key file either.
    EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("master.key"))));

    unlockWithPassword(collection);
    // After unlocking, the same entry gives the same key, so the value sealed before the lock
    // opens.
    EXPECT_EQ(openStore()->getString(QStringLiteral("token")), QStringLiteral("token-before-lock"));
}

TEST(KeyFileFallback, PrivateKeyFileWithOneWarningLine)
{
    QTemporaryDir folder;
    std::string printed;
    const QByteArray key = loadKey(folder.path(), printed);
    EXPECT_EQ(key.size(), ValueCipher::keySize);
    EXPECT_NE(printed.find(kWarning), std::string::npos) << printed;
    // The only newline is the last character, so the warning is a single line and nothing else is
    // printed.
    EXPECT_EQ(printed.find('\n'), printed.size() - 1) << "exactly one line: " << printed;

    const QString keyFile = folder.filePath(QStringLiteral("master.key"));
    ASSERT_TRUE(QFile::exists(keyFile));
    // The User flags mirror the Owner flags for the current user, so they are masked out; what
    // remains must be exactly owner read and write, with no group or other bits.
    EXPECT_EQ(QFile::permissions(keyFile) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    // A second load must read the same key back from the file instead of making a new one.
    EXPECT_EQ(loadKey(folder.path(), printed), key);

    // Loosened permissions must neither fail the load nor change the key, and the load tightens
    // them again.
    QFile::setPermissions(keyFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    EXPECT_EQ(loadKey(folder.path(), printed), key);
    EXPECT_FALSE(QFile::permissions(keyFile) & QFileDevice::ReadOther) << "a loosened key file is tightened";
}

// Sealed values whose key is in a keyring this session cannot reach (a login without a session bus):
// no key file with a new key, the load fails and the values wait for the session with the keyring.
TEST(KeyFileFallback, SealedValuesWithoutKeyMakeNoNewKeyFile)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("settings.json"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The value is sealed with a freshly generated key that is then thrown away, so no key this
    // session can reach opens it.
    const QByteArray sealedElsewhere = QByteArray(R"({"tavonix.token": ")")
                                       + ValueCipher(ValueCipher::generateKey()).seal("t", "token").toUtf8() + "\"}";
    file.write(sealedElsewhere);
    file.close();

    // With sealed values present the fallback has no key to offer, so the open must fail rather
    // than create one.
    EXPECT_THROW(awaitTask(SettingsStore::open(path, MasterKeyStore::createForPlatform(folder.path()))), SettingsError);
    EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("master.key"))));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), sealedElsewhere);
}

TEST(KeyFileFallback, SharedStoreLoadsOnceForConcurrentCallers)
{
    // Both tasks are created before either is awaited, so two callers ask for the shared store
    // together and must get the same pointer.
    auto first = SettingsStore::instance();
    auto second = SettingsStore::instance();
    SettingsStore* a = awaitTask(std::move(first));
    SettingsStore* b = awaitTask(std::move(second));
    EXPECT_EQ(a, b);
    EXPECT_EQ(awaitTask(SettingsStore::instance()), a);
    // This suite runs without a session bus, so the shared store's folder must now hold the
    // fallback key file.
    EXPECT_TRUE(QFile::exists(QFileInfo(a->filePath()).absolutePath() + QStringLiteral("/master.key")));
}

}  // namespace

}  // namespace tavonix::app
