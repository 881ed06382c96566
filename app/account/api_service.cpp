/*
 * Talks to the service's user endpoint with one form post per action and keeps session and
 * credential values in the settings store. Each action builds its form, posts it through
 * postAction, logs the HTTP status, and hands the answer to acceptedAnswer, which parses it and
 * passes it on only for HTTP 200 with a numeric status of 1; the action then takes what it needs
 * from "data". The token, login flag, user record and two credential pairs reach other code only
 * through the store: logout and isLoggedIn read the token getToken wrote, and hasAvailableBundle
 * reads the record login stored. Failures inside an action are caught, logged and turned into an
 * empty or false result, except in checkGoogleLoginStatus and postStatistics.
 */
#include "account/api_service.h"

#include "common/app_exception.h"
#include "common/app_log.h"
#include "common/json_text.h"
#include "common/timing.h"
#include "settings/settings_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>

namespace tavonix::app {

namespace {

// Relative path that serviceUrl resolves against the deployment's API base; every action posts
// here.
const QString kEndpoint = QStringLiteral("openapi/user");

// Turns the brace list of name/value pairs written at each call site into the client's form type.
ServiceHttpClient::FormFields fields(std::initializer_list<QPair<QString, QString>> list) { return list; }

QString errorText(const std::exception& error) { return AppException::textOf(error); }

// A missing member and a JSON null both count as absent; false, 0 and an empty text all count as
// present.
bool isPresent(const QJsonValue& value) { return !value.isNull() && !value.isUndefined(); }

}  // namespace

// ---- logging ----

void ApiService::logFullResponse(const QString& body)
{
    // %1 is the character count of the decoded text, not the raw byte count of the body.
    AppLog::print(QStringLiteral("===== 获取Token响应: %1 bytes =====").arg(body.size()));
    // Only the first line is shown, and "..." marks the cut when more follows; a body with no line
    // break is shown whole.
    const qsizetype lineEnd = body.indexOf(QLatin1Char('\n'));
    const QString firstLine = lineEnd < 0 ? body : body.left(lineEnd) + QStringLiteral("...");
    // Masking runs after the cut, so a token whose closing quote fell past the line end is still
    // hidden by the quoted pattern.
    AppLog::print(maskSecrets(firstLine));
}

// Example: `{"status":1,"data":"abc"}` becomes `{"status":1,"data":"***"}`, and `"token":42`
// becomes `"token":***`. An escaped quote inside the value does not end the match.
QString ApiService::maskSecrets(const QString& text)
{
    // The token answer carries the token as "data"; a "token" member is masked too in case a service
    // version echoes it. Covers quoted values (also cut off at the line end) and bare scalars.
    static const QRegularExpression quoted(QStringLiteral(R"re(("(?:data|token)"\s*:\s*")(?:[^"\\]|\\.)*)re"));
    // The lookahead skips values starting with a quote, brace, bracket or space, so objects and
    // arrays stay as they are and a value the quoted pass already masked is not touched again;
    // numbers, true, false and null are replaced.
    static const QRegularExpression bare(QStringLiteral(R"re(("(?:data|token)"\s*:\s*)(?!["{\[\s])[^,}\]\s]+)re"));
    QString masked = text;
    // \1 puts back the member name, colon and opening quote. With no closing quote on the line,
    // the match runs to the end, so a cut-off value and the "..." after it both become ***.
    masked.replace(quoted, QStringLiteral("\\1***"));
    masked.replace(bare, QStringLiteral("\\1***"));
    return masked;
}

// ---- common frame of the action calls ----

QCoro::Task<HttpAnswer> ApiService::postAction(const ServiceHttpClient::FormFields& formFields,
                                               std::chrono::milliseconds timeout)
{
    // The timeout is chosen per action. A request that gets no HTTP answer makes postForm throw
    // NetworkError, which the action's own catch logs.
    co_return co_await ServiceHttpClient::postForm(ServiceHttpClient::serviceUrl(kEndpoint), formFields, timeout);
}

// Decodes by the charset declared in Content-Type and re-encodes to UTF-8 for the parser. It
// throws std::runtime_error on malformed JSON and on a top-level array or scalar; the actions'
// catch blocks log these as failures.
QJsonObject ApiService::parseAnswer(const HttpAnswer& answer)
{
    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(ServiceHttpClient::decodeByDeclaredCharset(answer).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        throw std::runtime_error(QStringLiteral("FormatException: %1 (at offset %2)")
                                     .arg(error.errorString())
                                     .arg(error.offset)
                                     .toStdString());
    }
    if (!document.isObject())
        throw std::runtime_error("FormatException: the answer is not a JSON object");
    return document.object();
}

bool ApiService::isAccepted(const QJsonObject& answer)
{
    // Only the number 1 (1.0 alike) means accepted; the text "1" is a refusal.
    const QJsonValue status = answer.value(QStringLiteral("status"));
    // Examples: {"status":1.0} is accepted; {"status":true} and an answer with no status member
    // are refused.
    return status.isDouble() && status.toDouble() == 1.0;
}

// A 200 whose body is not a JSON object throws from parseAnswer rather than returning nullopt, so
// it reaches the caller's catch. `log` chooses the error channel only for login's refusal; the
// other actions use the api channel.
std::optional<QJsonObject> ApiService::acceptedAnswer(const HttpAnswer& answer, const QString& tag,
                                                      const QString& refusal, RefusalLog log)
{
    if (answer.statusCode != 200)
        return std::nullopt;
    QJsonObject json = parseAnswer(answer);
    if (isAccepted(json))
        return json;
    if (log == RefusalLog::Error)
        AppLog::error(tag, refusal + statusText(json));
    else
        AppLog::api(tag, refusal + statusText(json));
    return std::nullopt;
}

QString ApiService::statusText(const QJsonObject& answer)
{
    const QJsonValue status = answer.value(QStringLiteral("status"));
    // A missing or null status is logged as the word null; any other value goes through
    // jsonTextForm.
    return isPresent(status) ? jsonTextForm(status) : QStringLiteral("null");
}

// Used where "data" carries a single text: the token, the sign-in address and the sign-in status.
// A number or object there throws, and the caller's catch turns that into a failure.
QString ApiService::requireText(const QJsonObject& answer)
{
    const QJsonValue data = answer.value(QStringLiteral("data"));
    if (!data.isString())
        throw std::runtime_error("TypeError: \"data\" is not a text");
    return data.toString();
}

// ---- actions ----

QCoro::Task<std::optional<QString>> ApiService::getToken()
{
    const QString tag = QStringLiteral("Token");
    try {
        AppLog::api(tag, QStringLiteral("正在获取Token"));
        const ServiceHttpClient::FormFields form = fields({{"action", "token"}});
        // Uses the general API timeout of the current Timing.
        const HttpAnswer answer = co_await postAction(form, Timing::current().apiRequestTimeout);
        AppLog::api(tag, QStringLiteral("响应状态码: %1").arg(answer.statusCode));
        // The body is logged before acceptance is judged, so a refused or non-200 answer also
        // appears in the log, masked.
        logFullResponse(ServiceHttpClient::decodeByDeclaredCharset(answer));
        const std::optional<QJsonObject> json = acceptedAnswer(answer, tag, QStringLiteral("API返回错误状态: "));
        if (!json)
            co_return std::nullopt;
        const QString token = requireText(*json);
        // The token is stored before it is returned; logout and isLoggedIn later read it back
        // under SettingsKeys::token.
        SettingsStore* store = co_await SettingsStore::instance();
        co_await store->setString(SettingsKeys::token, token);
        AppLog::api(tag, QStringLiteral("成功获取Token"));
        co_return token;
    } catch (const std::exception& error) {
        // Network errors, malformed JSON and a non-text "data" all end here and give nullopt.
        AppLog::error(tag, QStringLiteral("获取Token失败"), errorText(error));
    }
    co_return std::nullopt;
}

// Looks up `key` at the record's top level and falls back to "user_info" only when the top level
// gives an empty text, deciding each key on its own. For
// {"name":"a","user_info":{"app_cert":"b"}}, name comes from the top level and app_cert from
// user_info. The result is empty when neither place has a usable value.
QString ApiService::pickCredential(const QJsonObject& record, const QString& key)
{
    QString value;
    if (isPresent(record.value(key)))
        value = jsonTextForm(record.value(key));
    const QJsonValue info = record.value(QStringLiteral("user_info"));
    if (value.isEmpty() && info.isObject() && isPresent(info.toObject().value(key))) {
        value = jsonTextForm(info.toObject().value(key));
    }
    return value;
}

// Unlike pickCredential, both members must come from this one object, and both must be present
// with non-empty text. So {"name":"a"} alone gives nullopt.
std::optional<std::pair<QString, QString>> ApiService::credentialsFrom(const QJsonObject& source)
{
    const QJsonValue name = source.value(QStringLiteral("name"));
    const QJsonValue cert = source.value(QStringLiteral("app_cert"));
    if (!isPresent(name) || !isPresent(cert))
        return std::nullopt;
    const QString username = jsonTextForm(name);
    const QString password = jsonTextForm(cert);
    if (username.isEmpty() || password.isEmpty())
        return std::nullopt;
    return std::make_pair(username, password);
}

QCoro::Task<bool> ApiService::login(QString username, QString password, QString token)
{
    const QString tag = QStringLiteral("登录");
    try {
        AppLog::api(tag, QStringLiteral("尝试登录用户: ") + username);
        const ServiceHttpClient::FormFields form = fields({{"action", "app_login"},
                                                           {"username", username},
                                                           {"password", password},
                                                           {"platform", "app_android"},
                                                           {"token", token}});
        // noTimeout leaves collect's timer unstarted, so this post waits until the reply finishes.
        const HttpAnswer answer = co_await postAction(form, ServiceHttpClient::noTimeout);
        AppLog::api(tag, QStringLiteral("登录响应状态码: %1").arg(answer.statusCode));
        // Refusals go to the error log here; any status other than 200 returns false without a
        // line.
        if (!acceptedAnswer(answer, tag, QStringLiteral("登录失败: 状态码 "), RefusalLog::Error))
            co_return false;
        AppLog::api(tag, QStringLiteral("登录成功"));
        // The login counts only once the account record arrives. Without it the call answers
        // false, and neither the login flag nor the user data is written.
        const std::optional<QJsonObject> record = co_await getUserDetails(token);
        if (!record) {
            AppLog::error(tag, QStringLiteral("获取用户详情失败"));
            co_return false;
        }

        // getUserDetails may already have saved a pair taken from a single source. These lookups
        // can combine a top-level value with one from user_info and, when both are found, save
        // over that pair.
        const QString vpnUsername = pickCredential(*record, QStringLiteral("name"));
        const QString vpnPassword = pickCredential(*record, QStringLiteral("app_cert"));
        if (!vpnUsername.isEmpty() && !vpnPassword.isEmpty()) {
            co_await saveVpnCredentials(vpnUsername, vpnPassword);
            AppLog::api(tag, QStringLiteral("VPN凭据已保存"));
        } else {
            const auto found = [](const QString& value) {
                return value.isEmpty() ? QStringLiteral("false") : QStringLiteral("true");
            };
            // Logs only whether each value was found, never the values themselves.
            AppLog::error(tag, QStringLiteral("未能找到有效的VPN凭据 (name: %1, app_cert: %2)")
                                   .arg(found(vpnUsername), found(vpnPassword)));
        }

        SettingsStore* store = co_await SettingsStore::instance();
        // The flag and the compact JSON of the record are what isLoggedIn and hasAvailableBundle
        // read back.
        co_await store->setBool(SettingsKeys::isLoggedIn, true);
        co_await store->setString(SettingsKeys::userData,
                                  QString::fromUtf8(QJsonDocument(*record).toJson(QJsonDocument::Compact)));
        AppLog::api(tag, QStringLiteral("用户数据已保存"));
        co_return true;
    } catch (const std::exception& error) {
        AppLog::error(tag, QStringLiteral("登录失败"), errorText(error));
    }
    co_return false;
}

QCoro::Task<std::optional<QJsonObject>> ApiService::getUserDetails(QString token)
{
    const QString tag = QStringLiteral("用户详情");
    try {
        AppLog::api(tag, QStringLiteral("正在获取用户详情"));
        const ServiceHttpClient::FormFields form = fields({{"action", "get_detail"}, {"token", token}});
        // Has its own limit, userDetailTimeout, separate from the general API timeout.
        const HttpAnswer answer = co_await postAction(form, Timing::current().userDetailTimeout);
        AppLog::api(tag, QStringLiteral("获取用户详情响应状态码: %1").arg(answer.statusCode));
        const std::optional<QJsonObject> json =
            acceptedAnswer(answer, tag, QStringLiteral("获取用户详情失败，状态码: "));
        if (!json)
            co_return std::nullopt;
        const QJsonValue data = json->value(QStringLiteral("data"));
        // A status-1 answer whose "data" is not an object becomes a failure through the catch
        // below.
        if (!data.isObject())
            throw std::runtime_error("TypeError: \"data\" is not an object");
        const QJsonObject record = data.toObject();
        AppLog::api(tag, QStringLiteral("用户数据获取成功"));

        // All or nothing per source: a half pair from the top level never mixes with "user_info".
        std::optional<std::pair<QString, QString>> credentials = credentialsFrom(record);
        const QJsonValue info = record.value(QStringLiteral("user_info"));
        if (!credentials && info.isObject())
            credentials = credentialsFrom(info.toObject());
        if (credentials)
            co_await saveVpnCredentials(credentials->first, credentials->second);
        // The record is returned whether or not credentials were found.
        co_return record;
    } catch (const std::exception& error) {
        AppLog::error(tag, QStringLiteral("获取用户详情失败"), errorText(error));
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> ApiService::getGoogleLoginUrl(QString token, std::optional<QString> platform)
{
    const QString tag = QStringLiteral("GoogleAuth");
    try {
        AppLog::api(tag, QStringLiteral("正在获取Google登录URL"));
        // Without a platform argument, the form sends "ios".
        const ServiceHttpClient::FormFields form = fields({{"action", "oauth_google_login"},
                                                           {"type", "login"},
                                                           {"token", token},
                                                           {"platform", platform.value_or(QStringLiteral("ios"))}});
        const HttpAnswer answer = co_await postAction(form, Timing::current().apiRequestTimeout);
        AppLog::api(tag, QStringLiteral("响应状态码: %1").arg(answer.statusCode));
        const std::optional<QJsonObject> json = acceptedAnswer(answer, tag, QStringLiteral("API返回错误状态: "));
        if (!json)
            co_return std::nullopt;
        const QString address = requireText(*json);
        AppLog::api(tag, QStringLiteral("成功获取Google登录URL"));
        // A service may carry the session token in the address; it must not reach the log.
        QString shown = address;
        // Skipped for an empty token, so that an empty search text is never handed to replace.
        if (!token.isEmpty())
            shown.replace(token, QStringLiteral("***"));
        AppLog::api(tag, QStringLiteral("Google登录URL: ") + shown);
        // The unmasked address is returned for the caller to open.
        co_return address;
    } catch (const std::exception& error) {
        AppLog::error(tag, QStringLiteral("获取Google登录URL失败"), errorText(error));
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> ApiService::checkGoogleLoginStatus(QString token)
{
    const QString tag = QStringLiteral("GoogleAuth");
    try {
        AppLog::api(tag, QStringLiteral("正在检查Google登录状态"));
        const ServiceHttpClient::FormFields form = fields({{"action", "oauth_google_status"}, {"token", token}});
        const HttpAnswer answer = co_await postAction(form, Timing::current().apiRequestTimeout);
        AppLog::api(tag, QStringLiteral("响应状态码: %1").arg(answer.statusCode));
        const std::optional<QJsonObject> json = acceptedAnswer(answer, tag, QStringLiteral("API返回错误状态: "));
        if (!json)
            co_return std::nullopt;
        // The status is the text in "data"; DeepLinkHandler compares it with its finished values.
        const QString status = requireText(*json);
        AppLog::api(tag, QStringLiteral("成功获取Google登录状态: ") + status);
        co_return status;
    } catch (const std::exception& error) {
        AppLog::error(tag, QStringLiteral("检查Google登录状态失败"), errorText(error));
        // Rethrows after logging, so callers see network and format failures as exceptions rather
        // than an empty status.
        throw;
    }
}

QCoro::Task<void> ApiService::logout()
{
    const QString tag = QStringLiteral("登出");
    try {
        SettingsStore* store = co_await SettingsStore::instance();
        // With no stored token, the logout post is skipped and only local state is cleared.
        const std::optional<QString> token = store->getString(SettingsKeys::token);
        if (token) {
            // This inner catch keeps a failed logout post from stopping the login flag from being
            // cleared below.
            try {
                const ServiceHttpClient::FormFields form = fields({{"action", "logout"}, {"token", *token}});
                // The answer's status is only logged; a refused logout still logs the user out
                // locally.
                const HttpAnswer answer = co_await postAction(form, ServiceHttpClient::noTimeout);
                AppLog::api(tag, QStringLiteral("登出响应状态码: %1").arg(answer.statusCode));
            } catch (const std::exception& error) {
                AppLog::error(tag, QStringLiteral("发送登出请求失败"), errorText(error));
            }
        }
        co_await store->setBool(SettingsKeys::isLoggedIn, false);
        AppLog::api(tag, QStringLiteral("用户已登出"));
    } catch (const std::exception& error) {
        AppLog::error(tag, QStringLiteral("登出失败"), errorText(error));
    }
    // The credentials go even when the flag could not be written: each clear catches its own failure.
    co_await clearSavedCredentials();
    co_await clearVpnCredentials();
}

QCoro::Task<bool> ApiService::isLoggedIn()
{
    try {
        SettingsStore* store = co_await SettingsStore::instance();
        const bool flag = store->getBool(SettingsKeys::isLoggedIn).value_or(false);
        const std::optional<QString> token = store->getString(SettingsKeys::token);
        // Both the flag and a token must be present before the service is asked.
        if (!flag || !token)
            co_return false;
        // Asks the service on every call, so a network failure or refusal answers false even when
        // the flag is set. A successful check may also re-save the VPN pair through
        // getUserDetails.
        co_return (co_await getUserDetails(*token)).has_value();
    } catch (const std::exception& error) {
        AppLog::error(QStringLiteral("登录状态"), QStringLiteral("检查登录状态失败"), errorText(error));
    }
    co_return false;
}

QCoro::Task<bool> ApiService::hasAvailableBundle()
{
    try {
        SettingsStore* store = co_await SettingsStore::instance();
        // Reads the record that login or a completed Google sign-in stored; if nothing is stored,
        // the answer is false without a log line.
        const std::optional<QString> userData = store->getString(SettingsKeys::userData);
        if (!userData)
            co_return false;
        QJsonParseError parseError{};
        const QJsonDocument document = QJsonDocument::fromJson(userData->toUtf8(), &parseError);
        if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
            throw std::runtime_error("FormatException: stored user data is not a JSON object");
        }
        const QJsonValue bundle = document.object().value(QStringLiteral("bundle"));
        // An absent or null "bundle" gives false, and a non-list throws and is logged. Otherwise
        // only a non-empty list answers true, so [] gives false.
        if (!isPresent(bundle))
            co_return false;
        if (!bundle.isArray())
            throw std::runtime_error("TypeError: \"bundle\" is not a list");
        co_return !bundle.toArray().isEmpty();
    } catch (const std::exception& error) {
        AppLog::error(QStringLiteral("流量包"), QStringLiteral("检查流量包失败"), errorText(error));
    }
    co_return false;
}

QCoro::Task<int> ApiService::postStatistics(QString token, QString reportJson)
{
    const ServiceHttpClient::FormFields form = fields({{"action", "app_stat"}, {"token", token}, {"data", reportJson}});
    const HttpAnswer answer = co_await postAction(form, Timing::current().apiRequestTimeout);
    // Any HTTP status is returned as it is; only a request with no HTTP answer throws.
    co_return answer.statusCode;
}

// ---- credentials ----

namespace {

// The two stored credential pairs: the proxy's (from the account record) and the saved sign-in.
struct CredentialKeys {
    const QString& username;
    const QString& password;
};
const CredentialKeys kVpnKeys{SettingsKeys::vpnUsername, SettingsKeys::vpnPassword};
const CredentialKeys kSavedKeys{SettingsKeys::savedUsername, SettingsKeys::savedPassword};

// Writes the username, then the password. A failure is logged with `failure` and not passed on, so
// callers cannot tell that a save failed.
QCoro::Task<void> storeCredentials(CredentialKeys keys, QString username, QString password, QString failure)
{
    try {
        SettingsStore* store = co_await SettingsStore::instance();
        co_await store->setString(keys.username, username);
        co_await store->setString(keys.password, password);
    } catch (const std::exception& error) {
        AppLog::error(QStringLiteral("凭据"), failure, errorText(error));
    }
}

// Each half is optional on its own: a stored username without a password gives {username,
// nullopt}. On failure the error is logged and both halves come back empty.
QCoro::Task<ApiService::Credentials> readCredentials(CredentialKeys keys, QString failure)
{
    try {
        SettingsStore* store = co_await SettingsStore::instance();
        co_return ApiService::Credentials{store->getString(keys.username), store->getString(keys.password)};
    } catch (const std::exception& error) {
        AppLog::error(QStringLiteral("凭据"), failure, errorText(error));
    }
    co_return ApiService::Credentials{};
}

QCoro::Task<void> removeCredentials(CredentialKeys keys, QString failure)
{
    try {
        SettingsStore* store = co_await SettingsStore::instance();
        co_await store->remove(keys.username);
        co_await store->remove(keys.password);
    } catch (const std::exception& error) {
        AppLog::error(QStringLiteral("凭据"), failure, errorText(error));
    }
}

}  // namespace

// getUserDetails and login write this pair, and logout clears it.
QCoro::Task<void> ApiService::saveVpnCredentials(QString username, QString password)
{
    co_await storeCredentials(kVpnKeys, username, password, QStringLiteral("保存VPN凭据失败"));
}

QCoro::Task<ApiService::Credentials> ApiService::getVpnCredentials()
{
    co_return co_await readCredentials(kVpnKeys, QStringLiteral("获取VPN凭据失败"));
}

QCoro::Task<void> ApiService::clearVpnCredentials()
{
    co_await removeCredentials(kVpnKeys, QStringLiteral("清除VPN凭据失败"));
}

// logout clears this pair through clearSavedCredentials.
QCoro::Task<void> ApiService::saveUserCredentials(QString username, QString password)
{
    co_await storeCredentials(kSavedKeys, username, password, QStringLiteral("保存用户登录凭据失败"));
}

QCoro::Task<ApiService::Credentials> ApiService::getSavedCredentials()
{
    co_return co_await readCredentials(kSavedKeys, QStringLiteral("获取用户登录凭据失败"));
}

QCoro::Task<void> ApiService::clearSavedCredentials()
{
    co_await removeCredentials(kSavedKeys, QStringLiteral("清除用户登录凭据失败"));
}

}  // namespace tavonix::app
