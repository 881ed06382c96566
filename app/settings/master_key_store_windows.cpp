
// Master key sealed with DPAPI (CryptProtectData) for the signed-in Windows user, in the app data folder.
#include "settings/master_key_store.h"

#include "settings/settings_error.h"
#include "settings/value_cipher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <windows.h>
#include <dpapi.h>

namespace tavonix::app {

namespace {

// Name of the DPAPI-sealed key file inside the app data folder.
const QString kKeyFileName = QStringLiteral("master.key.dpapi");

// Protects (protect true) or unprotects input for the signed-in user; the result is copied into a
// QByteArray and the buffer DPAPI allocated is freed with LocalFree.
QByteArray runDpapi(const QByteArray& input, bool protect)
{
    DATA_BLOB in{static_cast<DWORD>(input.size()), reinterpret_cast<BYTE*>(const_cast<char*>(input.constData()))};
    DATA_BLOB out{};
    // CRYPTPROTECT_UI_FORBIDDEN makes the call fail rather than show a prompt; the description
    // string is given only when protecting.
    const BOOL ok = protect
                        ? CryptProtectData(&in, L"Tavonix", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)
                        : CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
    if (!ok)
        throw SettingsError(QStringLiteral("DPAPI failed with error %1").arg(GetLastError()));
    QByteArray result(reinterpret_cast<const char*>(out.pbData), static_cast<qsizetype>(out.cbData));
    LocalFree(out.pbData);
    return result;
}

SettingsError keyUnreadableNow(const QString& why)
{
    return SettingsError(QStringLiteral("the settings master key cannot be read now (%1); the stored secrets are kept "
                                        "as they are and the next load tries again")
                             .arg(why));
}

// The Windows MasterKeyStore: one file holding the DPAPI-sealed key, read when present and created
// only when absent and creation is Allowed.
class DpapiKeyStore final : public MasterKeyStore {
public:
    explicit DpapiKeyStore(const QString& appDataFolder) : path_(appDataFolder + QLatin1Char('/') + kKeyFileName) {}

    QCoro::Task<QByteArray> loadKey(KeyCreation creation) override
    {
        // Present but not readable now (a scanner holding it, a lock) is no reason for a new key.
        if (QFileInfo::exists(path_))
            co_return readExisting();
        if (creation == KeyCreation::ExistingOnly) {
            throw SettingsError(
                QStringLiteral("the key file %1 is missing, yet values sealed under a key are stored; they "
                               "are kept as they are and no new key is made, so they come back with the key")
                    .arg(path_));
        }
        co_return createNew();
    }

private:
    // An open error or a wrong key size throws as temporarily unreadable, and a failed unprotect
    // throws runDpapi's own SettingsError, so an existing file is never replaced here.
    QByteArray readExisting() const
    {
        QFile file(path_);
        if (!file.open(QIODevice::ReadOnly))
            throw keyUnreadableNow(path_ + QStringLiteral(": ") + file.errorString());
        const QByteArray key = runDpapi(file.readAll(), false);
        if (key.size() != ValueCipher::keySize)
            throw keyUnreadableNow(path_ + QStringLiteral(" holds no key"));
        return key;
    }

    // Written whole beside its place and then given its name, which fails when a key file has appeared
    // there meanwhile: an existing key is never replaced.
    QByteArray createNew() const
    {
        const QByteArray key = ValueCipher::generateKey();
        const QByteArray sealed = runDpapi(key, true);
        QDir().mkpath(QFileInfo(path_).absolutePath());
        // The XXXXXX suffix lets QTemporaryFile pick a unique name beside the key file, so the
        // sealed key is fully written before it takes the real name.
        QTemporaryFile file(path_ + QStringLiteral(".XXXXXX"));
        if (!file.open() || file.write(sealed) != sealed.size() || !file.flush())
            throw SettingsError(QStringLiteral("cannot write key file ") + path_);
        file.close();
        if (!file.rename(path_))
            throw keyUnreadableNow(QStringLiteral("cannot place a new key file at ") + path_);
        // Auto-removal is turned off only after the rename, so a failed write or rename still
        // deletes the temporary file when it goes out of scope.
        file.setAutoRemove(false);
        return key;
    }

    QString path_;
};

}  // namespace

std::unique_ptr<MasterKeyStore> MasterKeyStore::createForPlatform(const QString& appDataFolder)
{
    return std::make_unique<DpapiKeyStore>(appDataFolder);
}

}  // namespace tavonix::app
