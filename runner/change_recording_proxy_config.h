#pragma once

#include "proxy_config_backend.h"
#include "system_change_record.h"

#include <memory>

namespace tavonix::runner {

// Keeps the change record in step with the system proxy configuration: noted before the PAC URL
// is applied, dropped once the configuration is direct again.
class ChangeRecordingProxyConfig : public bridge::ProxyConfigBackend {
public:
    ChangeRecordingProxyConfig(std::unique_ptr<bridge::ProxyConfigBackend> system, SystemChangeRecord& record);

    std::optional<std::string> useAutoConfigUrl(const std::string& url) override;
    std::optional<std::string> useDirect() override;

private:
    const std::unique_ptr<bridge::ProxyConfigBackend> system_;
    SystemChangeRecord& record_;
};

}  // namespace tavonix::runner
