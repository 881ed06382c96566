/*
 * Switches the desktop proxy settings in GSettings between an automatic configuration URL and no
 * proxy. Both methods open the proxy schema through openProxySettings, write their keys and flush
 * with g_settings_sync. A failure comes back as a reason text and success as nullopt. The handle
 * releases its object with g_object_unref when it leaves scope.
 */
#include "gsettings_proxy_config.h"

#include <gio/gio.h>

#include <memory>

namespace tavonix::bridge {

namespace {

struct GObjectRelease {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using SettingsHandle = std::unique_ptr<GSettings, GObjectRelease>;

// g_settings_new aborts the process for an unknown schema, so the schema is looked up first.
SettingsHandle openProxySettings()
{
    // Null when no schema source is available, which is reported like a missing schema.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source == nullptr)
        return nullptr;
    // TRUE also searches the parent sources; the schema reference serves only the check and is
    // released before the settings object is made from the id.
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, GSettingsProxyConfig::kSchemaId, TRUE);
    if (schema == nullptr)
        return nullptr;
    g_settings_schema_unref(schema);
    return SettingsHandle(g_settings_new(GSettingsProxyConfig::kSchemaId));
}

std::string missingSchemaReason() { return std::string("GSettings schema ") + GSettingsProxyConfig::kSchemaId + " 不可用"; }

std::string refusedKeyReason(const char* key) { return std::string("GSettings key ") + key + " 不可写"; }

}  // namespace

std::optional<std::string> GSettingsProxyConfig::useAutoConfigUrl(const std::string& url)
{
    SettingsHandle settings = openProxySettings();
    if (!settings)
        return missingSchemaReason();
    // Both keys change together or neither does: apply() writes the delayed changes as one.
    g_settings_delay(settings.get());
    // A write fails for a key that isn't writable; revert drops the delayed changes, so the URL is
    // not applied alone.
    if (!g_settings_set_string(settings.get(), "autoconfig-url", url.c_str())) {
        g_settings_revert(settings.get());
        return refusedKeyReason("autoconfig-url");
    }
    if (!g_settings_set_string(settings.get(), "mode", "auto")) {
        g_settings_revert(settings.get());
        return refusedKeyReason("mode");
    }
    g_settings_apply(settings.get());
    // Waits until the writes reach the backend, so they are not lost if the process ends soon
    // after.
    g_settings_sync();
    return std::nullopt;
}

std::optional<std::string> GSettingsProxyConfig::useDirect()
{
    SettingsHandle settings = openProxySettings();
    if (!settings)
        return missingSchemaReason();
    // Only the mode changes; autoconfig-url keeps the value written earlier.
    if (!g_settings_set_string(settings.get(), "mode", "none"))
        return refusedKeyReason("mode");
    g_settings_sync();
    return std::nullopt;
}

}  // namespace tavonix::bridge
