#include "channels/bridge_state.h"

#include <utility>

namespace tavonix::bridge {

BridgeState::BridgeState(LogSink sink) : log(std::move(sink)), tcpConnections(log) {}

std::map<std::string, std::string> BridgeState::unconnectedServer()
{
    return {{"host", "未连接"}, {"port", "0"}, {"title", "未连接"}};
}

}  // namespace tavonix::bridge
