// Run twice: SecretService.* under a private D-Bus session with gnome-keyring, KeyFileFallback.*
// with no session bus at all.
#include "await_task.h"
#include "fixed_key_store.h"
#include "key_file_store.h"
#include "master_key_store.h"
#include "settings_store.h"
#include "value_cipher.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using testsupport::awaitTask;

namespace {

const char* const kWarning = "警告: 系统密钥服务不可用";

QByteArray loadKey(const QString& folder, std::string& printed) {
  testing::internal::CaptureStdout();
  const QByteArray key = awaitTask(MasterKeyStore::createForPlatform(folder)->loadOrCreateKey());
  printed = testing::internal::GetCapturedStdout();
  return key;
}

TEST(SecretService, KeyLivesInTheKeyringAndAdoptsAnEarlierKeyFile) {
  QTemporaryDir first;
  const QString keyFile = first.filePath(QStringLiteral("master.key"));
  // A key file left by a session that had no secret store is moved into the keyring.
  const QByteArray earlier = ValueCipher::generateKey();
  QFile file(keyFile);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(earlier.toBase64());
  file.close();

  std::string printed;
  EXPECT_EQ(loadKey(first.path(), printed), earlier);
  EXPECT_EQ(printed.find(kWarning), std::string::npos) << printed;
  EXPECT_FALSE(QFile::exists(keyFile));

  QTemporaryDir second;
  EXPECT_EQ(loadKey(second.path(), printed), earlier);
  EXPECT_FALSE(QFile::exists(second.filePath(QStringLiteral("master.key"))));

  // The settings store on top of it: sealed on disk, plain to its callers.
  const QString path = second.filePath(QStringLiteral("settings.json"));
  {
    auto store = awaitTask(SettingsStore::open(path, MasterKeyStore::createForPlatform(second.path())));
    awaitTask(store->setString(QStringLiteral("token"), QStringLiteral("keyring-token")));
  }
  auto store = awaitTask(SettingsStore::open(path, MasterKeyStore::createForPlatform(second.path())));
  EXPECT_EQ(store->getString(QStringLiteral("token")), QStringLiteral("keyring-token"));
}

TEST(KeyFileFallback, PrivateKeyFileWithOneWarningLine) {
  QTemporaryDir folder;
  std::string printed;
  const QByteArray key = loadKey(folder.path(), printed);
  EXPECT_EQ(key.size(), ValueCipher::keySize);
  EXPECT_NE(printed.find(kWarning), std::string::npos) << printed;
  EXPECT_EQ(printed.find('\n'), printed.size() - 1) << "exactly one line: " << printed;

  const QString keyFile = folder.filePath(QStringLiteral("master.key"));
  ASSERT_TRUE(QFile::exists(keyFile));
  EXPECT_EQ(QFile::permissions(keyFile) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner);

  EXPECT_EQ(loadKey(folder.path(), printed), key);

  QFile::setPermissions(keyFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
  EXPECT_EQ(loadKey(folder.path(), printed), key);
  EXPECT_FALSE(QFile::permissions(keyFile) & QFileDevice::ReadOther) << "a loosened key file is tightened";
}

TEST(KeyFileFallback, SharedStoreLoadsOnceForConcurrentCallers) {
  auto first = SettingsStore::instance();
  auto second = SettingsStore::instance();
  SettingsStore* a = awaitTask(std::move(first));
  SettingsStore* b = awaitTask(std::move(second));
  EXPECT_EQ(a, b);
  EXPECT_EQ(awaitTask(SettingsStore::instance()), a);
  EXPECT_TRUE(QFile::exists(QFileInfo(a->filePath()).absolutePath() + QStringLiteral("/master.key")));
}

}  // namespace
