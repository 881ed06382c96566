#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>

class QNetworkAccessManager;
class QNetworkReply;

namespace tavonix::app {

// An HTTP answer as the service's callers look at it.
struct HttpAnswer {
    int statusCode = 0;
    QByteArray body;
    QByteArray contentType;
};

// HTTP to the service's API host over the module's one QNetworkAccessManager (created on first use on
// the module's event loop). TLS peers are verified with the system's trust store; nothing here relaxes
// that. Requests that get no HTTP answer throw NetworkError; every HTTP status is returned.
class ServiceHttpClient {
public:
    using FormFields = QList<QPair<QString, QString>>;
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    static constexpr std::chrono::milliseconds noTimeout{0};

    // A path on the API host ("openapi/user", "app/service.jsonx").
    static QUrl serviceUrl(const QString& relativePath);

    // Form POST, fields in the given order, UTF-8, "application/x-www-form-urlencoded".
    static QCoro::Task<HttpAnswer> postForm(const QUrl& url, const FormFields& fields,
                                            std::chrono::milliseconds timeout);
    static QCoro::Task<HttpAnswer> get(const QUrl& url, const Headers& headers, std::chrono::milliseconds timeout);

    // Body text by the charset the content type names; ISO-8859-1 when it names none or one we lack.
    static QString decodeByDeclaredCharset(const HttpAnswer& answer);
    static QByteArray encodeForm(const FormFields& fields);

private:
    static QNetworkAccessManager& network();
    static QCoro::Task<HttpAnswer> collect(QNetworkReply* reply, std::chrono::milliseconds timeout);
};

}  // namespace tavonix::app
