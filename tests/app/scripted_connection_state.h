#pragma once

// The native side's answer to "isVpnConnected" as the tests script it, for either scripted native end
// (VpnScriptedNative, ScriptedNativeEnd): a fixed answer, or the flag behind `connected`, read at each
// call so that a test can change it as it goes.
#include "contract/channel_contract.h"
#include "engine/encodable_value.h"

#include <memory>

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

}  // namespace tavonix::app::testsupport
