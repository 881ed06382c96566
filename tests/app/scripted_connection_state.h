#pragma once

// The native side's answer to "isVpnConnected" as the tests script it, for either scripted native end
// (VpnScriptedNative, ScriptedNativeEnd): a fixed answer, or the flag behind `connected`, read at each
// call so that a test can change it as it goes.
#include "contract/channel_contract.h"
#include "engine/encodable_value.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tavonix::app::testsupport {

template <typename Native>
void answerConnected(Native& native, std::shared_ptr<const bool> connected)
{
    native.answerVpnWith(contract::vpn::kIsVpnConnected,
                         [connected] { return tavonix::engine::EncodableValue(*connected); });
}

template <typename Native>
void answerConnected(Native& native, bool connected)
{
    answerConnected(native, std::make_shared<const bool>(connected));
}

// The server a running connection goes through, as "getCurrentServer" answers it (the local Squid by
// default).
template <typename Native>
void answerServerInUse(Native& native, const std::string& host = "127.0.0.1", std::int32_t port = 3128)
{
    using tavonix::engine::EncodableMap;
    using tavonix::engine::EncodableValue;
    native.answerVpnWith(contract::vpn::kGetCurrentServer, [host, port] {
        return EncodableValue(EncodableMap{{EncodableValue("host"), EncodableValue(host)},
                                           {EncodableValue("port"), EncodableValue(port)}});
    });
}

}  // namespace tavonix::app::testsupport
