#pragma once

#include "restore/system_change_record.h"
#include "system_proxy/proxy_config_backend.h"

#include <memory>

namespace tavonix::bridge {

// Keeps the change record in step with the system proxy configuration: the mode (PAC or global)
// is noted before it is applied, the other one dropped once the new one holds, and both once the
// configuration is direct again.
class ChangeRecordingProxyConfig : public ProxyConfigBackend {
public:
    ChangeRecordingProxyConfig(std::unique_ptr<ProxyConfigBackend> system, SystemChangeRecord& record);

    std::optional<std::string> useAutoConfigUrl(const std::string& url) override;
    std::optional<std::string> useProxyServer(const std::string& host, std::uint16_t port) override;
    std::optional<std::string> useDirect() override;

private:
    // Runs `apply` between noting `mode` and keeping what the backend found before it.
    template <typename Apply>
    std::optional<std::string> applyNoted(SystemChangeRecord::Change mode, SystemChangeRecord::Change other,
                                          Apply apply);

    const std::unique_ptr<ProxyConfigBackend> system_;
    SystemChangeRecord& record_;
};

}  // namespace tavonix::bridge
