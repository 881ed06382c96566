/*
 * Sends the service's HTTP requests through one QNetworkAccessManager and turns each reply into an
 * HttpAnswer. postForm and get build the request, and collect awaits the reply under a limit on
 * the whole request. collect throws NetworkError when no HTTP status came back or the limit ran
 * out; any HTTP status, 404 or 500 included, is returned for the caller to judge.
 * decodeByDeclaredCharset turns the body into text by the charset declared in Content-Type.
 */
#include "account/service_http_client.h"

#include "account/network_error.h"
#include "common/deployment_config.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>

#include <memory>

namespace tavonix::app {

QNetworkAccessManager& ServiceHttpClient::network()
{
    // Owned by the application object so it goes away with the event loop it lives on.
    static QPointer<QNetworkAccessManager> manager;
    // Created on first use; the QPointer notices when the application object deletes the manager.
    if (!manager)
        manager = new QNetworkAccessManager(QCoreApplication::instance());
    return *manager;
}

QUrl ServiceHttpClient::serviceUrl(const QString& relativePath)
{
    // Standard URL resolution: a base ending in "/" keeps its whole path and gets the relative
    // path appended, while without the slash the base's last segment is replaced.
    return DeploymentConfig::apiBase().resolved(QUrl(relativePath));
}

QByteArray ServiceHttpClient::encodeForm(const FormFields& fields)
{
    QByteArray body;
    for (const auto& [name, value] : fields) {
        if (!body.isEmpty())
            body += '&';
        // Full percent-encoding: a "+" or "&" in a password must reach the service unchanged.
        body += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return body;
}

QCoro::Task<HttpAnswer> ServiceHttpClient::postForm(const QUrl& url, const FormFields& fields,
                                                    std::chrono::milliseconds timeout)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    co_return co_await collect(network().post(request, encodeForm(fields)), timeout);
}

QCoro::Task<HttpAnswer> ServiceHttpClient::get(const QUrl& url, const Headers& headers,
                                               std::chrono::milliseconds timeout)
{
    QNetworkRequest request(url);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    co_return co_await collect(network().get(request), timeout);
}

QCoro::Task<HttpAnswer> ServiceHttpClient::collect(QNetworkReply* rawReply, std::chrono::milliseconds timeout)
{
    // deleteLater rather than delete, because the reply may still be inside its own signal
    // emission when this coroutine resumes.
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        rawReply, [](QNetworkReply* finished) { finished->deleteLater(); });
    // A limit on the whole request, not on silence between bytes: a server that trickles its answer a
    // byte at a time must not hold a caller past its limit.
    QTimer limit;
    limit.setSingleShot(true);
    bool timedOut = false;
    if (timeout != noTimeout) {
        // The reply is the connection's context, so the connection ends with the reply. abort()
        // makes the reply emit finished, which resumes the await below.
        QObject::connect(&limit, &QTimer::timeout, reply.get(), [&timedOut, &reply] {
            timedOut = true;
            reply->abort();
        });
        limit.start(timeout);
    }
    // Awaiting the signal, not the reply, needs none of QCoro's compiled libraries.
    if (!reply->isFinished())
        co_await qCoro(reply.get(), &QNetworkReply::finished);
    limit.stop();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status attribute means no HTTP answer came back. The timeout is checked first so that its
    // message names the limit rather than the abort.
    if (!status.isValid() || timedOut) {
        if (timedOut) {
            throw NetworkError(QStringLiteral("Request to %1 timed out after %2 ms")
                                   .arg(reply->url().toString(QUrl::RemoveQuery), QString::number(timeout.count())));
        }
        throw NetworkError(reply->errorString());
    }
    HttpAnswer answer;
    answer.statusCode = status.toInt();
    answer.body = reply->readAll();
    answer.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    co_return answer;
}

QString ServiceHttpClient::decodeByDeclaredCharset(const HttpAnswer& answer)
{
    QByteArray charset;
    // The name is matched in any letter case; when several charset parameters appear, the last one
    // wins.
    for (const QByteArray& parameter : answer.contentType.split(';')) {
        const QByteArray trimmed = parameter.trimmed();
        if (trimmed.toLower().startsWith("charset="))
            charset = trimmed.mid(8).trimmed();
    }
    // Surrounding quotes are stripped, so "utf-8" in quotes becomes utf-8. The size check keeps a
    // lone quote, which both starts and ends the text, from being cut.
    if (charset.startsWith('"') && charset.endsWith('"') && charset.size() >= 2)
        charset = charset.mid(1, charset.size() - 2);
    // With no charset the body is read as ISO-8859-1, and an unknown name falls back to Latin-1,
    // so every byte still decodes to one character.
    QStringDecoder decoder(charset.isEmpty() ? "ISO-8859-1" : charset.constData());
    if (!decoder.isValid())
        decoder = QStringDecoder(QStringDecoder::Latin1);
    return decoder.decode(answer.body);
}

}  // namespace tavonix::app
