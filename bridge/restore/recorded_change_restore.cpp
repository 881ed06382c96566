/*
 * Undoes what the change record says an earlier run left changed: proxy first, then DNS. The
 * record is cleared only when each reset succeeded. The entry points that take backends skip an
 * empty record before building anything. The main entry point weighs the rights: with
 * administrator rights it refuses to act on an unreadable record, or on a DNS change that names no
 * adapter.
 */
#include "restore/recorded_change_restore.h"

#include <memory>

namespace tavonix::bridge {

namespace {

constexpr const char* kUnreadableLeftLine =
    "系统设置恢复记录无法读取，以管理员身份运行时不据此更改系统设置，留待以用户身份启动时处理";
constexpr const char* kUnnamedAdaptersLeftLine =
    "恢复记录未指明更改过DNS的适配器，以管理员身份运行时不重置DNS，留待以用户身份启动时处理";

// True when no adapter is left with the DNS server a run set.
bool restoreDns(SystemChangeRecord& record, SystemSettingsInUse settings, const LogSink& log, RestoringRights rights)
{
    DnsChange& change = settings.dnsChange;
    change.resetDue = true;
    // No adapter is named: as a user, every physical adapter is reset, and the change ends only if
    // that succeeds.
    if (record.dnsAdapters().empty()) {
        if (rights == RestoringRights::Administrator) {
            // "Every adapter" would also wipe DNS servers an administrator set by hand, on the word of
            // a file the user can write.
            logError(log, kUnnamedAdaptersLeftLine);
            return false;
        }
        if (!settings.dns.resetEveryPhysicalAdapter(change))
            return false;
        record.clear(SystemChangeRecord::Change::Dns);
        return true;
    }
    // The reset leaves in change.adapters what is still changed, and the record keeps exactly
    // those; e.g. two named adapters with one failing leaves one, and the call returns false.
    change.adapters = record.dnsAdapters();
    settings.dns.resetDns(change);
    record.setDnsAdapters(change.adapters);
    return change.adapters.empty();
}

}  // namespace

bool restoreRecordedChanges(SystemChangeRecord& record, SystemSettingsInUse settings, const LogSink& log,
                            RestoringRights rights)
{
    if (rights == RestoringRights::Administrator && !record.isReadable()) {
        logError(log, kUnreadableLeftLine);
        return false;
    }
    bool restored = true;
    // Each reset runs even after an earlier one failed, because the call comes before `&&
    // restored`; resetPac serves either proxy mode.
    if (record.hasProxyChange())
        restored = settings.proxy.resetPac() && restored;
    if (record.has(SystemChangeRecord::Change::Dns))
        restored = restoreDns(record, settings, log, rights) && restored;
    if (restored)
        record.clearAll();
    return restored;
}

RestoringRights restoringRightsOf(SystemBackends& backends)
{
    return backends.elevation && backends.elevation->isElevated() ? RestoringRights::Administrator
                                                                  : RestoringRights::User;
}

bool restoreRecordedChanges(SystemChangeRecord& record, SystemBackends backends)
{
    if (record.isEmpty())
        return true;
    const LogSink log = proxy::writeToStandardStreams;
    const RestoringRights rights = restoringRightsOf(backends);
    SystemProxySettings proxySettings(std::move(backends.proxyConfig), log);
    const std::unique_ptr<DnsSettings> dnsSettings = makeDnsSettings(backends, log);
    DnsChange dnsChange;
    return restoreRecordedChanges(record, {proxySettings, *dnsSettings, dnsChange}, log, rights);
}

bool restoreRecordedChangesOfSystem(SystemChangeRecord& record)
{
    if (record.isEmpty())
        return true;
    return restoreRecordedChanges(record, makeSystemBackends(proxy::writeToStandardStreams));
}

}  // namespace tavonix::bridge
