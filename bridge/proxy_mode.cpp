/*
 * Maps mode names to modes and back; an unknown name gives no mode, and any mode other than Global
 * is named "pac".
 */
#include "proxy_mode.h"

namespace tavonix::bridge {

std::optional<ProxyMode> proxyModeNamed(const std::string& name)
{
    if (name == "pac")
        return ProxyMode::Pac;
    if (name == "global")
        return ProxyMode::Global;
    return std::nullopt;
}

const char* nameOf(ProxyMode mode) { return mode == ProxyMode::Global ? "global" : "pac"; }

}  // namespace tavonix::bridge
