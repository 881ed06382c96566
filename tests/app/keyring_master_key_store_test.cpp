
// The master key's decisions against every answer a keyring can give, with a scripted keyring in
// place of the desktop's (the real one is in master_key_store_test.cpp): a new key only while nothing
// sealed exists and nothing is there to read, a keyring that is locked or fails never taken for "no
// keyring", and an existing entry or key file never replaced.
#include "app/settings/key_file_store.h"
#include "app/settings/keyring_master_key_store.h"
#include "app/settings/secret_keyring.h"
#include "app/settings/settings_error.h"
#include "app/settings/settings_store.h"
#include "app/settings/value_cipher.h"
#include "await_task.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace tavonix::app {

using testsupport::awaitTask;
using Status = SecretKeyring::Status;
using Creation = MasterKeyStore::KeyCreation;

namespace {

// The test and the scripted keyring share this state through a shared_ptr. The store owns the
// keyring, so this is how the test changes answers and inspects calls after handing it over.
struct KeyringState {
    SecretKeyring::Answer readAnswer;
    Status addStatus = Status::Stored;
    // Holds every byte string passed to add, in call order; whether it is empty shows whether add
    // was ever called.
    std::vector<QByteArray> added;
};

class ScriptedKeyring final : public SecretKeyring {
public:
    explicit ScriptedKeyring(std::shared_ptr<KeyringState> state) : state_(std::move(state)) {}
    // Each read must ask for KeyringMasterKeyStore::entryName, and gets back whatever answer is
    // currently scripted.
    QCoro::Task<Answer> read(const QString& entry) override
    {
        EXPECT_EQ(entry, KeyringMasterKeyStore::entryName);
        co_return state_->readAnswer;
    }
    // Every add is recorded. Only a Stored status turns later reads into Found with the added
    // bytes, which lets the next open find the key. The refusal text comes back even when the add
    // succeeds.
    QCoro::Task<Answer> add(const QString&, const QByteArray& data) override
    {
        state_->added.push_back(data);
        if (state_->addStatus == Status::Stored)
            state_->readAnswer = {Status::Found, data, {}};
        co_return Answer{state_->addStatus, {}, QStringLiteral("scripted refusal")};
    }

private:
    std::shared_ptr<KeyringState> state_;
};

// Two keys of the cipher's size, filled with different bytes, so a returned key shows which source
// it came from.
const QByteArray kKeyringKey(ValueCipher::keySize, 'k');
const QByteArray kFileKey(ValueCipher::keySize, 'f');

enum class Outcome { KeyringKey, FileKey, NewKey, Refused };

// Each case gives the keyring's read answer, whether a key file exists beforehand, the creation
// mode, the result of any add, the expected key, whether add is called, and whether the key file
// exists afterwards.
struct Case {
    const char* name;
    SecretKeyring::Answer read;
    bool keyFileExists;
    Creation creation;
    Status addStatus;
    Outcome outcome;
    bool addsToKeyring;
    bool keyFileAfter;
};

TEST(KeyringMasterKeyStore, EveryKeyringAnswer)
{
    const SecretKeyring::Answer found{Status::Found, kKeyringKey, {}};
    // The entry is found but holds 5 bytes rather than keySize. It must be refused and never
    // overwritten, so no add is expected.
    const SecretKeyring::Answer shortEntry{Status::Found, QByteArray("short"), {}};
    const SecretKeyring::Answer missing{Status::Missing, {}, {}};
    const SecretKeyring::Answer noKeyring{Status::NoKeyring, {}, QStringLiteral("no session bus")};
    const SecretKeyring::Answer locked{Status::Locked, {}, {}};
    const SecretKeyring::Answer denied{Status::Failed, {}, QStringLiteral("Access denied")};
    const Case cases[] = {
        {"entry found", found, true, Creation::Allowed, Status::Stored, Outcome::KeyringKey, false, true},
        {"entry of the wrong size is left alone", shortEntry, false, Creation::Allowed, Status::Stored,
         Outcome::Refused, false, false},
        {"locked keyring", locked, false, Creation::Allowed, Status::Stored, Outcome::Refused, false, false},
        {"locked keyring with a key file", locked, true, Creation::ExistingOnly, Status::Stored, Outcome::Refused,
         false, true},
        {"keyring refuses", denied, false, Creation::Allowed, Status::Stored, Outcome::Refused, false, false},
        {"no entry, values sealed", missing, false, Creation::ExistingOnly, Status::Stored, Outcome::Refused, false,
         false},
        {"no entry, nothing sealed", missing, false, Creation::Allowed, Status::Stored, Outcome::NewKey, true, false},
        {"no entry, keyring does not take a new one", missing, false, Creation::Allowed, Status::Failed,
         Outcome::Refused, true, false},
        {"key file moves into the keyring", missing, true, Creation::ExistingOnly, Status::Stored, Outcome::FileKey,
         true, false},
        {"key file stays when the keyring does not take it", missing, true, Creation::ExistingOnly, Status::Failed,
         Outcome::FileKey, true, true},
        {"no keyring, nothing sealed", noKeyring, false, Creation::Allowed, Status::Stored, Outcome::NewKey, false,
         true},
        {"no keyring, values sealed, no key file", noKeyring, false, Creation::ExistingOnly, Status::Stored,
         Outcome::Refused, false, false},
        {"no keyring, key file", noKeyring, true, Creation::ExistingOnly, Status::Stored, Outcome::FileKey, false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh folder, so a key file left behind by one case cannot affect the
        // next.
        QTemporaryDir folder;
        const QString keyFilePath = folder.filePath(QStringLiteral("master.key"));
        if (c.keyFileExists) {
            QFile file(keyFilePath);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // The key file holds the key in base64. The check at the end expects
            // KeyFileStore::read to give back the raw bytes.
            file.write(kFileKey.toBase64());
        }
        auto state = std::make_shared<KeyringState>();
        state->readAnswer = c.read;
        state->addStatus = c.addStatus;
        KeyringMasterKeyStore store(std::make_unique<ScriptedKeyring>(state), KeyFileStore(keyFilePath));

        ::testing::internal::CaptureStdout();
        // loadKey returns a plain QByteArray, so key stays empty only when a SettingsError is
        // thrown; Refused therefore means the call threw. The store's stdout is captured and
        // thrown away.
        std::optional<QByteArray> key;
        try {
            key = awaitTask(store.loadKey(c.creation));
        } catch (const SettingsError&) {
        }
        ::testing::internal::GetCapturedStdout();

        switch (c.outcome) {
            case Outcome::KeyringKey:
                EXPECT_EQ(key, kKeyringKey);
                break;
            case Outcome::FileKey:
                EXPECT_EQ(key, kFileKey);
                break;
            case Outcome::NewKey:
                ASSERT_TRUE(key.has_value());
                EXPECT_EQ(key->size(), ValueCipher::keySize);
                EXPECT_NE(key, kKeyringKey);
                EXPECT_NE(key, kFileKey);
                break;
            case Outcome::Refused:
                EXPECT_FALSE(key.has_value());
                break;
        }
        EXPECT_EQ(!state->added.empty(), c.addsToKeyring);
        // When an add happened and a key came back, the first bytes added must be that key. For
        // example, in "key file moves into the keyring" it is kFileKey, and for a new key it is
        // the fresh one.
        if (!state->added.empty() && key) {
            EXPECT_EQ(state->added.front(), *key);
        }
        // For example, a file key stored successfully in the keyring removes the file, while a
        // Failed add leaves it in place.
        EXPECT_EQ(QFile::exists(keyFilePath), c.keyFileAfter);
        if (c.keyFileExists && c.keyFileAfter) {
            EXPECT_EQ(KeyFileStore(keyFilePath).read(), kFileKey) << "never rewritten";
        }
    }
}

// Gives an empty array when the file cannot be opened, so a missing file and an empty file compare
// as equal.
QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What the user lived through: the keyring locked (or answering without the entry) at a start after
// signing in. The start fails to load, the file keeps every sealed value, and once the keyring opens
// again they all come back.
TEST(KeyringMasterKeyStore, LockedKeyringAtAStartLosesNothing)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("settings.json"));
    const QString keyFile = folder.filePath(QStringLiteral("master.key"));
    auto state = std::make_shared<KeyringState>();
    // No entry and no settings file yet, so the first open makes a new key. The ASSERT below
    // checks that it was added to the keyring exactly once.
    state->readAnswer = {Status::Missing, {}, {}};
    const auto openStore = [&] {
        return awaitTask(
            SettingsStore::open(path, std::make_unique<KeyringMasterKeyStore>(std::make_unique<ScriptedKeyring>(state),
                                                                              KeyFileStore(keyFile))));
    };
    {
        // The store is destroyed at the end of this block, before any reopening.
        auto store = openStore();
        awaitTask(store->setString(SettingsKeys::token, QStringLiteral("token-1")));
        awaitTask(store->setString(SettingsKeys::savedPassword, QStringLiteral("pw-1")));
        awaitTask(store->setString(SettingsKeys::savedUsername, QStringLiteral("alice")));
    }
    ASSERT_EQ(state->added.size(), 1u);
    // After the successful add, the scripted read answers Found with that key; this answer stands
    // for an unlocked keyring.
    const SecretKeyring::Answer unlocked = state->readAnswer;
    const QByteArray sealedFile = bytesOf(path);

