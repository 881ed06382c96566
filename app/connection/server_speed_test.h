#pragma once

#include <QCoroTask>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

class QTcpSocket;

namespace tavonix::app {

// The speed test that ranks the catalogue's servers: one TCP connect to each, timed. Class-level only;
// testServerSpeed fails on an entry that is not a server, nothing else throws.
class ServerSpeedTest {
public:
    // Host name -> connect time in whole milliseconds, in the order the hosts were first tested.
    using SpeedResults = QList<QPair<QString, int>>;

    static constexpr int kUnreachableScore = 10000;

    ServerSpeedTest() = delete;

    static QCoro::Task<SpeedResults> testServerSpeed(QJsonArray servers);
    // One speed-test connect to `server`: true when it answered within the time limit.
    static QCoro::Task<bool> probeServer(QJsonObject server);
    // The entry of `servers` whose host has the best time in `results`.
    static QJsonObject fastestEntry(const QJsonArray& servers, const SpeedResults& results);

private:
    struct SpeedSample {
        int score = kUnreachableScore;
        bool failed = false;
    };

    static QCoro::Task<SpeedSample> measureServer(QString host, qint64 port);
    static QCoro::Task<bool> connectWithin(QTcpSocket& socket, QHostAddress address, quint16 port);
    static QCoro::Task<void> closeTestConnection(QTcpSocket& socket);
    static QCoro::Task<QList<QHostAddress>> lookUpHost(QString host);
};

}  // namespace tavonix::app
