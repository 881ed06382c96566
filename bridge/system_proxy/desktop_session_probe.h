#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tavonix::bridge {

// What the operating system tells about the session the program runs in: its environment, the
// process's effective user, who owns a file, which settings schemas are installed. Tests fake it.
class DesktopSessionProbe {
public:
    virtual ~DesktopSessionProbe() = default;

    virtual std::optional<std::string> environment(const char* name) const = 0;
    virtual std::uint32_t effectiveUserId() const = 0;
    // The user id owning `path`; nothing when it cannot be looked at.
    virtual std::optional<std::uint32_t> ownerOf(const std::string& path) const = 0;
    virtual bool hasSettingsSchema(const char* schemaId) const = 0;
};

}  // namespace tavonix::bridge