    // For each kind of unavailable keyring, opening must throw an error that names the settings
    // path. The sealed file must stay byte for byte the same, no second key may be added, and no
    // key file may be written as a fallback.
    for (const SecretKeyring::Answer& unavailable :
         {SecretKeyring::Answer{Status::Locked, {}, {}}, SecretKeyring::Answer{Status::Missing, {}, {}},
          SecretKeyring::Answer{Status::Failed, {}, QStringLiteral("Access denied")},
          SecretKeyring::Answer{Status::NoKeyring, {}, QStringLiteral("no session bus")}}) {
        state->readAnswer = unavailable;
        ::testing::internal::CaptureStdout();
        try {
            openStore();
            // Reached only if the open returned instead of throwing.
            ADD_FAILURE() << "loaded without its key, keyring answer " << static_cast<int>(unavailable.status);
        } catch (const SettingsError& error) {
            EXPECT_NE(QString::fromUtf8(error.what()).indexOf(path), -1)
                << "names the file that waits: " << error.what();
        }
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(bytesOf(path), sealedFile);
        EXPECT_EQ(state->added.size(), 1u) << "no second key";
        EXPECT_FALSE(QFile::exists(keyFile));
    }

    // With the stored key readable again, the values sealed before the failed starts are read
    // back.
    state->readAnswer = unlocked;
    auto store = openStore();
    EXPECT_EQ(store->getString(SettingsKeys::token), QStringLiteral("token-1"));
    EXPECT_EQ(store->getString(SettingsKeys::savedPassword), QStringLiteral("pw-1"));
}

}  // namespace

}  // namespace tavonix::app
