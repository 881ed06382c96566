#include "system_proxy/gsettings_proxy_config.h"

#include <gio/gio.h>

#include <memory>

namespace tavonix::bridge {

namespace {

// Local and private addresses stay direct in manual mode; null ends the list, as GLib wants.
constexpr const char* kIgnoredHosts[] = {"localhost", "127.0.0.0/8", "::1", "10.0.0.0/8", "192.168.0.0/16", nullptr};

struct GObjectRelease {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using SettingsHandle = std::unique_ptr<GSettings, GObjectRelease>;

// g_settings_new aborts the process for an unknown schema, so the schema is looked up first.
SettingsHandle openProxySettings()
{
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source == nullptr)
        return nullptr;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, GSettingsProxyConfig::kSchemaId, TRUE);
    if (schema == nullptr)
        return nullptr;
    g_settings_schema_unref(schema);
    return SettingsHandle(g_settings_new(GSettingsProxyConfig::kSchemaId));
}

std::string missingSchemaReason()
{
    return std::string("GSettings schema ") + GSettingsProxyConfig::kSchemaId + " 不可用";
}

std::string refusedKeyReason(const char* key) { return std::string("GSettings key ") + key + " 不可写"; }

// Host and port of one protocol's child schema ("http", "https").
std::optional<std::string> writeProxyServer(GSettings* proxy, const char* protocol, const std::string& host,
                                            std::uint16_t port)
{
    SettingsHandle child(g_settings_get_child(proxy, protocol));
    const std::string hostKey = std::string(protocol) + ".host";
    if (!g_settings_set_string(child.get(), "host", host.c_str()))
        return refusedKeyReason(hostKey.c_str());
    if (!g_settings_set_int(child.get(), "port", port))
        return refusedKeyReason((std::string(protocol) + ".port").c_str());
    return std::nullopt;
}

}  // namespace

std::optional<std::string> GSettingsProxyConfig::useAutoConfigUrl(const std::string& url)
{
    SettingsHandle settings = openProxySettings();
    if (!settings)
        return missingSchemaReason();
    // Both keys change together or neither does: apply() writes the delayed changes as one.
    g_settings_delay(settings.get());
    if (!g_settings_set_string(settings.get(), "autoconfig-url", url.c_str())) {
        g_settings_revert(settings.get());
        return refusedKeyReason("autoconfig-url");
    }
    if (!g_settings_set_string(settings.get(), "mode", "auto")) {
        g_settings_revert(settings.get());
        return refusedKeyReason("mode");
    }
    g_settings_apply(settings.get());
    g_settings_sync();
    return std::nullopt;
}

std::optional<std::string> GSettingsProxyConfig::useProxyServer(const std::string& host, std::uint16_t port)
{
    SettingsHandle settings = openProxySettings();
    if (!settings)
        return missingSchemaReason();
    // The servers first: "manual" must not take effect with someone else's host in place.
    for (const char* protocol : {"http", "https"}) {
        if (std::optional<std::string> failure = writeProxyServer(settings.get(), protocol, host, port))
            return failure;
    }
    g_settings_delay(settings.get());
    if (!g_settings_set_strv(settings.get(), "ignore-hosts", kIgnoredHosts)) {
        g_settings_revert(settings.get());
        return refusedKeyReason("ignore-hosts");
    }
    if (!g_settings_set_string(settings.get(), "mode", "manual")) {
        g_settings_revert(settings.get());
        return refusedKeyReason("mode");
    }
    g_settings_apply(settings.get());
    g_settings_sync();
    return std::nullopt;
}

std::optional<std::string> GSettingsProxyConfig::useDirect()
{
    SettingsHandle settings = openProxySettings();
    if (!settings)
        return missingSchemaReason();
    if (!g_settings_set_string(settings.get(), "mode", "none"))
        return refusedKeyReason("mode");
    g_settings_sync();
    return std::nullopt;
}

}  // namespace tavonix::bridge
