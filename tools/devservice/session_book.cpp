/*
 * Keeps the service's per-client state behind one mutex. Tokens come from issueToken, get an
 * account through bind or a finished Google sign-in, and lose it through unbind. A Google sign-in
 * runs startGoogleSignIn first, then finishGoogleSignIn with the returned session id, while
 * googleStatus reports its progress for the token.
 */
#include "session_book.h"

#include <QRandomGenerator>

namespace {

// Fills the buffer from the system random source and hex-encodes it, so the result has twice as
// many characters as bytes: 24 bytes give 48.
QString randomHex(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    return QString::fromLatin1(raw.toHex());
}

}  // namespace

QString SessionBook::issueToken()
{
    const QString token = randomHex(24);
    std::lock_guard lock(mutex_);
    tokens_.emplace(token, std::nullopt);
    return token;
}

bool SessionBook::knows(const QString& token) const
{
    std::lock_guard lock(mutex_);
    return tokens_.count(token) != 0;
}

void SessionBook::bind(const QString& token, const QString& accountName)
{
    std::lock_guard lock(mutex_);
    // operator[] also records a token that was never issued, after which knows returns true for
    // it.
    tokens_[token] = accountName;
}

void SessionBook::unbind(const QString& token)
{
    std::lock_guard lock(mutex_);
    const auto found = tokens_.find(token);
    if (found != tokens_.end())
        found->second.reset();
    // The token stays known but unbound, and its Google status falls back to GOOGLE_LOGIN_NONE.
    googleDone_.erase(token);
}

std::optional<QString> SessionBook::accountOf(const QString& token) const
{
    std::lock_guard lock(mutex_);
    const auto found = tokens_.find(token);
    // An unknown token and a known but unbound one both yield nullopt.
    return found == tokens_.end() ? std::nullopt : found->second;
}

QString SessionBook::startGoogleSignIn(const QString& token)
{
    const QString session = randomHex(16);
    std::lock_guard lock(mutex_);
    googleSessions_[session] = token;
    googleDone_[token] = false;
    return session;
}

std::optional<QString> SessionBook::tokenOfGoogleSession(const QString& session) const
{
    std::lock_guard lock(mutex_);
    const auto found = googleSessions_.find(session);
    if (found == googleSessions_.end())
        return std::nullopt;
    return found->second;
}

void SessionBook::finishGoogleSignIn(const QString& session, const QString& accountName)
{
    std::lock_guard lock(mutex_);
    const auto found = googleSessions_.find(session);
    if (found == googleSessions_.end())
        return;
    const QString token = found->second;
    // Erasing the session makes it single-use, so a repeated finish with the same id returns early
    // without touching the token.
    googleSessions_.erase(found);
    tokens_[token] = accountName;
    googleDone_[token] = true;
}

QString SessionBook::googleStatus(const QString& token) const
{
    std::lock_guard lock(mutex_);
    const auto found = googleDone_.find(token);
    if (found == googleDone_.end())
        return QStringLiteral("GOOGLE_LOGIN_NONE");
    return found->second ? QStringLiteral("GOOGLE_LOGIN_SUCCESS") : QStringLiteral("GOOGLE_LOGIN_PENDING");
}

void SessionBook::recordStatistics(const QJsonObject& report)
{
    std::lock_guard lock(mutex_);
    statistics_.append(report);
}

QJsonArray SessionBook::statistics() const
{
    std::lock_guard lock(mutex_);
    return statistics_;
}
