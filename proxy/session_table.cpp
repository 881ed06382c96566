/*
 * Keeps weak references to live sessions by number under one mutex, and a condition variable wakes
 * waitUntilEmpty when the last one leaves. A stop is closeAll, which marks the table closed and
 * terminates each live session, then waitUntilEmpty, then reopen for the next run. Sessions are
 * held as strong shares only briefly and are terminated or queried outside the lock. Relay counts
 * are kept beside them, with throttled reporting.
 */
#include "session_table.h"

#include "proxy_session.h"

#include <algorithm>
#include <cstdlib>

namespace tavonix::proxy {

bool SessionTable::add(const std::shared_ptr<ProxySession>& session)
{
    std::lock_guard lock(mutex_);
    if (closed_)
        return false;
    // A number already present is overwritten; only weak_ptrs are kept, so the table never keeps a
    // session alive.
    sessions_[session->number()] = session;
    return true;
}

void SessionTable::remove(std::int32_t number)
{
    std::lock_guard lock(mutex_);
    sessions_.erase(number);
    // Only the removal that empties the table notifies; the waiter rechecks under the lock.
    if (sessions_.empty())
        emptied_.notify_all();
}

std::size_t SessionTable::size() const
{
    std::lock_guard lock(mutex_);
    return sessions_.size();
}

void SessionTable::closeAll()
{
    {
        std::lock_guard lock(mutex_);
        // Closed before the sweep, so a session added during it is refused by add rather than
        // missed.
        closed_ = true;
    }
    for (const auto& session : liveSessions())
        session->terminate();
}

void SessionTable::waitUntilEmpty()
{
    std::unique_lock lock(mutex_);
    emptied_.wait(lock, [this] { return sessions_.empty(); });
}

void SessionTable::reopen()
{
    std::lock_guard lock(mutex_);
    closed_ = false;
}

bool SessionTable::close(std::int32_t number)
{
    std::shared_ptr<ProxySession> session;
    {
        std::lock_guard lock(mutex_);
        const auto found = sessions_.find(number);
        if (found != sessions_.end())
            session = found->second.lock();
    }
    if (!session)
        return false;
    // Outside the lock: if this share turns out to be the last, the destructor's remove takes the
    // mutex.
    session->terminate();
    return true;
}

// The caller lets go of the sessions outside the lock: the last share of a session may go there, and
// its destructor takes the lock.
std::vector<std::shared_ptr<ProxySession>> SessionTable::liveSessions() const
{
    std::vector<std::shared_ptr<ProxySession>> live;
    std::lock_guard lock(mutex_);
    for (const auto& [number, weak] : sessions_) {
        if (std::shared_ptr<ProxySession> session = weak.lock())
            live.push_back(std::move(session));
    }
    return live;
}

std::vector<ConnectionInfo> SessionTable::connections() const
{
    std::vector<std::shared_ptr<ProxySession>> live = liveSessions();
    std::vector<ConnectionInfo> connections;
    for (const auto& session : live) {
        ConnectionInfo info = session->connectionInfo();
        if (!info.target.empty())
            connections.push_back(std::move(info));
    }
    // Shares dropped before sorting, so no destructor can run while the list is being built.
    live.clear();
    std::sort(connections.begin(), connections.end(), [](const ConnectionInfo& a, const ConnectionInfo& b) {
        // Largest total first; e.g. 10 sent plus 5 received ranks above 3 plus 9.
        return a.bytesSent + a.bytesReceived > b.bytesSent + b.bytesReceived;
    });
    return connections;
}

std::optional<std::int32_t> SessionTable::relayOpened()
{
    std::lock_guard lock(mutex_);
    // With the last logged count 1: counts 2 to 6 stay silent, 7 is logged (a jump of six), and
    // 10, 20 and so on always are.
    const std::int32_t count = ++relays_;
    // The first registration is always told; after that, jumps of more than five and every tenth.
    if (lastLoggedOpenCount_ != 0 && std::abs(count - lastLoggedOpenCount_) <= 5 && count % 10 != 0)
        return std::nullopt;
    lastLoggedOpenCount_ = count;
    return count;
}

std::optional<std::int32_t> SessionTable::relayClosed()
{
    std::lock_guard lock(mutex_);
    // After logging 20: counts 19 to 15 stay silent and 14 is logged; from the start value 0, the
    // first close from a high count is logged.
    const std::int32_t count = --relays_;
    // Every tenth, the last one (0) included, and jumps of more than five.
    if (std::abs(count - lastLoggedCloseCount_) <= 5 && count % 10 != 0)
        return std::nullopt;
    lastLoggedCloseCount_ = count;
    return count;
}

std::int32_t SessionTable::relays() const
{
    // Read under the same mutex that guards the updates.
    std::lock_guard lock(mutex_);
    return relays_;
}

}  // namespace tavonix::proxy
