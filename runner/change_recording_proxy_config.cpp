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
    std::optional<std::string> failure = system_->useAutoConfigUrl(url);
    // Also after a failure: the backend may have changed part of the settings already.
    record_.setPreviousProxySettings(system_->previousSettings());
    return failure;
}

std::optional<std::string> ChangeRecordingProxyConfig::useDirect()
{
    // After an unclean end only the record knows what the user had before.
    if (!record_.previousProxySettings().empty())
        system_->adoptPreviousSettings(record_.previousProxySettings());
    std::optional<std::string> failure = system_->useDirect();
    if (!failure)
        record_.clear(SystemChangeRecord::Change::Pac);
    return failure;
}

}  // namespace tavonix::runner
