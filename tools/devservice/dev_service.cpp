#include "dev_service.h"

#include "contract/channel_contract.h"

#include <QJsonDocument>
#include <QUrl>

namespace {

const char* const kJsonType = "application/json; charset=utf-8";
const char* const kHtmlType = "text/html; charset=utf-8";
const char* const kPacType = "application/x-ns-proxy-autoconfig";

// Browsers always go direct for loopback; everything else goes to the client's local proxy.
std::string routePac()
{
    // The port is spliced between two raw strings, so the script and the client's local proxy
    // share one constant.
    return R"(function FindProxyForURL(url, host) {
  if (isPlainHostName(host) || host === "127.0.0.1" || host === "localhost" || shExpMatch(host, "*.local")) {
    return "DIRECT";
  }
  return "PROXY 127.0.0.1:)"
           + std::to_string(tavonix::contract::kLocalProxyPort) + R"(";
}
)";
}

QString field(const httplib::Request& request, const char* name)
{
    // An absent parameter reads as an empty string.
    return QString::fromStdString(request.get_param_value(name));
}

std::string jsonText(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

QJsonObject accepted(const QJsonValue& data)
{
    return QJsonObject{{QStringLiteral("status"), 1}, {QStringLiteral("data"), data}};
}

QJsonObject refused(const QString& message)
{
    return QJsonObject{{QStringLiteral("status"), 0}, {QStringLiteral("msg"), message}};
}

QString htmlEscaped(const QString& text) { return text.toHtmlEscaped(); }

QString page(const QString& title, const QString& body)
{
    // Both %1 markers get the escaped title, while the body goes in as it is, so callers escape
    // what they put in it. Two-argument arg() substitutes in one pass, so a "%2" inside a title is
    // not replaced again.
    return QStringLiteral("<!doctype html><html><head><meta charset=\"utf-8\"><title>%1</title></head>"
                          "<body><h1>%1</h1>%2</body></html>")
        .arg(htmlEscaped(title), body);
}

std::string hostOf(const httplib::Request& request)
{
    const std::string host = request.get_header_value("Host");
    return host.empty() ? std::string("127.0.0.1") : host;
}

}  // namespace

DevService::DevService(AccountBook accounts, LogLine log) : accounts_(std::move(accounts)), log_(std::move(log))
{
    // Idle keep-alive connections hold up a stop for this long; keep it short for test runs.
    server_.set_keep_alive_timeout(1);
    registerRoutes();
}

int DevService::bind(const std::string& host, int port)
{
    // bind_to_any_port answers the port it picked, or -1, so port 0 still gives the caller the
    // real port to print.
    if (port == 0)
        return server_.bind_to_any_port(host);
    return server_.bind_to_port(host, port) ? port : -1;
}

// Blocks the calling thread until stop() is called.
void DevService::serve() { server_.listen_after_bind(); }

void DevService::stop() { server_.stop(); }

void DevService::registerRoutes()
{
    // Every handler captures this, so the DevService must outlive serve().
    server_.Post("/openapi/user", [this](const httplib::Request& request, httplib::Response& response) {
        answerAction(request, response);
    });
    server_.Get("/app/service.jsonx", [this](const httplib::Request&, httplib::Response& response) {
        response.set_content(jsonText(accounts_.catalogue()), kJsonType);
    });
    // One manifest per system; the fixture's one offer stands for both.
    for (const char* manifest : {"/app/windows.jsonx", "/app/linux.jsonx"}) {
        server_.Get(manifest, [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(jsonText(accounts_.updateManifest()), kJsonType);
        });
    }
    for (const char* pac : {"/app/route.pac", "/app/macos.pac"}) {
        server_.Get(pac, [](const httplib::Request&, httplib::Response& response) {
            response.set_content(routePac(), kPacType);
        });
    }
    server_.Get("/google/signin", [this](const httplib::Request& request, httplib::Response& response) {
        googlePage(request, response);
    });
    server_.Post("/google/signin", [this](const httplib::Request& request, httplib::Response& response) {
        googleSubmit(request, response);
    });
    server_.Get("/dev/stats", [this](const httplib::Request&, httplib::Response& response) {
        response.set_content(QJsonDocument(sessions_.statistics()).toJson(QJsonDocument::Compact).toStdString(),
                             kJsonType);
    });
}

void DevService::answerAction(const httplib::Request& request, httplib::Response& response)
{
    // A missing or unknown action is refused with status 0, still as HTTP 200.
    const QString action = field(request, "action");
    QJsonObject answer;
    if (action == QStringLiteral("token"))
        answer = issueToken();
    else if (action == QStringLiteral("app_login"))
        answer = appLogin(request);
    else if (action == QStringLiteral("get_detail"))
        answer = userDetail(request);
    else if (action == QStringLiteral("oauth_google_login"))
        answer = googleLogin(request);
    else if (action == QStringLiteral("oauth_google_status"))
        answer = googleStatus(request);
    else if (action == QStringLiteral("logout"))
        answer = logout(request);
    else if (action == QStringLiteral("app_stat"))
        answer = appStat(request);
    else
        answer = refused(QStringLiteral("unknown action"));
    // Logs the envelope's 1 or 0, for example "action app_login -> status 0" after a wrong
    // password.
    log_(QStringLiteral("action %1 -> status %2").arg(action).arg(answer.value(QStringLiteral("status")).toInt()));
    response.set_content(jsonText(answer), kJsonType);
}

