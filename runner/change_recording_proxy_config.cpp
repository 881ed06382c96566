#include "change_recording_proxy_config.h"

#include <utility>

namespace tavonix::runner {

ChangeRecordingProxyConfig::ChangeRecordingProxyConfig(std::unique_ptr<bridge::ProxyConfigBackend> system,
                                                       SystemChangeRecord& record)
    : system_(std::move(system)), record_(record)
{
}

std::optional<std::string> ChangeRecordingProxyConfig::useAutoConfigUrl(const std::string& url)
{
    // Before the change: a crash right after it must still find the note.
    record_.mark(SystemChangeRecord::Change::Pac);
    return system_->useAutoConfigUrl(url);
}

std::optional<std::string> ChangeRecordingProxyConfig::useDirect()
{
    std::optional<std::string> failure = system_->useDirect();
    if (!failure)
        record_.clear(SystemChangeRecord::Change::Pac);
    return failure;
}

}  // namespace tavonix::runner
