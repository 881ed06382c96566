/*
 * Runs the DNS helper. The arguments are parsed into a request, every named adapter is checked
 * against the current adapter list, and the changer sets or resets the DNS of exactly those
 * adapters. The outcome is mapped to an exit status. runDnsHelperOfSystem connects it to the
 * system's adapter source and command runner through a log sink that drops every message.
 */
#include "dns_helper.h"

#include "command_dns_changer.h"
#include "dns_helper_request.h"
#include "system_backends.h"

#include <algorithm>
#include <optional>

namespace tavonix::bridge {

namespace {

// True when each requested name equals some listed adapter's friendlyName; an empty request list
// passes.
bool everyAdapterIsListed(const std::vector<std::string>& names, const std::vector<NetworkAdapter>& listed)
{
    return std::all_of(names.begin(), names.end(), [&listed](const std::string& name) {
        return std::any_of(listed.begin(), listed.end(),
                           [&name](const NetworkAdapter& adapter) { return adapter.friendlyName == name; });
    });
}

// The helper has no log: its only output is the exit status.
void discard(LogLevel, std::string_view) {}

}  // namespace

std::uint32_t runDnsHelper(const std::vector<std::string>& argumentsAfterOption, NetworkAdapterSource& adapters,
                           AdapterDnsChanger& changer)
{
    const std::optional<DnsHelperRequest> request = DnsHelperRequest::parse(argumentsAfterOption);
    if (!request)
        return DnsHelperRequest::kRefusedExitCode;
    const std::optional<std::vector<NetworkAdapter>> listed = adapters.listAdapters();
    // A failed listing or any unknown name refuses the whole request before anything is changed.
    if (!listed || !everyAdapterIsListed(request->adapters, *listed))
        return DnsHelperRequest::kRefusedExitCode;
    const AdapterDnsChanger::Result result = request->action == DnsHelperRequest::Action::Set
                                                 ? changer.setServer(request->adapters, request->server)
                                                 : changer.resetToAutomatic(request->adapters);
    // Anything short of every requested adapter counts as refused, e.g. 3 requested and 2 changed,
    // so exitCodeFor only sees complete results.
    if (result.declined || result.changed.size() != request->adapters.size())
        return DnsHelperRequest::kRefusedExitCode;
    return DnsHelperRequest::exitCodeFor(result.changed);
}

std::uint32_t runDnsHelperOfSystem(const std::vector<std::string>& argumentsAfterOption)
{
    const LogSink silent = discard;
    const std::unique_ptr<NetworkAdapterSource> adapters = makeSystemAdapterSource(silent);
    CommandDnsChanger changer(makeSystemCommandRunner(silent));
    return runDnsHelper(argumentsAfterOption, *adapters, changer);
}

}  // namespace tavonix::bridge
