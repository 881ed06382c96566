/*
 * Keeps the app's settings in memory and writes them to one JSON file after every change. Each
 * allowed key has a rule with a value type and a secret flag; in the file a key appears under
 * kMemberPrefix, and secret strings are stored sealed by a ValueCipher built from the master key.
 * instance loads one shared store, with later callers waiting on the first load. open reads the
 * file, asks the MasterKeyStore for the key, and load fills values_, sealed_ and foreignMembers_.
 * Every set or remove rewrites the whole file from persistedForm, writing unreadable members back
 * unchanged.
 */
#include "settings/settings_store.h"

#include "settings/settings_error.h"

#include <QFileInfo>
#include <QStandardPaths>

#include <coroutine>
#include <vector>

namespace tavonix::app {

namespace {

const QString kMemberPrefix = QStringLiteral("tavonix.");
const QString kFileName = QStringLiteral("settings.json");

// Rule of one settings key: the type its values must have, and whether a string value is sealed in
// the file.
struct KeyRule {
    SettingsStore::ValueType type;
    bool secret;
};

const QHash<QString, KeyRule>& keyRules()
{
    using T = SettingsStore::ValueType;
    static const QHash<QString, KeyRule> rules{
        {SettingsKeys::token, {T::Text, true}},
        {SettingsKeys::isLoggedIn, {T::Boolean, false}},
        {SettingsKeys::userData, {T::Text, true}},
        {SettingsKeys::vpnUsername, {T::Text, false}},
        {SettingsKeys::vpnPassword, {T::Text, true}},
        {SettingsKeys::savedUsername, {T::Text, false}},
        {SettingsKeys::savedPassword, {T::Text, true}},
        {SettingsKeys::pendingGoogleAuth, {T::Text, false}},
        {SettingsKeys::lastUpdateCheckTime, {T::Integer, false}},
        {SettingsKeys::lastUserDataUpdateTime, {T::Integer, false}},
        {SettingsKeys::startAtLogin, {T::Boolean, false}},
        {SettingsKeys::reconnectAtStart, {T::Boolean, false}},
        {SettingsKeys::preferredServer, {T::Text, false}},
        {SettingsKeys::proxyMode, {T::Text, false}},
        {SettingsKeys::proxyGuard, {T::Boolean, false}},
    };
    return rules;
}

const KeyRule& ruleOf(const QString& key)
{
    const auto found = keyRules().constFind(key);
    if (found == keyRules().constEnd())
        throw SettingsError(QStringLiteral("unknown settings key ") + key);
    return *found;
}

bool isWholeNumber(const QJsonValue& value)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    // JSON numbers arrive as doubles, so a value counts as an integer when it survives a round
    // trip through qint64: 42.0 passes, 42.5 does not.
    return number == static_cast<double>(static_cast<qint64>(number));
}

bool hasType(const QJsonValue& value, SettingsStore::ValueType type)
{
    switch (type) {
        case SettingsStore::ValueType::Text:
            return value.isString();
        case SettingsStore::ValueType::Boolean:
            return value.isBool();
        case SettingsStore::ValueType::Integer:
            return isWholeNumber(value);
    }
    return false;
}

SettingsError wrongType(const QString& key)
{
    return SettingsError(QStringLiteral("settings key %1 holds a value of another type").arg(key));
}

// The one shared store and the callers waiting while its first load runs.
struct SharedStore {
    std::unique_ptr<SettingsStore> store;
    bool loading = false;
    std::vector<std::coroutine_handle<>> waiters;
};

SharedStore& sharedStore()
{
    static SharedStore shared;
    return shared;
}

struct WaitForSharedLoad {
    bool await_ready() const noexcept { return false; }
    // The awaiter always suspends and only queues the caller; wakeSharedLoadWaiters resumes it.
    void await_suspend(std::coroutine_handle<> waiter) { sharedStore().waiters.push_back(waiter); }
    void await_resume() const noexcept {}
};

void wakeSharedLoadWaiters()
{
    // The list is taken out before resuming, because a resumed caller may start a new load after a
    // failed one and then queue the next waiters into the shared vector.
    auto waiters = std::move(sharedStore().waiters);
    sharedStore().waiters.clear();
    for (auto waiter : waiters)
        waiter.resume();
}

}  // namespace

