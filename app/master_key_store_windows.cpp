// Master key sealed with DPAPI (CryptProtectData) for the signed-in Windows user, in the app data folder.
#include "master_key_store.h"

#include "settings_error.h"
#include "value_cipher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <windows.h>
#include <dpapi.h>

namespace {

const QString kKeyFileName = QStringLiteral("master.key.dpapi");

// Seals (protect true) or opens data for the current Windows user without any prompt; the output
// buffer is allocated by the system and freed with LocalFree after it is copied, and any failure
// throws SettingsError carrying GetLastError.
QByteArray runDpapi(const QByteArray& input, bool protect) {
  DATA_BLOB in{static_cast<DWORD>(input.size()), reinterpret_cast<BYTE*>(const_cast<char*>(input.constData()))};
  DATA_BLOB out{};
  const BOOL ok = protect ? CryptProtectData(&in, L"Tavonix", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)
                          : CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
  if (!ok) throw SettingsError(QStringLiteral("DPAPI failed with error %1").arg(GetLastError()));
  QByteArray result(reinterpret_cast<const char*>(out.pbData), static_cast<qsizetype>(out.cbData));
  LocalFree(out.pbData);
  return result;
}

class DpapiKeyStore final : public MasterKeyStore {
public:
  explicit DpapiKeyStore(const QString& appDataFolder) : path_(appDataFolder + QLatin1Char('/') + kKeyFileName) {}

  QCoro::Task<QByteArray> loadOrCreateKey() override {
    QFile existing(path_);
    if (existing.open(QIODevice::ReadOnly)) {
      const QByteArray key = runDpapi(existing.readAll(), false);
      // An existing file is never overwritten: a failed unseal or a key of the wrong size throws
      // instead of a new key being made.
      if (key.size() != ValueCipher::keySize) throw SettingsError(QStringLiteral("key file holds no key: ") + path_);
      co_return key;
    }
    // Reached whenever the file cannot be opened for reading.
    const QByteArray key = ValueCipher::generateKey();
    QDir().mkpath(QFileInfo(path_).absolutePath());
    QSaveFile file(path_);
    const QByteArray sealed = runDpapi(key, true);
    // QSaveFile writes to a temporary file and replaces path_ only on commit, so a failed write
    // leaves no partial key file; the key is returned only after it is stored.
    if (!file.open(QIODevice::WriteOnly) || file.write(sealed) != sealed.size() || !file.commit()) {
      throw SettingsError(QStringLiteral("cannot write key file ") + path_);
    }
    co_return key;
  }

private:
  QString path_;
};

}  // namespace

std::unique_ptr<MasterKeyStore> MasterKeyStore::createForPlatform(const QString& appDataFolder) {
  return std::make_unique<DpapiKeyStore>(appDataFolder);
}
