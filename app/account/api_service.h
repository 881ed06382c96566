#pragma once

#include "account/service_http_client.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace tavonix::app {

// The client of the service's API ("openapi/user", one form field "action" per call) and the keeper of
// the credentials other parts need. Class-level only; all state lives in the settings store. Every
// operation catches, logs and turns its failures into a neutral result, except
// checkGoogleLoginStatus, which logs and passes its failure on.
class ApiService {
public:
    struct Credentials {
        std::optional<QString> username;
        std::optional<QString> password;
    };

    static QCoro::Task<std::optional<QString>> getToken();
    static QCoro::Task<bool> login(QString username, QString password, QString token);
    static QCoro::Task<std::optional<QJsonObject>> getUserDetails(QString token);
    static QCoro::Task<std::optional<QString>> getGoogleLoginUrl(QString token,
                                                                 std::optional<QString> platform = std::nullopt);
    static QCoro::Task<std::optional<QString>> checkGoogleLoginStatus(QString token);
    static QCoro::Task<void> logout();
    static QCoro::Task<bool> isLoggedIn();
    static QCoro::Task<bool> hasAvailableBundle();

    static QCoro::Task<void> saveVpnCredentials(QString username, QString password);
    static QCoro::Task<Credentials> getVpnCredentials();
    static QCoro::Task<void> clearVpnCredentials();
    static QCoro::Task<void> saveUserCredentials(QString username, QString password);
    static QCoro::Task<Credentials> getSavedCredentials();
    static QCoro::Task<void> clearSavedCredentials();

    // The "app_stat" post for the statistics reporter: answers the HTTP status code and throws on a
    // failed post (the reporter logs that in its own words).
    static QCoro::Task<int> postStatistics(QString token, QString reportJson);

    // Two lines: the length of the token answer, then its first line with the token masked.
    static void logFullResponse(const QString& body);

private:
    static QCoro::Task<HttpAnswer> postAction(const ServiceHttpClient::FormFields& fields,
                                              std::chrono::milliseconds timeout);
    static QJsonObject parseAnswer(const HttpAnswer& answer);
    static bool isAccepted(const QJsonObject& answer);
    enum class RefusalLog { Api, Error };
    // The answer's JSON when the service answered 200 and accepted the request. A refusal is logged as
    // `refusal` followed by the answer's status; another HTTP status gives nothing without a line.
    static std::optional<QJsonObject> acceptedAnswer(const HttpAnswer& answer, const QString& tag,
                                                     const QString& refusal, RefusalLog log = RefusalLog::Api);
    static QString statusText(const QJsonObject& answer);
    static QString requireText(const QJsonObject& answer);
    static QString maskSecrets(const QString& text);
    static QString pickCredential(const QJsonObject& record, const QString& key);
    static std::optional<std::pair<QString, QString>> credentialsFrom(const QJsonObject& source);
};

}  // namespace tavonix::app
