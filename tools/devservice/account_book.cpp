/*
 * Reads an accounts fixture, a JSON object, into DevAccount records plus the server catalogue, DNS
 * settings and update manifest the service hands out, and answers look-ups and sign-ins against
 * it. fromFile parses the file and passes the object to fromJson, which turns each "accounts"
 * entry through accountFrom and keeps a default for each optional field that is absent.
 * replaceServers can then swap the fixture's server list for one given on the command line, before
 * catalogue() reads it. userRecord builds the JSON sent for one account, placing the proxy
 * credentials where that account's credentialsAt asks.
 */
#include "account_book.h"

#include <QFile>
#include <QJsonDocument>

#include <stdexcept>

namespace {

// uid stays a QJsonValue so a number or a string passes through to userRecord unchanged. A name or
// password that is missing or not a string reads as empty and throws, so every account in a book
// has both; credentialsAt falls back to "both" the same way.
DevAccount accountFrom(const QJsonObject& entry)
{
    DevAccount account;
    account.uid = entry.value(QStringLiteral("uid"));
    account.name = entry.value(QStringLiteral("name")).toString();
    account.email = entry.value(QStringLiteral("email")).toString();
    account.password = entry.value(QStringLiteral("password")).toString();
    account.appCert = entry.value(QStringLiteral("app_cert")).toString();
    account.point = entry.value(QStringLiteral("point")).toInteger();
    account.bundle = entry.value(QStringLiteral("bundle")).toArray();
    account.credentialsAt = entry.value(QStringLiteral("credentials_at")).toString(QStringLiteral("both"));
    if (account.name.isEmpty() || account.password.isEmpty()) {
        throw std::runtime_error("every account needs a \"name\" and a \"password\"");
    }
    return account;
}

// Served as the update manifest only when the fixture has no "update" key at all.
QJsonObject defaultUpdateManifest()
{
    return QJsonObject{{QStringLiteral("vsersion"), 2},
                       {QStringLiteral("note"), QStringLiteral("开发服务的示例版本说明")},
                       {QStringLiteral("download_url"), QStringLiteral("https://www.tavonix.example/download")},
                       {QStringLiteral("last_update"), QStringLiteral("2024-01-01")}};
}

}  // namespace

AccountBook AccountBook::fromFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read accounts file " + path.toStdString());
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        throw std::runtime_error("accounts file is not a JSON object: " + error.errorString().toStdString());
    }
    return fromJson(document.object());
}

AccountBook AccountBook::fromJson(const QJsonObject& fixture)
{
    AccountBook book;
    // A fixture without "accounts" gives an empty book, in which every find and signIn fails.
    for (const QJsonValue& entry : fixture.value(QStringLiteral("accounts")).toArray()) {
        book.accounts_.push_back(accountFrom(entry.toObject()));
    }
    book.servers_ = fixture.value(QStringLiteral("servers")).toArray();
    book.dns_ = fixture.value(QStringLiteral("dns")).toString(book.dns_);
    book.dnsPort_ = fixture.value(QStringLiteral("dns_port")).toInt(book.dnsPort_);
    // The test is contains(), not a type check: an "update" that is present but not an object
    // serves an empty manifest rather than the default.
    book.update_ = fixture.contains(QStringLiteral("update")) ? fixture.value(QStringLiteral("update")).toObject()
                                                              : defaultUpdateManifest();
    return book;
}

std::optional<DevAccount> AccountBook::find(const QString& nameOrEmail) const
{
    // The first match in fixture order wins. The e-mail test skips accounts without an address,
    // and names are never empty, so an empty query finds nothing.
    for (const DevAccount& account : accounts_) {
        if (account.name == nameOrEmail || (!account.email.isEmpty() && account.email == nameOrEmail))
            return account;
    }
    return std::nullopt;
}

std::optional<DevAccount> AccountBook::signIn(const QString& nameOrEmail, const QString& password) const
{
    std::optional<DevAccount> account = find(nameOrEmail);
    // Exact, case-sensitive comparison; a wrong password and an unknown account give the same
    // empty answer.
    if (!account || account->password != password)
        return std::nullopt;
    return account;
}

void AccountBook::replaceServers(const QString& serverList)
{
    // The fixture's servers are dropped first. Example: "a.example:8080:Tokyo:1,,b:81" gives
    // a.example on 8080 titled "Tokyo:1" and b on 81 with no title; the empty item between the
    // commas is skipped.
    servers_ = QJsonArray();
    for (const QString& item : serverList.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList parts = item.split(QLatin1Char(':'));
        bool portOk = false;
        const int port = parts.value(1).toInt(&portOk);
        if (parts.size() < 2 || !portOk)
            throw std::runtime_error("--servers takes host:port[:title] items");
        QJsonObject server{{QStringLiteral("host"), parts[0]}, {QStringLiteral("port"), port}};
        if (parts.size() > 2)
            server.insert(QStringLiteral("title"), parts.mid(2).join(QLatin1Char(':')));
        servers_.append(server);
    }
}

QJsonObject AccountBook::catalogue() const
{
    return QJsonObject{
        {QStringLiteral("servers"), servers_}, {QStringLiteral("dns"), dns_}, {QStringLiteral("dns_port"), dnsPort_}};
}

QJsonObject AccountBook::userRecord(const DevAccount& account)
{
    QJsonObject record{{QStringLiteral("uid"), account.uid},
                       {QStringLiteral("name"), account.name},
                       {QStringLiteral("email"), account.email},
                       {QStringLiteral("point"), account.point},
                       {QStringLiteral("bundle"), account.bundle}};
    // "top" puts app_cert only at the top level, "user_info" only in the nested object, and "both"
    // or any other value in both places.
    if (account.credentialsAt != QStringLiteral("user_info")) {
        record.insert(QStringLiteral("app_cert"), account.appCert);
    }
    if (account.credentialsAt != QStringLiteral("top")) {
        record.insert(QStringLiteral("user_info"), QJsonObject{{QStringLiteral("name"), account.name},
                                                               {QStringLiteral("app_cert"), account.appCert}});
    }
    return record;
}
