#pragma once

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>

namespace tavonix::app {

// Hands the home screen the signed-in account: the stored record at once, then fresh copies from the
// service when the last refresh is an hour old, on the screen's timer, or on request. It keeps the stored
// record and the stored proxy credentials current and reports only through its two callbacks.
class UserDataManager : public QObject {
public:
    struct Callbacks {
        std::function<void(const QString& uid, const QString& name, const QString& email, qint64 points,
                           const QJsonArray& bundles)>
            onUserDataLoaded;
        // A text beginning "success:" is a success note; anything else is an error note.
        std::function<void(const QString& text)> onMessage;
    };

    // The values the screen shows, read from one user record.
    struct Summary {
        QString uid;
        QString name;
        QString email;
        qint64 points = 0;
        QJsonArray bundles;
    };

    explicit UserDataManager(Callbacks callbacks, QObject* parent = nullptr);

    QCoro::Task<void> loadUserData();
    QCoro::Task<void> refreshUserData(bool showFeedback = true);

    bool isLoading() const { return isLoading_; }
    bool isRefreshing() const { return isRefreshing_; }

    // Fetches the account again and stores the record and its proxy credentials, without a screen to tell;
    // false when there is no session or the service did not answer.
    static QCoro::Task<bool> refreshStoredAccount();

    // Throws when a bundle is not an object: such a record cannot be shown.
    static Summary readSummary(const QJsonObject& record);
    static QJsonObject parseStoredRecord(const QString& text);

private:
    QCoro::Task<bool> shouldRefreshUserData();
    QCoro::Task<void> updateLastRefreshTime();
    // Static: a refresh finishes its writes even when the screen (and this manager) went away meanwhile.
    static QCoro::Task<void> storeCredentialsOf(QJsonObject record);
    static QCoro::Task<void> recordRefreshTime();
    void deliver(const Summary& summary);
    void message(const QString& text);

    Callbacks callbacks_;
    bool isLoading_ = false;
    bool isRefreshing_ = false;
};

}  // namespace tavonix::app
