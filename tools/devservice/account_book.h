#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <vector>

// One account of the fixture. "name" is both the account name and the proxy user name, "app_cert" the
// proxy password: the Squid password files are made from the same fixture.
struct DevAccount {
    QJsonValue uid;
    QString name;
    QString email;
    QString password;
    QString appCert;
    qint64 point = 0;
    QJsonArray bundle;
    // Where the proxy credentials appear in the user record: "top", "user_info" or "both".
    QString credentialsAt = QStringLiteral("both");
};

// The accounts fixture plus what the catalogue and the update manifest serve.
class AccountBook {
public:
    // Throws std::runtime_error when the file cannot be read or is not a fixture.
    static AccountBook fromFile(const QString& path);
    static AccountBook fromJson(const QJsonObject& fixture);

    // By account name or e-mail address, with the password when one is given.
    std::optional<DevAccount> find(const QString& nameOrEmail) const;
    std::optional<DevAccount> signIn(const QString& nameOrEmail, const QString& password) const;
    const std::vector<DevAccount>& accounts() const { return accounts_; }

    // "servers" given as "host:port[:title]" items, replacing the fixture's list.
    void replaceServers(const QString& serverList);
    QJsonObject catalogue() const;
    QJsonObject updateManifest() const { return update_; }
    static QJsonObject userRecord(const DevAccount& account);

private:
    std::vector<DevAccount> accounts_;
    QJsonArray servers_;
    QString dns_ = QStringLiteral("8.8.8.8");
    int dnsPort_ = 53;
    QJsonObject update_;
};
