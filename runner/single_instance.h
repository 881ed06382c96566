#pragma once

#include <QByteArray>
#include <QLocalServer>
#include <QString>
#include <QStringList>

#include <functional>

class QLocalSocket;

namespace tavonix::runner {

// One running program per user. A later start hands its deep link, or else a request to show the
// window, to the running one over a local socket and ends. Messages are one line: "link <url>",
// "show", or "quit" (the uninstaller's request to end). A later start talks only to a listener that
// runs as its own user, and the listener takes its name only when nobody holds it.
class SingleInstance {
public:
    static constexpr qsizetype kMaxMessageSize = 8192;

    explicit SingleInstance(QString serverName);

    // true when another instance of this user is running and took the request.
    bool handOverToRunningInstance(const QStringList& entryArguments);
    // Starts accepting requests of later starts. false when the name cannot be taken (another
    // program holds it).
    bool listen();
    // Asks the running instance to end and waits until it no longer answers. true when none runs
    // (any more); false when it still answers after `limitMs`.
    bool askRunningInstanceToQuit(int limitMs);

    std::function<void(const QString& link)> onLink;
    std::function<void()> onShowRequest;
    std::function<void()> onQuitRequest;

    static QByteArray messageFor(const QStringList& entryArguments);

private:
    bool send(const QByteArray& message);
    void acceptConnections();
    void readRequest(QLocalSocket* socket, bool atEnd);
    void handleMessage(const QByteArray& line);

    const QString serverName_;
    QLocalServer server_;
};

}  // namespace tavonix::runner