SettingsStore::SettingsStore(SettingsFile file, ValueCipher cipher) : file_(std::move(file)), cipher_(std::move(cipher))
{}

QString SettingsStore::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QLatin1Char('/') + kFileName;
}

QStringList SettingsStore::knownKeys() { return keyRules().keys(); }

SettingsStore* SettingsStore::loadedInstance() { return sharedStore().store.get(); }

QCoro::Task<SettingsStore*> SettingsStore::instance()
{
    SharedStore& shared = sharedStore();
    // Several callers may ask while the first load is still waiting for the secret store: they share it.
    while (shared.loading)
        co_await WaitForSharedLoad{};
    if (shared.store)
        co_return shared.store.get();

    shared.loading = true;
    try {
        const QString path = defaultFilePath();
        auto loaded = co_await open(path, MasterKeyStore::createForPlatform(QFileInfo(path).absolutePath()));
        shared.store = std::move(loaded);
    } catch (...) {
        shared.loading = false;
        wakeSharedLoadWaiters();
        throw;
    }
    shared.loading = false;
    wakeSharedLoadWaiters();
    co_return shared.store.get();
}

QCoro::Task<std::unique_ptr<SettingsStore>> SettingsStore::open(const QString& filePath,
                                                                std::unique_ptr<MasterKeyStore> keys)
{
    SettingsFile file(filePath);
    const QJsonObject contents = file.read();
    // Once any secret is stored sealed, the key store must not make a new key, since a new key
    // could never open those values.
    const auto creation =
        holdsSealedValues(contents) ? MasterKeyStore::KeyCreation::ExistingOnly : MasterKeyStore::KeyCreation::Allowed;
    QByteArray masterKey;
    try {
        masterKey = co_await keys->loadKey(creation);
    } catch (const SettingsError& error) {
        // Which file waits: the one to remove for a fresh start when the old key is gone for good.
        throw SettingsError(QString::fromUtf8(error.what()) + QStringLiteral(" (settings file %1)").arg(filePath));
    }
    // The key is loaded before the store is built; load then opens each sealed value with the
    // cipher made from it.
    std::unique_ptr<SettingsStore> store(new SettingsStore(std::move(file), ValueCipher(masterKey)));
    store->load(contents);
    co_return store;
}

bool SettingsStore::holdsSealedValues(const QJsonObject& contents)
{
    for (auto member = contents.constBegin(); member != contents.constEnd(); ++member) {
        // The lookup cuts the prefix's length from every name, but a match only counts when the
        // member really starts with the prefix.
        const auto rule = keyRules().constFind(member.key().mid(kMemberPrefix.size()));
        if (member.key().startsWith(kMemberPrefix) && rule != keyRules().constEnd() && rule->secret
            && member.value().isString() && ValueCipher::isSealed(member.value().toString()))
            return true;
    }
    return false;
}

void SettingsStore::load(const QJsonObject& contents)
{
    for (auto member = contents.constBegin(); member != contents.constEnd(); ++member) {
        const QString key = member.key().mid(kMemberPrefix.size());
        // Members without the prefix, or with an unknown key, are kept aside verbatim and written
        // back at every persist.
        if (!member.key().startsWith(kMemberPrefix) || !keyRules().contains(key)) {
            foreignMembers_.insert(member.key(), member.value());
            continue;
        }
        loadMember(key, member.value());
    }
}