// Needs no token or account: any caller gets a fresh token.
QJsonObject DevService::issueToken() { return accepted(sessions_.issueToken()); }

QJsonObject DevService::appLogin(const httplib::Request& request)
{
    const QString token = field(request, "token");
    if (!sessions_.knows(token))
        return refused(QStringLiteral("unknown token"));
    // username may be an account name or an e-mail address; the account's name, not what was
    // typed, is bound to the token, so userDetail can find the account by name later.
    const std::optional<DevAccount> account = accounts_.signIn(field(request, "username"), field(request, "password"));
    if (!account)
        return refused(QStringLiteral("wrong user name or password"));
    sessions_.bind(token, account->name);
    log_(QStringLiteral("signed in: ") + account->name);
    return accepted(QJsonValue::Null);
}

QJsonObject DevService::userDetail(const httplib::Request& request)
{
    const std::optional<QString> name = sessions_.accountOf(field(request, "token"));
    // The record is rebuilt from the AccountBook on every call rather than stored with the
    // session.
    const std::optional<DevAccount> account = name ? accounts_.find(*name) : std::nullopt;
    if (!account)
        return refused(QStringLiteral("not signed in"));
    return accepted(AccountBook::userRecord(*account));
}

QJsonObject DevService::googleLogin(const httplib::Request& request)
{
    const QString token = field(request, "token");
    if (!sessions_.knows(token))
        return refused(QStringLiteral("unknown token"));
    const QString session = sessions_.startGoogleSignIn(token);
    return accepted(
        QStringLiteral("http://%1/google/signin?session=%2").arg(QString::fromStdString(hostOf(request)), session));
}

QJsonObject DevService::googleStatus(const httplib::Request& request)
{
    const QString token = field(request, "token");
    if (!sessions_.knows(token))
        return refused(QStringLiteral("unknown token"));
    return accepted(sessions_.googleStatus(token));
}

QJsonObject DevService::logout(const httplib::Request& request)
{
    // Answers status 1 whether or not the token was known or bound.
    sessions_.unbind(field(request, "token"));
    return accepted(QJsonValue::Null);
}

QJsonObject DevService::appStat(const httplib::Request& request)
{
    // account is null for a token with no bound account.
    const std::optional<QString> account = sessions_.accountOf(field(request, "token"));
    // data is kept as an object only when it parses to one; anything else, such as "[1,2]" or
    // plain text, is recorded as the raw string.
    const QJsonDocument data = QJsonDocument::fromJson(field(request, "data").toUtf8());
    QJsonObject report{
        {QStringLiteral("account"), account ? QJsonValue(*account) : QJsonValue::Null},
        {QStringLiteral("data"), data.isObject() ? QJsonValue(data.object()) : QJsonValue(field(request, "data"))}};
    sessions_.recordStatistics(report);
    log_(QStringLiteral("app_stat: ") + QString::fromStdString(jsonText(report)));
    return accepted(QJsonValue::Null);
}

void DevService::googlePage(const httplib::Request& request, httplib::Response& response)
{
    const QString session = field(request, "session");
    // A session the SessionBook does not know gets a 404 page and no form.
    if (!sessions_.tokenOfGoogleSession(session)) {
        response.status = 404;
        response.set_content(page(QStringLiteral("登录链接已失效"), QString()).toStdString(), kHtmlType);
        return;
    }
    // The session goes back escaped in a hidden field, so the POST to googleSubmit names the same
    // session.
    const QString form =
        QStringLiteral("<p>开发服务的 Google 登录模拟页。</p>"
                       "<form method=\"post\" action=\"/google/signin\">"
                       "<input type=\"hidden\" name=\"session\" value=\"%1\">"
                       "<label>Google 账号邮箱 <input name=\"email\" type=\"email\" autofocus></label> "
                       "<button type=\"submit\">继续</button></form>")
            .arg(htmlEscaped(session));
    response.set_content(page(QStringLiteral("使用 Google 账号登录"), form).toStdString(), kHtmlType);
}

void DevService::googleSubmit(const httplib::Request& request, httplib::Response& response)
{
    const QString session = field(request, "session");
    // The e-mail field goes through find, which also accepts an account name.
    const std::optional<DevAccount> account = accounts_.find(field(request, "email"));
    // An unknown session and an unknown account get the same 400 page, and neither changes the
    // SessionBook.
    if (!sessions_.tokenOfGoogleSession(session) || !account) {
        response.status = 400;
        response.set_content(
            page(QStringLiteral("登录失败"), QStringLiteral("<p>没有这个账号或登录链接已失效。</p>")).toStdString(),
            kHtmlType);
        return;
    }
    // Only a successful submit reaches finishGoogleSignIn, which gets the account name, not the
    // typed address.
    sessions_.finishGoogleSignIn(session, account->name);
    log_(QStringLiteral("Google sign-in finished: ") + account->name);
    // The last step hands control back to the program through its deep link.
    const QString callback = QStringLiteral("tavonix://auth/callback?result=success");
    // The zero-second refresh opens the deep link at once; the visible link is there for browsers
    // that do not follow the refresh.
    const QString body = QStringLiteral("<meta http-equiv=\"refresh\" content=\"0;url=%1\">"
                                        "<p>登录成功，正在返回 Tavonix… <a href=\"%1\">打开 Tavonix</a></p>")
                             .arg(htmlEscaped(callback));
    response.set_content(page(QStringLiteral("登录成功"), body).toStdString(), kHtmlType);
}
