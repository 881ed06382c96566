#include "single_instance.h"

#include "engine/plugins/qt_deep_links.h"
#include "instance_name_claim.h"
#include "instance_peer.h"

#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QThread>
#include <QUrl>
#include <QVariant>

#include <iostream>

namespace tavonix::runner {

namespace {

constexpr int kConnectTimeoutMs = 1000;
constexpr int kWriteTimeoutMs = 2000;
constexpr unsigned long kQuitPollIntervalMs = 200;

}  // namespace

SingleInstance::SingleInstance(QString serverName) : serverName_(std::move(serverName))
{
    QObject::connect(&server_, &QLocalServer::newConnection, &server_, [this] { acceptConnections(); });
}

QByteArray SingleInstance::messageFor(const QStringList& entryArguments)
{
    for (const QString& argument : entryArguments) {
        if (engine::plugins::QtDeepLinks::isDeepLinkText(argument))
            return "link " + argument.toUtf8() + '\n';
    }
    return "show\n";
}

bool SingleInstance::handOverToRunningInstance(const QStringList& entryArguments)
{
    return send(messageFor(entryArguments));
}

bool SingleInstance::askRunningInstanceToQuit(int limitMs)
{
    if (!send("quit\n"))
        return true;
    QDeadlineTimer deadline(limitMs);
    // The name goes away with the instance's teardown, after it has restored the system settings.
    while (!deadline.hasExpired()) {
        QLocalSocket probe;
        probe.connectToServer(serverName_);
        if (!probe.waitForConnected(kConnectTimeoutMs))
            return true;
        probe.abort();
        QThread::msleep(kQuitPollIntervalMs);
    }
    return false;
}

bool SingleInstance::send(const QByteArray& message)
{
    QLocalSocket socket;
    socket.connectToServer(serverName_);
    if (!socket.waitForConnected(kConnectTimeoutMs))
        return false;
    // Another user's program on the name gets no link and cannot make this start give up; this start
    // then goes on as if none were running.
    if (!peerRunsAsThisUser(socket)) {
        std::cerr << "单实例名称被其他用户的程序占用，请求未转交" << std::endl;
        socket.abort();
        return false;
    }
    socket.write(message);
    if (!socket.waitForBytesWritten(kWriteTimeoutMs))
        std::cerr << "无法将请求转交给正在运行的实例: " << socket.errorString().toStdString() << std::endl;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(kWriteTimeoutMs);
    return true;
}

bool SingleInstance::listen()
{
    // Held until the listener's own instances hold the name.
    const InstanceNameClaim claim(serverName_);
    if (!claim.held())
        return false;
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    server_.setMaxPendingConnections(8);
    if (server_.listen(serverName_))
        return true;
    // Nobody answered on the name (we asked first), so it is left over from a run that ended
    // without closing it.
    QLocalServer::removeServer(serverName_);
    return server_.listen(serverName_);
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] { readRequest(socket, false); });
        QObject::connect(socket, &QLocalSocket::disconnected, socket, [this, socket] {
            readRequest(socket, true);
            socket->deleteLater();
        });
        if (socket->bytesAvailable() > 0)
            readRequest(socket, false);
    }
}

void SingleInstance::readRequest(QLocalSocket* socket, bool atEnd)
{
    if (socket->property("handled").toBool())
        return;
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    // A sender that closes without a line break has still said all it had to say.
    if (atEnd && !buffer.contains('\n') && !buffer.isEmpty() && buffer.size() <= kMaxMessageSize)
        buffer += '\n';
    const qsizetype end = buffer.indexOf('\n');
    if (end < 0 && buffer.size() <= kMaxMessageSize) {
        socket->setProperty("buffer", buffer);
        return;
    }
    socket->setProperty("handled", true);
    socket->setProperty("buffer", QByteArray());
    if (end < 0 || end > kMaxMessageSize) {
        std::cerr << "忽略过长的实例请求" << std::endl;
    } else {
        handleMessage(buffer.left(end));
    }
    socket->disconnectFromServer();
}

void SingleInstance::handleMessage(const QByteArray& line)
{
    if (line == "show") {
        std::cout << "收到显示窗口请求" << std::endl;
        if (onShowRequest)
            onShowRequest();
        return;
    }
    if (line == "quit") {
        std::cout << "收到退出请求" << std::endl;
        if (onQuitRequest)
            onQuitRequest();
        return;
    }
    if (line.startsWith("link ")) {
        const QString link = QString::fromUtf8(line.mid(5));
        // The query may carry sign-in data: the log gets the link without it.
        std::cout << "收到深度链接: "
                  << QUrl(link).adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment).toString().toStdString()
                  << std::endl;
        if (onLink)
            onLink(link);
        return;
    }
    std::cerr << "忽略无法识别的实例请求" << std::endl;
}

}  // namespace tavonix::runner
