/*
 * Tests SettingsStore on a temporary file, using fixed or recording master key stores. Typed
 * values must survive a reopen, and wrong types or unknown keys must throw SettingsError. Secret
 * keys must be sealed on disk while the others stay readable, and values that do not open under
 * the current key must read as absent yet stay untouched. A new key may be asked for only while
 * nothing is sealed. The last test starts this binary again through runChildMode, which rewrites
 * the store until it is killed, and checks that the file left behind always loads whole.
 */
#include "app/settings/settings_error.h"
#include "app/settings/settings_store.h"
#include "app/settings/value_cipher.h"
#include "await_task.h"
#include "fixed_key_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <vector>

namespace tavonix::app {

using testsupport::awaitTask;

namespace {

// Two distinct keys: a value sealed under one must not open under the other.
const QByteArray kKeyA(32, 'a');
const QByteArray kKeyB(32, 'b');

// Each call builds a new store over the same path, as a new start of the app would.
std::unique_ptr<SettingsStore> openStore(const QString& path, const QByteArray& key = kKeyA)
{
    return awaitTask(SettingsStore::open(path, std::make_unique<FixedKeyStore>(key)));
}

// Uses EXPECT rather than ASSERT because gtest's ASSERT cannot be used in a function that returns
// a value; an unreadable file yields empty bytes plus a failure.
QByteArray fileText(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

void writeFile(const QString& path, const QByteArray& contents)
{
    // Creates the missing "app" subfolder first, since the store's path lies inside it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(contents);
}

class SettingsStoreTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    // The nested folder does not exist until the store or writeFile creates it.
    QString path() const { return folder.filePath(QStringLiteral("app/settings.json")); }
};

TEST_F(SettingsStoreTest, ValuesSurviveReopenWithTheirTypes)
{
    {
        auto store = openStore(path());
        awaitTask(store->setString(QStringLiteral("token"), QStringLiteral("tok-123")));
        awaitTask(store->setBool(QStringLiteral("isLoggedIn"), true));
        // This value needs more than 32 bits, so it checks that ints keep 64 bits through the
        // file.
        awaitTask(store->setInt(QStringLiteral("last_update_check_time"), 1717171717171LL));
        awaitTask(store->setString(QStringLiteral("savedUsername"), QStringLiteral("用户")));
        awaitTask(store->setString(QStringLiteral("pendingGoogleAuth"), QStringLiteral("true")));
        // After remove, the reopened store must report the key as absent.
        awaitTask(store->remove(QStringLiteral("pendingGoogleAuth")));
    }
    auto store = openStore(path());
    EXPECT_EQ(store->getString(QStringLiteral("token")), QStringLiteral("tok-123"));
    EXPECT_EQ(store->getBool(QStringLiteral("isLoggedIn")), true);
    EXPECT_EQ(store->getInt(QStringLiteral("last_update_check_time")), 1717171717171LL);
    EXPECT_EQ(store->getString(QStringLiteral("savedUsername")), QStringLiteral("用户"));
    EXPECT_FALSE(store->getString(QStringLiteral("pendingGoogleAuth")).has_value());
    EXPECT_FALSE(store->getString(QStringLiteral("vpnUsername")).has_value());
#ifndef Q_OS_WIN  // Windows keeps the file private through the profile folder's access list
    // Neither group nor others may read the file.
    EXPECT_EQ(QFile::permissions(path()) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
#endif
}

TEST_F(SettingsStoreTest, WrongTypesAndForeignKeysAreRefused)
{
    auto store = openStore(path());
    awaitTask(store->setString(QStringLiteral("token"), QStringLiteral("t")));
    EXPECT_THROW(store->getBool(QStringLiteral("token")), SettingsError);
    EXPECT_THROW(store->getInt(QStringLiteral("token")), SettingsError);
    EXPECT_THROW(awaitTask(store->setBool(QStringLiteral("token"), true)), SettingsError);
    // "theme" is not a known key, so both writing and reading it throw.
    EXPECT_THROW(awaitTask(store->setString(QStringLiteral("theme"), QStringLiteral("dark"))), SettingsError);
    EXPECT_THROW(store->getString(QStringLiteral("theme")), SettingsError);

    // A file edited by hand with the wrong type: the read fails, the others still work.
    writeFile(path(), R"({"tavonix.isLoggedIn": "yes", "tavonix.vpnUsername": "u", "other": 1})");
    auto reopened = openStore(path());
    EXPECT_THROW(reopened->getBool(QStringLiteral("isLoggedIn")), SettingsError);
    EXPECT_EQ(reopened->getString(QStringLiteral("vpnUsername")), QStringLiteral("u"));
}

TEST_F(SettingsStoreTest, SecretsNeverReachTheFileInTheClear)
{
    const QString userData = QStringLiteral(R"({"name":"alice","app_cert":"cert-Zq81","bundle":[]})");
    {
        auto store = openStore(path());
        awaitTask(store->setString(QStringLiteral("token"), QStringLiteral("token-Kx77")));
        awaitTask(store->setString(QStringLiteral("vpnPassword"), QStringLiteral("proxy-pw-31")));
        awaitTask(store->setString(QStringLiteral("savedPassword"), QStringLiteral("login-pw-55")));
        awaitTask(store->setString(QStringLiteral("userData"), userData));
        awaitTask(store->setString(QStringLiteral("vpnUsername"), QStringLiteral("alice")));
    }
    const QByteArray text = fileText(path());
    // "cert-Zq81" sits inside the userData JSON, so this checks that the whole userData value is
    // sealed.
    for (const char* secret : {"token-Kx77", "proxy-pw-31", "login-pw-55", "cert-Zq81"}) {
        EXPECT_FALSE(text.contains(secret)) << secret << " found in " << text.constData();
    }
    EXPECT_TRUE(text.contains("alice"));  // the non-secret user name stays readable

    EXPECT_EQ(openStore(path())->getString(QStringLiteral("userData")), userData);
    // Under another master key (secret store reset) the sealed values cannot open: they read as absent.
    auto foreign = openStore(path(), kKeyB);
    EXPECT_FALSE(foreign->getString(QStringLiteral("token")).has_value());
    EXPECT_EQ(foreign->getString(QStringLiteral("vpnUsername")), QStringLiteral("alice"));
}

TEST_F(SettingsStoreTest, SealedValueMovedToAnotherKeyDoesNotOpen)
{
    {
        auto store = openStore(path());
        awaitTask(store->setString(QStringLiteral("savedPassword"), QStringLiteral("pw")));
    }
    QJsonObject contents = QJsonDocument::fromJson(fileText(path())).object();
    // Copies a sealed value under another key's name; it must not open there, so a seal is bound
    // to its own key name.
    contents.insert(QStringLiteral("tavonix.vpnPassword"), contents.value(QStringLiteral("tavonix.savedPassword")));
    writeFile(path(), QJsonDocument(contents).toJson());
    auto store = openStore(path());
    EXPECT_EQ(store->getString(QStringLiteral("savedPassword")), QStringLiteral("pw"));
    EXPECT_FALSE(store->getString(QStringLiteral("vpnPassword")).has_value());
}

TEST_F(SettingsStoreTest, ValuesWrittenBeforeProtectionAreReadAndSealedAtTheNextWrite)
{
    // Plain values as written before sealing existed.
    writeFile(path(), R"({"tavonix.token": "legacy-token-9", "tavonix.savedPassword": "legacy-pw-4",
                        "tavonix.savedUsername": "bob", "tavonix.isLoggedIn": true})");
    auto store = openStore(path());
    EXPECT_EQ(store->getString(QStringLiteral("token")), QStringLiteral("legacy-token-9"));
    EXPECT_EQ(store->getString(QStringLiteral("savedPassword")), QStringLiteral("legacy-pw-4"));

    awaitTask(store->setString(QStringLiteral("savedPassword"), QStringLiteral("new-pw-8")));
    const QByteArray text = fileText(path());
    EXPECT_FALSE(text.contains("new-pw-8"));
    // The rewrite seals every secret in the file, including the token that was not set again.
    EXPECT_FALSE(text.contains("legacy-token-9"));  // sealed along with the rewrite
    EXPECT_TRUE(ValueCipher::isSealed(
        QJsonDocument::fromJson(text).object().value(QStringLiteral("tavonix.savedPassword")).toString()));

    auto reopened = openStore(path());
    EXPECT_EQ(reopened->getString(QStringLiteral("token")), QStringLiteral("legacy-token-9"));
    EXPECT_EQ(reopened->getString(QStringLiteral("savedPassword")), QStringLiteral("new-pw-8"));
    // Non-secret values keep their plain types through the rewrite.
    EXPECT_EQ(reopened->getBool(QStringLiteral("isLoggedIn")), true);
}

// A value sealed under another master key reads as absent but stays in the file as it was, through
// writes of other keys, so the right key still opens it; only a new value of its own key replaces it.
TEST_F(SettingsStoreTest, ValuesThatDoNotOpenStayInTheFileUntouched)
{
    {
        auto store = openStore(path());
        awaitTask(store->setString(QStringLiteral("token"), QStringLiteral("token-A")));
        awaitTask(store->setString(QStringLiteral("userData"), QStringLiteral("{\"name\":\"a\"}")));
    }
    // Reads the token's sealed text straight from the file, not through the store.
    const auto sealedToken = [this] {
        return QJsonDocument::fromJson(fileText(path())).object().value(QStringLiteral("tavonix.token")).toString();
    };
    const QString tokenSealedUnderA = sealedToken();

    auto underB = openStore(path(), kKeyB);
    EXPECT_FALSE(underB->getString(QStringLiteral("token")).has_value());
    awaitTask(underB->setString(QStringLiteral("vpnUsername"), QStringLiteral("bob")));
    awaitTask(underB->remove(QStringLiteral("userData")));
    // A write and a removal under B rewrite the file without altering the token that B cannot
    // open.
    EXPECT_EQ(sealedToken(), tokenSealedUnderA);

    auto underA = openStore(path());
    EXPECT_EQ(underA->getString(QStringLiteral("token")), QStringLiteral("token-A"));
    EXPECT_EQ(underA->getString(QStringLiteral("vpnUsername")), QStringLiteral("bob"));
    EXPECT_FALSE(underA->getString(QStringLiteral("userData")).has_value()) << "removed under B";

    // A new value for the key itself is the only thing that replaces the value sealed under A.
    awaitTask(underB->setString(QStringLiteral("token"), QStringLiteral("token-B")));
    EXPECT_EQ(openStore(path(), kKeyB)->getString(QStringLiteral("token")), QStringLiteral("token-B"));
}

// Records what the store asked of its key store, or fails like a secret store that cannot answer now.
class RecordingKeyStore final : public MasterKeyStore {
public:
    // asked_ refers to the test's vector, which must outlive the store; each loadKey call appends
    // the mode it was given.
    RecordingKeyStore(std::vector<KeyCreation>& asked, bool fails) : asked_(asked), fails_(fails) {}
    QCoro::Task<QByteArray> loadKey(KeyCreation creation) override
    {
        asked_.push_back(creation);
        // Throws before any key is returned, the way a locked keyring fails.
        if (fails_)
            throw SettingsError(QStringLiteral("the keyring is locked"));
        co_return kKeyA;
    }

private:
    std::vector<KeyCreation>& asked_;
    bool fails_;
};

TEST_F(SettingsStoreTest, NewMasterKeyOnlyWhileNothingIsSealedAndAFailedKeyTouchesNothing)
{
    using Creation = MasterKeyStore::KeyCreation;
    std::vector<Creation> asked;
    const auto openRecording = [&](bool fails) {
        return awaitTask(SettingsStore::open(path(), std::make_unique<RecordingKeyStore>(asked, fails)));
    };
    // Each store is dropped at once; only the requested creation mode matters here.
    openRecording(false);  // no file yet
    writeFile(path(), R"({"tavonix.token": "legacy-plain", "tavonix.isLoggedIn": true})");
    // Only plain legacy values are present, so nothing is sealed yet and a new key is still
    // allowed.
    openRecording(false);
    {
        auto store = openStore(path());
        awaitTask(store->setString(QStringLiteral("savedPassword"), QStringLiteral("pw")));
    }
    // A sealed value now exists, so only the existing key may be asked for.
    openRecording(false);
    EXPECT_EQ(asked, (std::vector<Creation>{Creation::Allowed, Creation::Allowed, Creation::ExistingOnly}));

    const QByteArray before = fileText(path());
    EXPECT_THROW(openRecording(true), SettingsError);
    // A failed key load must leave the file byte for byte as it was.
    EXPECT_EQ(fileText(path()), before);
}

TEST_F(SettingsStoreTest, MalformedFileFailsTheLoad)
{
    // Truncated JSON, cut off after a key.
    writeFile(path(), "{\"tavonix.token\": ");
    EXPECT_THROW(openStore(path()), SettingsError);
}

// The child rewrites the store as fast as it can; killing it at random moments must never leave a
// file that fails to load or holds a half-written value.
TEST_F(SettingsStoreTest, KilledWriterLeavesACompleteFile)
{
    for (int round = 0; round < 6; ++round) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child-churn"), path()});
        ASSERT_TRUE(child.waitForStarted(10000));
        ASSERT_TRUE(child.waitForReadyRead(20000)) << "child did not start writing";
        // Kills at a random moment between 5 and 59 milliseconds, since the upper bound is
        // exclusive.
        QThread::msleep(QRandomGenerator::global()->bounded(5, 60));
        child.kill();  // no chance to clean up, as with a power cut
        ASSERT_TRUE(child.waitForFinished(10000));

        auto store = openStore(path());
        const std::optional<QString> value = store->getString(QStringLiteral("userData"));
        ASSERT_TRUE(value.has_value());
        // value_or(-1) makes a missing counter fail the check below.
        const qint64 counter = store->getInt(QStringLiteral("last_update_check_time")).value_or(-1);
        // The end marker shows that the 200000-character value was not cut short.
        EXPECT_TRUE(value->endsWith(QStringLiteral("#end")));
        EXPECT_GE(counter, 0);
    }
}

}  // namespace

// Returns 2 unless started as "--child-churn <path>"; otherwise it loops forever and ends only
// when killed.
int runChildMode(int argc, char** argv)
{
    if (argc < 3 || std::string(argv[1]) != "--child-churn")
        return 2;
    auto store = openStore(QString::fromLocal8Bit(argv[2]));
    // The padding makes each write large, which widens the window in which a kill lands mid-write.
    const QString padding(200000, QLatin1Char('x'));
    for (qint64 counter = 0;; ++counter) {
        awaitTask(
            store->setString(QStringLiteral("userData"), QString::number(counter) + padding + QStringLiteral("#end")));
        awaitTask(store->setInt(QStringLiteral("last_update_check_time"), counter));
        // Prints once, after the first userData and counter writes have both finished; that output
        // is what the parent's waitForReadyRead waits for.
        if (counter == 0) {
            std::puts("writing");
            std::fflush(stdout);
        }
    }
}

}  // namespace tavonix::app
