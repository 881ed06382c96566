/*
 * Turns the account record into what the home screen shows, and keeps the stored copy current.
 * loadUserData shows the stored record at once, then starts refreshUserData when no record is
 * stored or the last refresh is at least a whole hour old. refreshUserData fetches the record with
 * the stored token, writes the record, its proxy credentials and the refresh time, and then
 * delivers it. Each of the two keeps its own busy flag, so a second call while one runs returns at
 * once. A QPointer is checked after each suspension, so callbacks and flags are used only while
 * the manager exists, while the store writes go on regardless.
 */
#include "account/user_data_manager.h"

#include "account/api_service.h"
#include "common/app_exception.h"
#include "common/app_log.h"
#include "common/json_text.h"
#include "settings/settings_store.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QPointer>

#include <cmath>

namespace tavonix::app {

namespace {

constexpr qint64 kMillisecondsPerHour = 3600LL * 1000;

bool isPresent(const QJsonValue& value) { return !value.isUndefined() && !value.isNull(); }

QString textOrEmpty(const QJsonValue& value) { return isPresent(value) ? jsonTextForm(value) : QString(); }

// Only whole numbers count as points; a text such as "12" or a fraction gives 0.
qint64 pointsOf(const QJsonValue& value)
{
    // Only a JSON number can pass: 42.0 gives 42, while 12.5, or anything beyond 2^53 (where a
    // double no longer holds every whole number exactly), gives 0.
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    constexpr double kLargestExactInteger = 9007199254740992.0;  // 2^53
    if (std::trunc(number) != number || std::fabs(number) > kLargestExactInteger)
        return 0;
    return static_cast<qint64>(number);
}

QString textOf(const std::exception& error) { return AppException::textOf(error); }

// Both members present and not empty, or nothing: a half pair is never stored.
std::optional<std::pair<QString, QString>> credentialPair(const QJsonObject& source)
{
    // textOrEmpty turns a missing or null member into an empty text, so a member that is absent,
    // null or "" fails the check alike.
    const QString name = textOrEmpty(source.value(QStringLiteral("name")));
    const QString cert = textOrEmpty(source.value(QStringLiteral("app_cert")));
    if (name.isEmpty() || cert.isEmpty())
        return std::nullopt;
    return std::make_pair(name, cert);
}

}  // namespace

UserDataManager::UserDataManager(Callbacks callbacks, QObject* parent)
    : QObject(parent), callbacks_(std::move(callbacks))
{}

UserDataManager::Summary UserDataManager::readSummary(const QJsonObject& record)
{
    // A missing or null uid, name or email becomes an empty text. A bundle member that is absent
    // or not an array leaves bundles empty, but any non-object element throws, so the whole record
    // is refused rather than shown in part.
    Summary summary;
    summary.uid = textOrEmpty(record.value(QStringLiteral("uid")));
    summary.name = textOrEmpty(record.value(QStringLiteral("name")));
    summary.email = textOrEmpty(record.value(QStringLiteral("email")));
    summary.points = pointsOf(record.value(QStringLiteral("point")));
    const QJsonValue bundle = record.value(QStringLiteral("bundle"));
    if (bundle.isArray()) {
        for (const QJsonValue& element : bundle.toArray()) {
            if (!element.isObject())
                throw AppException(QStringLiteral("流量包记录不是对象: ") + jsonTextForm(element));
            summary.bundles.append(element);
        }
    }
    return summary;
}

QJsonObject UserDataManager::parseStoredRecord(const QString& text)
{
    // Bad JSON and JSON whose top level is an array or a scalar both throw AppException, which
    // loadUserData catches and reports as a load failure.
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw AppException(QStringLiteral("用户数据不是有效的JSON: ") + parseError.errorString());
    if (!document.isObject())
        throw AppException(QStringLiteral("用户数据不是JSON对象"));
    return document.object();
}

QCoro::Task<void> UserDataManager::loadUserData()
{
    // A call made while a load is under way returns at once, without waiting for that load.
    if (isLoading_)
        co_return;
    isLoading_ = true;
    // The manager may be destroyed while this coroutine is suspended; every use of members after
    // an await checks this first.
    const QPointer<UserDataManager> self(this);
    try {
        SettingsStore* store = co_await SettingsStore::instance();
        if (!self)
            co_return;
        const std::optional<QString> stored = store->getString(SettingsKeys::userData);
        if (!stored) {
            // refreshUserData takes its own busy flag, so a refresh already under way makes this
            // one return without fetching.
            refreshUserData(false);  // runs on by itself and delivers the record when it arrives
        } else {
            // The stored record is shown before the staleness check, so the screen has data even
            // when the network is slow; a parse or bundle error throws here and skips the refresh.
            deliver(readSummary(parseStoredRecord(*stored)));
            const bool due = co_await shouldRefreshUserData();
            if (!self)
                co_return;
            if (due)
                refreshUserData(false);
        }
    } catch (const std::exception& error) {
        const QString text = QStringLiteral("加载用户数据失败: ") + textOf(error);
        AppLog::print(text);
        // The log line is written even when the manager is gone; only the callback needs the
        // manager.
        if (self)
            message(text);
    }
    // When the manager was destroyed while suspended, its flag no longer exists and is left alone.
    if (self)
        isLoading_ = false;
}

QCoro::Task<void> UserDataManager::refreshUserData(bool showFeedback)
{
    // A refresh already running swallows this call, including any feedback it would have given.
    if (isRefreshing_)
        co_return;
    isRefreshing_ = true;
    const QPointer<UserDataManager> self(this);
    try {
        SettingsStore* store = co_await SettingsStore::instance();
        const std::optional<QString> token = store->getString(SettingsKeys::token);
        if (!token) {
            AppLog::print(QStringLiteral("未找到token，无法刷新用户数据"));
            if (self && showFeedback)
                message(QStringLiteral("无法刷新: 未找到有效凭据"));
        } else if (const std::optional<QJsonObject> record = co_await ApiService::getUserDetails(*token)) {
            // The writes come before the self check, so a closed screen still leaves the store
            // current. readSummary runs after them: a record with a non-object bundle is still
            // stored with its credentials, but the catch reports the error and the refresh time is
            // not recorded.
            co_await store->setString(SettingsKeys::userData,
                                      QString::fromUtf8(QJsonDocument(*record).toJson(QJsonDocument::Compact)));
            co_await storeCredentialsOf(*record);
            const Summary summary = readSummary(*record);
            co_await recordRefreshTime();
            if (self) {
                deliver(summary);
                if (showFeedback)
                    message(QStringLiteral("success:用户信息已更新"));
            }
        } else if (self && showFeedback) {
            message(QStringLiteral("更新用户信息失败"));
        }
    } catch (const std::exception& error) {
        AppLog::print(QStringLiteral("刷新用户数据失败: ") + textOf(error));
        if (self && showFeedback)
            message(QStringLiteral("更新失败: ") + textOf(error));
    }
    if (self)
        isRefreshing_ = false;
}

// The same fetch-and-store steps as refreshUserData, without busy flag, summary or callbacks; any
// thrown error is logged and gives false.
QCoro::Task<bool> UserDataManager::refreshStoredAccount()
{
    try {
        SettingsStore* store = co_await SettingsStore::instance();
        const std::optional<QString> token = store->getString(SettingsKeys::token);
        if (!token)
            co_return false;
        const std::optional<QJsonObject> record = co_await ApiService::getUserDetails(*token);
        if (!record)
            co_return false;
        co_await store->setString(SettingsKeys::userData,
                                  QString::fromUtf8(QJsonDocument(*record).toJson(QJsonDocument::Compact)));
        co_await storeCredentialsOf(*record);
        co_await recordRefreshTime();
        co_return true;
    } catch (const std::exception& error) {
        AppLog::print(QStringLiteral("刷新用户数据失败: ") + textOf(error));
    }
    co_return false;
}

QCoro::Task<void> UserDataManager::storeCredentialsOf(QJsonObject record)
{
    // The top-level name/app_cert pair wins. The pair under user_info is read only when the top
    // level lacks either member, and a record with neither saves nothing.
    if (const auto topLevel = credentialPair(record)) {
        co_await ApiService::saveVpnCredentials(topLevel->first, topLevel->second);
        AppLog::print(QStringLiteral("已更新VPN凭据 (app_cert)"));
        co_return;
    }
    const QJsonValue nested = record.value(QStringLiteral("user_info"));
    if (!nested.isObject())
        co_return;
    if (const auto inner = credentialPair(nested.toObject())) {
        co_await ApiService::saveVpnCredentials(inner->first, inner->second);
        AppLog::print(QStringLiteral("已从嵌套结构中更新VPN凭据 (app_cert)"));
    }
}

QCoro::Task<bool> UserDataManager::shouldRefreshUserData()
{
    SettingsStore* store = co_await SettingsStore::instance();
    // No stored time counts as due, so a first run refreshes.
    const std::optional<qint64> last = store->getInt(SettingsKeys::lastUserDataUpdateTime);
    if (!last)
        co_return true;
    // Whole hours, rounded towards zero: a stored time in the future is never due.
    const qint64 wholeHours = (QDateTime::currentMSecsSinceEpoch() - *last) / kMillisecondsPerHour;
    // For example, 59 minutes since gives 0 whole hours, not due; 61 minutes gives 1, due.
    co_return wholeHours >= 1;
}

QCoro::Task<void> UserDataManager::updateLastRefreshTime() { co_await recordRefreshTime(); }

QCoro::Task<void> UserDataManager::recordRefreshTime()
{
    // Stores wall-clock milliseconds since the epoch, the same scale that shouldRefreshUserData
    // subtracts from.
    SettingsStore* store = co_await SettingsStore::instance();
    const QDateTime now = QDateTime::currentDateTime();
    co_await store->setInt(SettingsKeys::lastUserDataUpdateTime, now.toMSecsSinceEpoch());
    AppLog::print(QStringLiteral("已更新最后用户数据刷新时间: ")
                  + now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
}

void UserDataManager::deliver(const Summary& summary)
{
    // An empty callback is skipped, so a manager built without callbacks still loads and stores.
    if (callbacks_.onUserDataLoaded)
        callbacks_.onUserDataLoaded(summary.uid, summary.name, summary.email, summary.points, summary.bundles);
}

void UserDataManager::message(const QString& text)
{
    if (callbacks_.onMessage)
        callbacks_.onMessage(text);
}

}  // namespace tavonix::app
