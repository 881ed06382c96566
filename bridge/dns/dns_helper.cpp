/*
 * The helper's path is parse, list the system's adapters, check every requested name, then one
 * changer call with the whole list. Any failed step returns the refused code, and every check
 * comes before the changer runs, so a refused request changes nothing.
 */
#include "dns/dns_helper.h"

#include "dns/dns_helper_request.h"
#include "dns/dns_settings.h"

#include <algorithm>
#include <optional>

namespace tavonix::bridge {

namespace {

// What the program itself would change: a connect sets physical, connected adapters only; a reset
// hands back physical ones, also those that went down since they were set.
bool mayChange(const NetworkAdapter& adapter, DnsHelperRequest::Action action)
{
    if (!DnsSettings::isPhysical(adapter))
        return false;
    // A reset may hand back a physical adapter that has gone down since it was set; a set needs it
    // connected as well.
    return action == DnsHelperRequest::Action::Reset || DnsSettings::isConnected(adapter);
}

bool everyAdapterMayChange(const DnsHelperRequest& request, const std::vector<NetworkAdapter>& listed)
{
    // An adapter name must match a listed friendlyName exactly; one unknown or disallowed name
    // refuses the whole request. With no names in the request, all_of yields true.
    return std::all_of(request.adapters.begin(), request.adapters.end(), [&](const std::string& name) {
        const auto adapter = std::find_if(listed.begin(), listed.end(),
                                          [&name](const NetworkAdapter& entry) { return entry.friendlyName == name; });
        return adapter != listed.end() && mayChange(*adapter, request.action);
    });
}

}  // namespace

std::uint32_t runDnsHelper(const std::vector<std::string>& argumentsAfterOption, NetworkAdapterSource& adapters,
                           AdapterDnsChanger& changer)
{
    const std::optional<DnsHelperRequest> request = DnsHelperRequest::parse(argumentsAfterOption);
    if (!request)
        return DnsHelperRequest::kRefusedExitCode;
    const std::optional<std::vector<NetworkAdapter>> listed = adapters.listAdapters();
    if (!listed || !everyAdapterMayChange(*request, *listed))
        return DnsHelperRequest::kRefusedExitCode;
    const AdapterDnsChanger::Result result = request->action == DnsHelperRequest::Action::Set
                                                 ? changer.setServer(request->adapters, request->server)
                                                 : changer.resetToAutomatic(request->adapters);
    // exitCodeFor is reached only when the user consented and there is one flag per requested
    // adapter; otherwise the answer is refused.
    if (result.declined || result.changed.size() != request->adapters.size())
        return DnsHelperRequest::kRefusedExitCode;
    return DnsHelperRequest::exitCodeFor(result.changed);
}

}  // namespace tavonix::bridge
