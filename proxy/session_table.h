#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavonix::proxy {

class ProxySession;

// One open tunnel or request, as the list of connections shows it.
struct ConnectionInfo {
    std::int32_t id = 0;
    std::string target;
    std::int64_t bytesSent = 0;
    std::int64_t bytesReceived = 0;
    std::int64_t ageSeconds = 0;
};

// The live sessions of a server, the one record of what is alive: what the client cap counts, what stop
// ends and waits for, what the list of connections shows, and the relays of their tunnels (one per
// direction, so two per open tunnel) that the statistics count as active connections. A session leaves
// the table when it is destroyed.
class SessionTable {
public:
    // False once the table is closed: the session is not to run.
    bool add(const std::shared_ptr<ProxySession>& session);
    void remove(std::int32_t number);
    std::size_t size() const;

    // Ends every live session and refuses new ones until reopen.
    void closeAll();
    void waitUntilEmpty();
    void reopen();

    // Ends one session; false when there is none with that number.
    bool close(std::int32_t number);
    // The sessions that have named a target, largest traffic first.
    std::vector<ConnectionInfo> connections() const;

    // A direction of a tunnel starts or stops relaying. The result is the new count when the change is
    // worth a log line: busy periods must not write one for every tunnel.
    std::optional<std::int32_t> relayOpened();
    std::optional<std::int32_t> relayClosed();
    std::int32_t relays() const;

private:
    std::vector<std::shared_ptr<ProxySession>> liveSessions() const;

    mutable std::mutex mutex_;
    std::condition_variable emptied_;
    std::map<std::int32_t, std::weak_ptr<ProxySession>> sessions_;
    bool closed_ = false;
    std::int32_t relays_ = 0;
    std::int32_t lastLoggedOpenCount_ = 0;
    std::int32_t lastLoggedCloseCount_ = 0;
};

}  // namespace tavonix::proxy
