#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace tavonix::app {

// Where a connection attempt or a stop stands. The controller broadcasts every one but None and
// Preparing; the home screen sets Preparing while the manager's checks before a connect run, and None
// when nothing is under way.
enum class ConnectionStatus {
    None,
    Preparing,
    SelectingServer,
    Connecting,
    ConnectingBackground,
    ConnectingTimeout,
    Connected,
    Disconnecting,
    Disconnected,
    Error,
};

// The status's code as the event maps, the logs and the screen's state carry it ("selecting_server",
// "connected", ...; None is the empty code). The codes are written here and nowhere else.
QString statusCode(ConnectionStatus status);
// The status of a code; none for a code that is no status.
std::optional<ConnectionStatus> statusFromCode(const QString& code);
// A step of an attempt or of a stop that is still under way: the manager stays busy on these.
bool isInProgress(ConnectionStatus status);

// What the status card shows of a connection that is up: its server, what is wrong with it, and what
// is said about where the connection's system proxy reaches (whether another program changed it, so
// the card offers to write it back). Handed to the screen as the server map the card reads (toMap).
struct ConnectionView {
    // A key of the server map: what is wrong with a connection that is up.
    static constexpr const char* kProblemKey = "connectionProblem";
    // A key of the same map: what the card says about the system proxy of a connection that works (the
    // desktop has no proxy setting, another program changed it), on a line of its own below the status.
    static constexpr const char* kNoticeKey = "connectionNotice";
    // A key of the same map: true while another program has changed the connection's system proxy, so
    // the card offers to write it back.
    static constexpr const char* kProxyChangedKey = "systemProxyChanged";

    QJsonObject server;
    QString problem;
    QString proxyNotice;
    bool proxyChanged = false;

    // The server map with the problem, the notice and the change added where there are any.
    QJsonObject toMap() const;
    // The view a server map carries (the server is the whole map).
    static ConnectionView fromMap(const QJsonObject& map);
};

}  // namespace tavonix::app
