#pragma once

#include "settings/master_key_store.h"
#include "settings/settings_file.h"
#include "settings/value_cipher.h"

#include <QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tavonix::app {

// The keys the store knows; it refuses any other.
namespace SettingsKeys {
inline const QString token = QStringLiteral("token");
inline const QString isLoggedIn = QStringLiteral("isLoggedIn");
inline const QString userData = QStringLiteral("userData");
inline const QString vpnUsername = QStringLiteral("vpnUsername");
inline const QString vpnPassword = QStringLiteral("vpnPassword");
inline const QString savedUsername = QStringLiteral("savedUsername");
inline const QString savedPassword = QStringLiteral("savedPassword");
inline const QString pendingGoogleAuth = QStringLiteral("pendingGoogleAuth");
inline const QString lastUpdateCheckTime = QStringLiteral("last_update_check_time");
inline const QString lastUserDataUpdateTime = QStringLiteral("last_user_data_update_time");
// The program starts when the user signs in to the system; absent reads as off.
inline const QString startAtLogin = QStringLiteral("startAtLogin");
// The connection was up when the program last ended, so the next start connects again.
inline const QString reconnectAtStart = QStringLiteral("reconnectAtStart");
// The server the user picked on the home screen, as JSON {"host", "title"}; absent: the fastest one.
inline const QString preferredServer = QStringLiteral("preferredServer");
// How a connection points the system at the local proxy: "pac" (the service's PAC) or "global"; absent: "pac".
inline const QString proxyMode = QStringLiteral("proxyMode");
// While connected, the system proxy is written back by itself when another program changes it; absent: off.
inline const QString proxyGuard = QStringLiteral("proxyGuard");
}  // namespace SettingsKeys

// The application module's persistent per-user key/value state. Reads answer from memory; writes and
// removals change memory at once and complete once the file is rewritten. The secret keys ("token",
// "vpnPassword", "savedPassword", "userData") are sealed under the per-user master key on disk;
// callers always see plain text.
class SettingsStore {
public:
    enum class ValueType { Text, Boolean, Integer };

    // The shared instance, loaded on the first call from the app data folder; a failed load fails this
    // request and the next one tries again.
    static QCoro::Task<SettingsStore*> instance();
    // The shared instance if it is loaded already, else null: for steps that must never wait on the
    // secret store, such as quitting.
    static SettingsStore* loadedInstance();
    // A store on a given file and key store (the shared instance uses the app data folder). The file is
    // read before the key: a new master key may be made only while nothing sealed is stored, and a key
    // that cannot be had now fails the load without touching the file.
    static QCoro::Task<std::unique_ptr<SettingsStore>> open(const QString& filePath,
                                                            std::unique_ptr<MasterKeyStore> keys);
    static QString defaultFilePath();
    static QStringList knownKeys();

    // Absent keys give no value; a key stored with another type throws SettingsError.
    std::optional<QString> getString(const QString& key) const;
    std::optional<bool> getBool(const QString& key) const;
    std::optional<qint64> getInt(const QString& key) const;

    // Throw SettingsError for keys outside the fixed set, for the wrong type, and when persisting fails
    // (memory already holds the change then).
    QCoro::Task<void> setString(const QString& key, const QString& value);
    QCoro::Task<void> setBool(const QString& key, bool value);
    QCoro::Task<void> setInt(const QString& key, qint64 value);
    QCoro::Task<void> remove(const QString& key);

    const QString& filePath() const { return file_.path(); }

private:
    SettingsStore(SettingsFile file, ValueCipher cipher);

    // Whether any secret key's value in `contents` is sealed, so that only its own key opens it.
    static bool holdsSealedValues(const QJsonObject& contents);
    void load(const QJsonObject& contents);
    void loadMember(const QString& key, const QJsonValue& stored);
    void store(const QString& key, const QJsonValue& value, ValueType type);
    void persist();
    QJsonObject persistedForm();
    const QJsonValue* find(const QString& key) const;

    SettingsFile file_;
    ValueCipher cipher_;
    QHash<QString, QJsonValue> values_;  // plain values by key
    QHash<QString, QString> sealed_;     // sealed form of the current plain value of each secret key
    // Members that are not ours, and sealed values that did not open: written back untouched.
    QJsonObject foreignMembers_;
};

}  // namespace tavonix::app
