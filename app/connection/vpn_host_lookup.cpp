/*
 * Wraps QHostInfo::lookupHost so a coroutine can await it with a time limit, aborting the lookup
 * when the limit passes first.
 */
#include "connection/vpn_host_lookup.h"

#include <QCoroSignal>

#include <memory>

namespace tavonix::app {

QCoro::Task<std::optional<QHostInfo>> VpnHostLookup::lookup(QString hostName, std::chrono::milliseconds limit)
{
    const auto watcher = std::make_unique<VpnHostLookup>();
    VpnHostLookup* const receiver = watcher.get();
    const int lookupId = QHostInfo::lookupHost(hostName, receiver,
                                               [receiver](const QHostInfo& info) { Q_EMIT receiver->finished(info); });
    // The watcher is the callback's context object and lives only in this frame. Its finished
    // signal is what gets awaited.
    std::optional<QHostInfo> info = co_await qCoro(receiver, &VpnHostLookup::finished, limit);
    if (!info)
        QHostInfo::abortHostLookup(lookupId);
    co_return info;
}

}  // namespace tavonix::app
