#pragma once

#include "bridge/system_proxy/proxy_config_backend.h"
#include "system_journal.h"

#include <memory>

namespace tavonix::bridge::testing {

// Stands in for the desktop's proxy settings: changes go into the journal as
// {"proxy-config", "auto", url}, {"proxy-config", "manual", "host:port"} and {"proxy-config", "none"};
// failing "auto", "manual" or "none" refuses them.
class RecordingProxyConfig : public ProxyConfigBackend {
public:
    explicit RecordingProxyConfig(std::shared_ptr<SystemJournal> journal) : journal_(std::move(journal)) {}

    std::optional<std::string> useAutoConfigUrl(const std::string& url) override
    {
        return journal_->add({"proxy-config", "auto", url}) ? std::nullopt : std::optional<std::string>("5");
    }
    std::optional<std::string> useProxyServer(const std::string& host, std::uint16_t port) override
    {
        return journal_->add({"proxy-config", "manual", host + ":" + std::to_string(port)})
                   ? std::nullopt
                   : std::optional<std::string>("5");
    }
    std::optional<std::string> useDirect() override
    {
        return journal_->add({"proxy-config", "none"}) ? std::nullopt : std::optional<std::string>("5");
    }

private:
    std::shared_ptr<SystemJournal> journal_;
};

}  // namespace tavonix::bridge::testing
