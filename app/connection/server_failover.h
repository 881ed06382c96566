#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QTimer>

#include <functional>

namespace tavonix::app {

// Keeps a running connection on a server that answers. Told that the server in use may be dead, it
// checks that server once more and, only when it does not answer, moves to the fastest other server of
// the catalogue without disconnecting. While no server answers it looks again after a growing pause.
// Sticky and quiet: nothing moves while the server in use answers, and only that server is probed.
class ServerFailover : public QObject {
public:
    struct Hooks {
        // The connection now goes through `server`.
        std::function<void(const QJsonObject& server)> switched;
        // Neither the server in use nor any other answers.
        std::function<void()> allServersDead;
        // After all were dead, the server in use answers again.
        std::function<void(const QJsonObject& server)> serverBack;
    };

    explicit ServerFailover(Hooks hooks);

    // Checks the server in use and moves on when it is dead; a check already under way absorbs this one.
    QCoro::Task<void> check();
    // The connection ended: no further looks.
    void stop();

    bool isChecking() const { return checking_; }
    bool allServersDead() const { return allDead_; }
    // The pause before the next look while no server answers.
    std::chrono::milliseconds nextPause() const;

private:
    QCoro::Task<void> look();
    QCoro::Task<void> checkOnce();
    void lookAgainLater();
    void moved();

    Hooks hooks_;
    bool checking_ = false;
    bool allDead_ = false;
    int fruitlessLooks_ = 0;
    QTimer retryTimer_;
};

}  // namespace tavonix::app
