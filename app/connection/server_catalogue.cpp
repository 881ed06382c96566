/*
 * Fetches the service's server catalogue over HTTP, decodes it strictly as UTF-8 JSON, and picks
 * the server a connect uses: the stored preference when the catalogue still lists its host, the
 * single entry when there is only one, otherwise the speed test's fastest. Every pick goes through
 * withNormalisedTitle and is written into one function-local static slot that selectedServer
 * reads. fastestAnsweringServer serves failover: it fetches the catalogue again, drops the server
 * in use and returns only a server that answered. Fetching and selecting rethrow errors as
 * AppException; the failover lookup logs them and returns none.
 */
#include "connection/server_catalogue.h"

#include "account/service_http_client.h"
#include "common/app_exception.h"
#include "common/app_log.h"
#include "common/deployment_config.h"
#include "common/json_text.h"
#include "common/timing.h"
#include "connection/server_preference.h"
#include "connection/server_speed_test.h"
#include "connection/vpn_values.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <stdexcept>

namespace tavonix::app {

using namespace vpn_values;

namespace {

QString decodeUnicodeEscapes(const QString& text)
{
    // Compiled once. It matches a literal backslash, a u and exactly four hex digits.
    static const QRegularExpression escape(QStringLiteral(R"(\\u([0-9a-fA-F]{4}))"));
    QString decoded;
    qsizetype copiedUpTo = 0;
    for (const QRegularExpressionMatch& match : escape.globalMatch(text)) {
        decoded += text.mid(copiedUpTo, match.capturedStart() - copiedUpTo);
        // Four matched hex digits always fit an unsigned short, so the conversion cannot fail
        // here.
        decoded += QChar(static_cast<char16_t>(match.captured(1).toUShort(nullptr, 16)));
        copiedUpTo = match.capturedEnd();
    }
    // The tail after the last match; with no match at all, the whole text.
    decoded += text.mid(copiedUpTo);
    return decoded;
}

}  // namespace

// ---- the catalogue ----

QCoro::Task<QJsonObject> ServerCatalogue::getServerList()
{
    logVpn(kTagServer, QStringLiteral("正在获取服务器列表"));
    try {
        // Asks caches on the way to pass the request through, so a list changed on the service is
        // seen at once.
        const ServiceHttpClient::Headers noCache{{"Cache-Control", "no-cache"}, {"Pragma", "no-cache"}};
        const HttpAnswer answer =
            co_await ServiceHttpClient::get(ServiceHttpClient::serviceUrl(QStringLiteral("app/service.jsonx")), noCache,
                                            Timing::current().serverListTimeout);
        // Any status other than 200 fails, other 2xx codes included.
        if (answer.statusCode != 200) {
            const QString message = QStringLiteral("获取服务器列表失败: ") + QString::number(answer.statusCode);
            AppLog::error(kTagServer, message);
            throw AppException(message);
        }
        QJsonObject catalogue = parseCatalogue(answer.body);
        logVpn(kTagServer, QStringLiteral("成功获取服务器列表"));
        co_return catalogue;
    } catch (const std::exception& error) {
        AppLog::error(kTagServer, QStringLiteral("获取服务器列表异常"), errorText(error));
        throw AppException(QStringLiteral("服务异常: ") + errorText(error));
    }
}

QJsonObject ServerCatalogue::parseCatalogue(const QByteArray& body)
{
    // The catalogue is UTF-8 whatever the server declares; a wrong charset header must not garble titles.
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(body);
    if (utf8.hasError())
        throw std::runtime_error("FormatException: the server list is not valid UTF-8");
    QJsonParseError parseError{};
    // QJsonDocument parses bytes, so the checked text is encoded back to UTF-8 here.
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw std::runtime_error(("FormatException: " + parseError.errorString()).toStdString());
    // A top-level array or scalar is rejected, because callers read named keys.
    if (!document.isObject())
        throw std::runtime_error("TypeError: the server list is not a JSON object");
    return document.object();
}

QString ServerCatalogue::ensureCorrectEncoding(const QJsonValue& title)
{
    // A missing or null title becomes the unknown-server title.
    if (title.isUndefined() || title.isNull())
        return kUnknownServerTitle;
    try {
        QString text = jsonTextForm(title);
        // jsonTextForm gives the value as text; escapes still present literally in that text are
        // decoded here.
        if (text.contains(QStringLiteral("\\u")))
            text = decodeUnicodeEscapes(text);
        const QStringList hosts = DeploymentConfig::serverHosts();
        // Pairs configured hosts with built-in titles by index, up to the shorter list. The first
        // host found inside the title wins. Example: a title containing hosts[1] becomes
        // kBuiltInTitles[1].
        for (qsizetype index = 0; index < hosts.size() && index < kBuiltInTitles.size(); ++index) {
            if (text.contains(hosts.at(index)))
                return kBuiltInTitles.at(index);
        }
        return text;
    } catch (const std::exception& error) {
        AppLog::error(kTagEncoding, QStringLiteral("字符串编码处理失败"), errorText(error));
    }
    // Reached only after a caught error; the title falls back to unknown.
    return kUnknownServerTitle;
}

ServerCatalogue::ServerEntry ServerCatalogue::withNormalisedTitle(ServerEntry entry)
{
    const QString titleKey = QStringLiteral("title");
    // An entry without a title keeps having none; no fallback is added.
    if (entry.contains(titleKey))
        entry.insert(titleKey, ensureCorrectEncoding(entry.value(titleKey)));
    return entry;
}

ServerCatalogue::ServerSelection ServerCatalogue::defaultSelection()
{
    const QStringList hosts = DeploymentConfig::serverHosts();
    // An empty host list gives an empty host string rather than failing.
    const QJsonObject server{{QStringLiteral("host"), hosts.isEmpty() ? QString() : hosts.first()},
                             {QStringLiteral("port"), kDefaultServerPort},
                             {QStringLiteral("title"), QStringLiteral("默认服务器")}};
    return selectionOf(server, QStringLiteral("8.8.8.8"), kDefaultDnsPort);
}

ServerCatalogue::ServerSelection ServerCatalogue::selectionOf(const ServerEntry& server, const QString& dns,
                                                              qint64 dnsPort)
{
    return QJsonObject{
        {QStringLiteral("server"), server}, {QStringLiteral("dns"), dns}, {QStringLiteral("dns_port"), dnsPort}};
}

// ---- the server in use ----

std::optional<ServerCatalogue::ServerEntry>& ServerCatalogue::selectedServerSlot()
{
    // Process-wide and empty until the first selection or setSelectedServer.
    static std::optional<ServerEntry> selected;
    return selected;
}

std::optional<ServerCatalogue::ServerEntry> ServerCatalogue::selectedServer() { return selectedServerSlot(); }

void ServerCatalogue::setSelectedServer(const ServerEntry& server) { selectedServerSlot() = server; }

// ---- choosing a server ----

// The server the user picked, when the catalogue still lists it; otherwise the speed test decides.
QCoro::Task<std::optional<ServerCatalogue::ServerEntry>> ServerCatalogue::preferredEntry(QJsonArray servers)
{
    // With no stored choice, the scan is skipped.
    const std::optional<ServerPreference::Choice> choice = co_await ServerPreference::load();
    if (!choice)
        co_return std::nullopt;
    for (const QJsonValue& value : servers) {
        const QJsonObject entry = value.toObject();
        // Matches by host only, port ignored; the first listed entry with that host wins.
        if (entry.value(QStringLiteral("host")).toString() != choice->host)
            continue;
        logVpn(kTagSelection, QStringLiteral("使用用户选择的服务器: ") + choice->title + QStringLiteral(" (")
                                  + choice->host + QStringLiteral(")"));
        co_return withNormalisedTitle(entry);
    }
    logVpn(kTagSelection, QStringLiteral("用户选择的服务器已不在列表中，改为自动选择: ") + choice->host);
    co_return std::nullopt;
}

QCoro::Task<ServerCatalogue::ServerSelection> ServerCatalogue::selectFastestServer()
{
    try {
        const QJsonObject catalogue = co_await getServerList();
        const QJsonArray servers = requireArray(catalogue, QStringLiteral("servers"));
        const QString dns = requireString(catalogue, QStringLiteral("dns"));
        // A catalogue without dns_port uses kDefaultDnsPort.
        const qint64 dnsPort = optionalInteger(catalogue, QStringLiteral("dns_port"), kDefaultDnsPort);
        // An empty list fails before the preference or the speed test is consulted.
        if (servers.isEmpty())
            throw AppException(QStringLiteral("没有可用的服务器"));
        logVpn(kTagSelection,
               QStringLiteral("获取到 ") + QString::number(servers.size()) + QStringLiteral(" 个服务器"));

        // The stored preference wins even over a single-entry list, and no speed test runs.
        if (const std::optional<ServerEntry> chosen = co_await preferredEntry(servers)) {
            selectedServerSlot() = *chosen;
            co_return selectionOf(*chosen, dns, dnsPort);
        }

        // One entry needs no speed test.
        if (servers.size() == 1) {
            const ServerEntry only = withNormalisedTitle(requireObject(servers.first()));
            selectedServerSlot() = only;
            logVpn(kTagSelection,
                   QStringLiteral("只有一个服务器，直接使用: ") + jsonTextForm(only.value(QStringLiteral("host"))));
            co_return selectionOf(only, dns, dnsPort);
        }

        const ServerSpeedTest::SpeedResults results = co_await ServerSpeedTest::testServerSpeed(servers);
        // The slot is written only after a pick succeeds; a failure leaves the previous selection
        // in place.
        const ServerEntry fastest = withNormalisedTitle(ServerSpeedTest::fastestEntry(servers, results));
        selectedServerSlot() = fastest;
        co_return selectionOf(fastest, dns, dnsPort);
    } catch (const std::exception& error) {
        AppLog::error(kTagSelection, QStringLiteral("选择服务器出错"), errorText(error));
        throw AppException(QStringLiteral("服务异常: ") + errorText(error));
    }
}

QCoro::Task<std::optional<ServerCatalogue::ServerEntry>> ServerCatalogue::fastestAnsweringServer(ServerEntry excluded)
{
    // Excludes by host and port together, so the same host on another port stays a candidate.
    const auto isExcluded = [&excluded](const QJsonObject& entry) {
        return entry.value(QStringLiteral("host")).toString() == excluded.value(QStringLiteral("host")).toString()
               && entry.value(QStringLiteral("port")).toInteger() == excluded.value(QStringLiteral("port")).toInteger();
    };
    try {
        const QJsonObject catalogue = co_await getServerList();
        QJsonArray candidates;
        for (const QJsonValue& value : requireArray(catalogue, QStringLiteral("servers")))
            if (!isExcluded(requireObject(value)))
                candidates.append(value);
        // When the only listed server is the excluded one, nothing is tested and the result is
        // none.
        if (candidates.isEmpty())
            co_return std::nullopt;
        const ServerSpeedTest::SpeedResults results = co_await ServerSpeedTest::testServerSpeed(candidates);
        // A score below kUnreachableScore means the server answered. If every score is at or above
        // it, the result is none even though fastestEntry would still pick one.
        const bool anyAnswered = std::any_of(results.begin(), results.end(), [](const QPair<QString, int>& result) {
            return result.second < ServerSpeedTest::kUnreachableScore;
        });
        if (!anyAnswered)
            co_return std::nullopt;
        co_return withNormalisedTitle(ServerSpeedTest::fastestEntry(candidates, results));
    } catch (const std::exception& error) {
        AppLog::error(kTagSelection, QStringLiteral("寻找可用服务器出错"), errorText(error));
    }
    co_return std::nullopt;
}

}  // namespace tavonix::app
