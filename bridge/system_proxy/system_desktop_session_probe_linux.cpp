/*
 * Answers questions about the running process's own session: an environment variable, the
 * effective user ID, the owner of a file, and whether GIO's default schema source knows a settings
 * schema. Each answer is read fresh on every call, and nothing is cached between calls.
 */
#include "system_proxy/system_desktop_session_probe.h"

#include <gio/gio.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace tavonix::bridge {

std::optional<std::string> SystemDesktopSessionProbe::environment(const char* name) const
{
    const char* value = std::getenv(name);
    // A variable that is set but empty comes back as an empty string, not as nothing.
    return value ? std::optional<std::string>(value) : std::nullopt;
}

std::uint32_t SystemDesktopSessionProbe::effectiveUserId() const { return ::geteuid(); }

std::optional<std::uint32_t> SystemDesktopSessionProbe::ownerOf(const std::string& path) const
{
    struct stat status {};
    // stat follows symbolic links, and any failure, such as a missing path, gives nothing.
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return status.st_uid;
}

bool SystemDesktopSessionProbe::hasSettingsSchema(const char* schemaId) const
{
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source == nullptr)
        return false;
    // TRUE makes the lookup search the parent sources as well.
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, schemaId, TRUE);
    if (schema == nullptr)
        return false;
    // The lookup hands back a reference that the caller owns; only existence matters here, so it
    // is dropped at once.
    g_settings_schema_unref(schema);
    return true;
}

}  // namespace tavonix::bridge
