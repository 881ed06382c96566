/*
 * Builds the bridge's channels over the system backends, with proxy-config writes also noted in a
 * change record kept at the default path. That record lets a later start, or a start that runs no
 * bridge, undo what a run left changed. It also runs the elevated DNS helper with a silent log.
 */
#include "bridge_front.h"

#include "channels/setup_method_channels.h"
#include "channels/shutdown_bridge.h"
#include "channels/system_backends.h"
#include "dns/command_dns_changer.h"
#include "dns/dns_helper.h"
#include "dns/dns_helper_request.h"
#include "restore/change_recording_proxy_config.h"
#include "restore/recorded_change_restore.h"
#include "restore/system_change_record.h"

#include <utility>

namespace tavonix::bridge {

namespace {

// Only the proxy configuration is wrapped; every other backend goes to the channels unchanged.
SystemBackends recordingChanges(SystemBackends backends, SystemChangeRecord& record)
{
    backends.proxyConfig = std::make_unique<ChangeRecordingProxyConfig>(std::move(backends.proxyConfig), record);
    return backends;
}

// The helper has no log: its only output is the exit status.
void discard(LogLevel, std::string_view) {}

}  // namespace

const char* const kDnsHelperOption = DnsHelperRequest::kOption;

BridgeFront::BridgeFront(engine::BinaryMessenger& messenger, QObject* platformContext, LogSink log)
    : log_(std::move(log)), record_(std::make_unique<SystemChangeRecord>(SystemChangeRecord::defaultFilePath())),
      rights_(RestoringRights::User)
{
    // The rights are read before std::move hands the backends to the channels.
    SystemBackends backends = makeSystemBackends(log_);
    rights_ = restoringRightsOf(backends);
    channels_ = setupMethodChannels(messenger, log_, platformContext, recordingChanges(std::move(backends), *record_));
    // Which adapters a reset would hand back, kept for a run that ends without its teardown.
    channels_->vpnHandler->setDnsResetDueListener(
        [record = record_.get()](const std::vector<std::string>& adapters) { record->setDnsAdapters(adapters); });
}

BridgeFront::~BridgeFront() = default;

bool BridgeFront::hasLeftoverChanges() const { return !record_->isEmpty(); }

bool BridgeFront::restoreLeftoverChanges()
{
    // Uses the VPN handler's system settings, so the reset goes through the same backends the
    // channels use.
    return restoreRecordedChanges(*record_, channels_->vpnHandler->systemSettings(), log_, rights_);
}

void BridgeFront::shutDown() { shutdownBridge(*channels_); }

bool restoreLeftoverChangesOfSystem()
{
    // Same default path as the constructor's record, so a start without a bridge sees what a
    // bridge run wrote.
    SystemChangeRecord record(SystemChangeRecord::defaultFilePath());
    return restoreRecordedChangesOfSystem(record);
}

std::uint32_t runDnsHelperOfSystem(const std::vector<std::string>& argumentsAfterOption)
{
    // The helper's adapter source and command runner share the discarding sink.
    const LogSink silent = discard;
    const std::unique_ptr<NetworkAdapterSource> adapters = makeSystemAdapterSource(silent);
    CommandDnsChanger changer(makeSystemCommandRunner(silent));
    return runDnsHelper(argumentsAfterOption, *adapters, changer);
}

}  // namespace tavonix::bridge
