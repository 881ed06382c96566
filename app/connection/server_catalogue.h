#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace tavonix::app {

// The service's server catalogue: reading it, the titles as the user sees them, and the server a
// connect uses (the user's choice while the catalogue still lists it, else the fastest by the speed
// test). The last choice is kept for the connection's later questions. Class-level only; getServerList,
// selectFastestServer fail with the errors their callers report, nothing else throws.
class ServerCatalogue {
public:
    // One catalogue entry ("host", "port", optional "title", anything else carried along).
    using ServerEntry = QJsonObject;
    // {"server": ServerEntry, "dns": string, "dns_port": integer}.
    using ServerSelection = QJsonObject;

    ServerCatalogue() = delete;

    static QCoro::Task<QJsonObject> getServerList();
    static QString ensureCorrectEncoding(const QJsonValue& title);
    // The entry with its title as ensureCorrectEncoding gives it.
    static ServerEntry withNormalisedTitle(ServerEntry entry);
    // The server the user chose on the home screen when the catalogue still lists it (no speed test then),
    // otherwise the fastest one.
    static QCoro::Task<ServerSelection> selectFastestServer();
    // The selection used when choosing a server takes too long.
    static ServerSelection defaultSelection();
    // The catalogue's fastest server that answers, leaving out `excluded` (the one in use, by host and
    // port); none when the catalogue cannot be read or no other server answers.
    static QCoro::Task<std::optional<ServerEntry>> fastestAnsweringServer(ServerEntry excluded);

    // The server of the last completed selection or switch, if any.
    static std::optional<ServerEntry> selectedServer();
    static void setSelectedServer(const ServerEntry& server);

private:
    static QJsonObject parseCatalogue(const QByteArray& body);
    static ServerSelection selectionOf(const ServerEntry& server, const QString& dns, qint64 dnsPort);
    static QCoro::Task<std::optional<ServerEntry>> preferredEntry(QJsonArray servers);
    static std::optional<ServerEntry>& selectedServerSlot();
};

}  // namespace tavonix::app
