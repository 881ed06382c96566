#include "server_resources.h"

namespace tavonix::proxy {

void ServerResources::upstreamFailed(const LogSink& sessionLog)
{
    // The next session looks the name up again: the server may have moved.
    upstreamAddress.forget();
    if (upstreamHealth.recordFailure())
        sessionLog(LogLevel::Error, "目标代理连续多次无响应，可能已失效");
}

void ServerResources::upstreamAnswered() { upstreamHealth.recordAnswer(); }

}  // namespace tavonix::proxy
