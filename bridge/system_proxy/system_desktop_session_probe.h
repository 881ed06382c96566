#pragma once

#include "system_proxy/desktop_session_probe.h"

namespace tavonix::bridge {

// The running process's own session: its environment, effective user, file owners and GIO's schemas.
class SystemDesktopSessionProbe : public DesktopSessionProbe {
public:
    std::optional<std::string> environment(const char* name) const override;
    std::uint32_t effectiveUserId() const override;
    std::optional<std::uint32_t> ownerOf(const std::string& path) const override;
    bool hasSettingsSchema(const char* schemaId) const override;
};

}  // namespace tavonix::bridge
