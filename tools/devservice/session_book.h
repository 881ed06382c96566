#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <map>
#include <mutex>
#include <optional>

// The service's session state: issued tokens and the account each is bound to, Google sign-ins under
// way, and the statistics reports received. Thread-safe (the HTTP server answers on a thread pool).
class SessionBook {
public:
    QString issueToken();
    bool knows(const QString& token) const;
    void bind(const QString& token, const QString& accountName);
    void unbind(const QString& token);
    std::optional<QString> accountOf(const QString& token) const;

    // A Google sign-in for a token: its page session id, then its completion.
    QString startGoogleSignIn(const QString& token);
    std::optional<QString> tokenOfGoogleSession(const QString& session) const;
    void finishGoogleSignIn(const QString& session, const QString& accountName);
    // "GOOGLE_LOGIN_SUCCESS" once finished, else "GOOGLE_LOGIN_PENDING" (or "GOOGLE_LOGIN_NONE").
    QString googleStatus(const QString& token) const;

    void recordStatistics(const QJsonObject& report);
    QJsonArray statistics() const;

private:
    mutable std::mutex mutex_;
    std::map<QString, std::optional<QString>> tokens_;  // token -> bound account name
    std::map<QString, QString> googleSessions_;         // page session id -> token
    std::map<QString, bool> googleDone_;                // token -> finished
    QJsonArray statistics_;
};
