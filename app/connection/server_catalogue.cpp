#include "connection/vpn_service.h"

#include "account/api_service.h"
#include "account/service_http_client.h"
#include "common/app_exception.h"
#include "common/app_log.h"
#include "common/deployment_config.h"
#include "common/json_text.h"
#include "common/timing.h"
#include "connection/proxy_mode_setting.h"
#include "connection/server_preference.h"
#include "connection/vpn_host_lookup.h"
#include "connection/vpn_values.h"
#include "contract/channel_contract.h"
#include "engine/encodable_value.h"
#include "engine/method_channel.h"
#include "engine/method_channel_async.h"
#include "engine/platform_exception.h"
#include <QCoroSignal>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QPointer>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace tavonix::app {

using namespace vpn_values;

// ---- catalogue ----

QCoro::Task<QJsonObject> VpnService::getServerList()
{
    logVpn(kTagServer, QStringLiteral("正在获取服务器列表"));
    try {
        const ServiceHttpClient::Headers noCache{{"Cache-Control", "no-cache"}, {"Pragma", "no-cache"}};
        const HttpAnswer answer =
            co_await ServiceHttpClient::get(ServiceHttpClient::serviceUrl(QStringLiteral("app/service.jsonx")), noCache,
                                            Timing::current().serverListTimeout);
        if (answer.statusCode != 200) {
            const QString message = QStringLiteral("获取服务器列表失败: ") + QString::number(answer.statusCode);
            ApiService::logError(kTagServer, message);
            throw AppException(message);
        }
        QJsonObject catalogue = parseCatalogue(answer.body);
        logVpn(kTagServer, QStringLiteral("成功获取服务器列表"));
        co_return catalogue;
    } catch (const std::exception& error) {
        ApiService::logError(kTagServer, QStringLiteral("获取服务器列表异常"), errorText(error));
        throw AppException(QStringLiteral("服务异常: ") + errorText(error));
    }
}

QJsonObject VpnService::parseCatalogue(const QByteArray& body)
{
    // The catalogue is UTF-8 whatever the server declares; a wrong charset header must not garble titles.
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(body);
    if (utf8.hasError())
        throw std::runtime_error("FormatException: the server list is not valid UTF-8");
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw std::runtime_error(("FormatException: " + parseError.errorString()).toStdString());
    if (!document.isObject())
        throw std::runtime_error("TypeError: the server list is not a JSON object");
    return document.object();
}

QString VpnService::ensureCorrectEncoding(const QJsonValue& title)
{
    if (title.isUndefined() || title.isNull())
        return kUnknownServerTitle;
    try {
        QString text = jsonTextForm(title);
        if (text.contains(QStringLiteral("\\u")))
            text = decodeUnicodeEscapes(text);
        const QStringList hosts = DeploymentConfig::serverHosts();
        for (qsizetype index = 0; index < hosts.size() && index < kBuiltInTitles.size(); ++index) {
            if (text.contains(hosts.at(index)))
                return kBuiltInTitles.at(index);
        }
        return text;
    } catch (const std::exception& error) {
        ApiService::logError(kTagEncoding, QStringLiteral("字符串编码处理失败"), errorText(error));
    }
    return kUnknownServerTitle;
}

VpnService::ServerSelection VpnService::defaultSelection()
{
    const QStringList hosts = DeploymentConfig::serverHosts();
    const QJsonObject server{{QStringLiteral("host"), hosts.isEmpty() ? QString() : hosts.first()},
                             {QStringLiteral("port"), kDefaultServerPort},
                             {QStringLiteral("title"), QStringLiteral("默认服务器")}};
    return selectionOf(server, QStringLiteral("8.8.8.8"), kDefaultDnsPort);
}

VpnService::ServerSelection VpnService::selectionOf(const ServerEntry& server, const QString& dns, qint64 dnsPort)
{
    return QJsonObject{
        {QStringLiteral("server"), server}, {QStringLiteral("dns"), dns}, {QStringLiteral("dns_port"), dnsPort}};
}

}  // namespace tavonix::app
