/*
 * Maps the channel's mode names to ProxyMode and back; an unknown name gives nothing, and nameOf
 * gives the PAC name for every mode except Global.
 */
#include "system_proxy/proxy_mode.h"
#include "contract/channel_contract.h"

namespace tavonix::bridge {

std::optional<ProxyMode> proxyModeNamed(const std::string& name)
{
    if (name == contract::mode::kPac)
        return ProxyMode::Pac;
    if (name == contract::mode::kGlobal)
        return ProxyMode::Global;
    return std::nullopt;
}

const char* nameOf(ProxyMode mode)
{
    return mode == ProxyMode::Global ? contract::mode::kGlobal : contract::mode::kPac;
}

}  // namespace tavonix::bridge
