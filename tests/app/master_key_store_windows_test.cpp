
// The master key under DPAPI in its key file, as Windows keeps it; a key file that another program
// holds open without sharing (a scanner, a backup tool) is a real lock under Wine as well.
#include "app/settings/master_key_store.h"
#include "app/settings/settings_error.h"
#include "app/settings/settings_store.h"
#include "app/settings/value_cipher.h"
#include "await_task.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <windows.h>

namespace tavonix::app {

using testsupport::awaitTask;
using Creation = MasterKeyStore::KeyCreation;

namespace {

QByteArray loadKey(const QString& folder, Creation creation)
{
    return awaitTask(MasterKeyStore::createForPlatform(folder)->loadKey(creation));
}

QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Held open the way a scanner or a backup tool may hold it for a while: nobody else may read it.
class ExclusiveHold {
public:
    explicit ExclusiveHold(const QString& path)
        : handle_(CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), GENERIC_READ, FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))
    {}
    ~ExclusiveHold()
    {
        if (held())
            CloseHandle(handle_);
    }
    bool held() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

TEST(DpapiKeyStore, NewKeyOnlyWhenAllowedAndAbsentAndNeverOverAnExistingFile)
{
    QTemporaryDir folder;
    const QString keyFile = folder.filePath(QStringLiteral("master.key.dpapi"));

    EXPECT_THROW(loadKey(folder.path(), Creation::ExistingOnly), SettingsError);
    EXPECT_FALSE(QFile::exists(keyFile)) << "no new key while sealed values wait for the old one";

    const QByteArray key = loadKey(folder.path(), Creation::Allowed);
    EXPECT_EQ(key.size(), ValueCipher::keySize);
    const QByteArray sealedKey = bytesOf(keyFile);
    EXPECT_FALSE(sealedKey.contains(key)) << "the file holds the key sealed by DPAPI";
    EXPECT_EQ(loadKey(folder.path(), Creation::ExistingOnly), key);

    for (const Creation creation : {Creation::Allowed, Creation::ExistingOnly}) {
        ExclusiveHold hold(keyFile);
        ASSERT_TRUE(hold.held());
        EXPECT_THROW(loadKey(folder.path(), creation), SettingsError);
    }
    EXPECT_EQ(bytesOf(keyFile), sealedKey) << "a locked key file is never replaced";
    EXPECT_EQ(loadKey(folder.path(), Creation::ExistingOnly), key) << "and opens once the lock is gone";

    QFile damaged(keyFile);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write("not sealed by DPAPI");
    damaged.close();
    EXPECT_THROW(loadKey(folder.path(), Creation::Allowed), SettingsError);
    EXPECT_EQ(bytesOf(keyFile), QByteArray("not sealed by DPAPI"));
}

// The whole store: a start while the key file is locked fails to load and leaves every sealed value
// in place; the next start reads them.
TEST(DpapiKeyStore, LockedKeyFileAtAStartLosesNothing)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("settings.json"));
    const auto openStore = [&] {
        return awaitTask(SettingsStore::open(path, MasterKeyStore::createForPlatform(folder.path())));
    };
    awaitTask(openStore()->setString(QStringLiteral("vpnPassword"), QStringLiteral("proxy-pw")));
    const QByteArray sealed = bytesOf(path);
    {
        ExclusiveHold hold(folder.filePath(QStringLiteral("master.key.dpapi")));
        ASSERT_TRUE(hold.held());
        EXPECT_THROW(openStore(), SettingsError);
    }
    EXPECT_EQ(bytesOf(path), sealed);
    EXPECT_EQ(openStore()->getString(QStringLiteral("vpnPassword")), QStringLiteral("proxy-pw"));
}

}  // namespace

}  // namespace tavonix::app
