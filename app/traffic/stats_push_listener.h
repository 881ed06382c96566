#pragma once

#include <QtGlobal>

namespace tavonix::app {

// What the native side pushes on the statistics channel while the local proxy runs. A listener
// overrides what it wants to hear of.
class StatsPushListener {
public:
    virtual ~StatsPushListener() = default;
    // The proxy's cumulative totals of the current run, about once a second.
    virtual void onTrafficTotals(qint64 bytesSent, qint64 bytesReceived)
    {
        (void)bytesSent;
        (void)bytesReceived;
    }
    // The upstream refused the account's proxy credentials (407), `refusals` times in the current run.
    virtual void onCredentialsRefused(int refusals) { (void)refusals; }
    // Several attempts in a row found the server in use refusing or dropping connections.
    virtual void onUpstreamFailing() {}
    // The connect went on without setting the DNS server: the user refused the administrator prompt.
    virtual void onDnsChangeDeclined() {}
};

}  // namespace tavonix::app
