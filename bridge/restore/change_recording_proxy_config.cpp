#include "restore/change_recording_proxy_config.h"

#include <utility>

namespace tavonix::bridge {

ChangeRecordingProxyConfig::ChangeRecordingProxyConfig(std::unique_ptr<ProxyConfigBackend> system,
                                                       SystemChangeRecord& record)
    : system_(std::move(system)), record_(record)
{}

template <typename Apply>
std::optional<std::string> ChangeRecordingProxyConfig::applyNoted(SystemChangeRecord::Change mode,
                                                                  SystemChangeRecord::Change other, Apply apply)
{
    // Before the change: a crash right after it must still find the note.
    record_.mark(mode);
    std::optional<std::string> failure = apply();
    // Also after a failure: the backend may have changed part of the settings already.
    record_.setPreviousProxySettings(system_->previousSettings());
    // A refused switch may have left parts of either mode behind; both stay noted then.
    if (!failure)
        record_.clear(other);
    return failure;
}

std::optional<std::string> ChangeRecordingProxyConfig::useAutoConfigUrl(const std::string& url)
{
    return applyNoted(SystemChangeRecord::Change::Pac, SystemChangeRecord::Change::GlobalProxy,
                      [&] { return system_->useAutoConfigUrl(url); });
}

std::optional<std::string> ChangeRecordingProxyConfig::useProxyServer(const std::string& host, std::uint16_t port)
{
    return applyNoted(SystemChangeRecord::Change::GlobalProxy, SystemChangeRecord::Change::Pac,
                      [&] { return system_->useProxyServer(host, port); });
}

std::optional<std::string> ChangeRecordingProxyConfig::useDirect()
{
    // After an unclean end only the record knows what the user had before.
    if (!record_.previousProxySettings().empty())
        system_->adoptPreviousSettings(record_.previousProxySettings());
    std::optional<std::string> failure = system_->useDirect();
    if (!failure) {
        record_.clear(SystemChangeRecord::Change::Pac);
        record_.clear(SystemChangeRecord::Change::GlobalProxy);
    }
    return failure;
}

}  // namespace tavonix::bridge
