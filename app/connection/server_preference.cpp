/*
 * Keeps the user's chosen server in the settings store as a compact JSON object with a host and a
 * title, and reads it back. load and save each fetch the store first. Any exception from the store
 * is logged and becomes "automatic" on load or false on save, so callers never see it.
 */
#include "connection/server_preference.h"

#include "common/app_exception.h"
#include "common/app_log.h"
#include "settings/settings_store.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace tavonix::app {

namespace {

std::optional<ServerPreference::Choice> parseChoice(const QString& text)
{
    // Text that is not a JSON object gives an empty object here, so a corrupt stored value reads
    // as no choice rather than as an error.
    const QJsonObject stored = QJsonDocument::fromJson(text.toUtf8()).object();
    const QString host = stored.value(QStringLiteral("host")).toString();
    if (host.isEmpty())
        return std::nullopt;
    // A missing title falls back to the host: {"host":"h1"} loads as host "h1" with title "h1".
    return ServerPreference::Choice{host, stored.value(QStringLiteral("title")).toString(host)};
}

QString choiceText(const ServerPreference::Choice& choice)
{
    const QJsonObject stored{{QStringLiteral("host"), choice.host}, {QStringLiteral("title"), choice.title}};
    return QString::fromUtf8(QJsonDocument(stored).toJson(QJsonDocument::Compact));
}

}  // namespace

QCoro::Task<std::optional<ServerPreference::Choice>> ServerPreference::load()
{
    try {
        SettingsStore* store = co_await SettingsStore::instance();
        const std::optional<QString> text = store->getString(SettingsKeys::preferredServer);
        if (text)
            co_return parseChoice(*text);
    } catch (const std::exception& error) {
        AppLog::print(QStringLiteral("读取所选服务器失败: ") + AppException::textOf(error));
    }
    co_return std::nullopt;
}

QCoro::Task<bool> ServerPreference::save(std::optional<Choice> choice)
{
    try {
        SettingsStore* store = co_await SettingsStore::instance();
        if (choice)
            co_await store->setString(SettingsKeys::preferredServer, choiceText(*choice));
        else
            co_await store->remove(SettingsKeys::preferredServer);
        co_return true;
    } catch (const std::exception& error) {
        AppLog::print(QStringLiteral("保存所选服务器失败: ") + AppException::textOf(error));
    }
    co_return false;
}

}  // namespace tavonix::app