void SettingsStore::loadMember(const QString& key, const QJsonValue& stored)
{
    // Only a secret key's string that ValueCipher recognises as sealed is opened; anything else is
    // taken as stored.
    const bool sealedText = ruleOf(key).secret && stored.isString() && ValueCipher::isSealed(stored.toString());
    if (!sealedText) {
        // Plain values, including secrets written before protection existed; those get sealed at the
        // next write because they have no sealed form yet.
        values_.insert(key, stored);
        return;
    }
    try {
        values_.insert(key, cipher_.open(stored.toString(), key));
        // The sealed text is kept so persist writes it back as it was instead of sealing the value
        // again.
        sealed_.insert(key, stored.toString());
    } catch (const SettingsError&) {
        // Sealed under another key, or altered: it reads as absent, and the file keeps it as it is until
        // the key gets a new value, so it can still come back with the key it was sealed under.
        foreignMembers_.insert(kMemberPrefix + key, stored);
    }
}

const QJsonValue* SettingsStore::find(const QString& key) const
{
    // Called only for its check: an unknown key throws even on a read.
    ruleOf(key);
    const auto found = values_.constFind(key);
    return found == values_.constEnd() ? nullptr : &*found;
}

std::optional<QString> SettingsStore::getString(const QString& key) const
{
    const QJsonValue* value = find(key);
    if (!value)
        return std::nullopt;
    if (!value->isString())
        throw wrongType(key);
    return value->toString();
}

std::optional<bool> SettingsStore::getBool(const QString& key) const
{
    const QJsonValue* value = find(key);
    if (!value)
        return std::nullopt;
    if (!value->isBool())
        throw wrongType(key);
    return value->toBool();
}

std::optional<qint64> SettingsStore::getInt(const QString& key) const
{
    const QJsonValue* value = find(key);
    if (!value)
        return std::nullopt;
    if (!isWholeNumber(*value))
        throw wrongType(key);
    return value->toInteger();
}

void SettingsStore::store(const QString& key, const QJsonValue& value, ValueType type)
{
    // Both the setter's type and the value must match the key's rule: setInt on a Text key throws
    // before anything changes.
    if (ruleOf(key).type != type || !hasType(value, type))
        throw wrongType(key);
    values_.insert(key, value);
    // Dropping the cached sealed text makes persistedForm seal the new value; dropping the foreign
    // copy replaces an unopenable sealed value for good.
    sealed_.remove(key);
    foreignMembers_.remove(kMemberPrefix + key);
    persist();
}

QCoro::Task<void> SettingsStore::setString(const QString& key, const QString& value)
{
    store(key, value, ValueType::Text);
    co_return;
}

QCoro::Task<void> SettingsStore::setBool(const QString& key, bool value)
{
    store(key, value, ValueType::Boolean);
    co_return;
}

QCoro::Task<void> SettingsStore::setInt(const QString& key, qint64 value)
{
    store(key, QJsonValue(value), ValueType::Integer);
    co_return;
}

QCoro::Task<void> SettingsStore::remove(const QString& key)
{
    // An unknown key throws; removing a known key that has no value still rewrites the file.
    ruleOf(key);
    values_.remove(key);
    sealed_.remove(key);
    foreignMembers_.remove(kMemberPrefix + key);
    persist();
    co_return;
}

QJsonObject SettingsStore::persistedForm()
{
    // Starting from the foreign members keeps every unknown or unopenable member in the file; a
    // known key's value then overwrites its prefixed member.
    QJsonObject contents = foreignMembers_;
    for (auto entry = values_.constBegin(); entry != values_.constEnd(); ++entry) {
        const QString& key = entry.key();
        QJsonValue persisted = entry.value();
        // Secret strings are sealed at most once per value and cached in sealed_, so this method
        // changes the store; a secret key holding a non-string value is written as it is.
        if (ruleOf(key).secret && entry.value().isString()) {
            if (!sealed_.contains(key))
                sealed_.insert(key, cipher_.seal(entry.value().toString(), key));
            persisted = sealed_.value(key);
        }
        contents.insert(kMemberPrefix + key, persisted);
    }
    return contents;
}

void SettingsStore::persist() { file_.write(persistedForm()); }

}  // namespace tavonix::app
