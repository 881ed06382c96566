#pragma once

#include "temporary_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <glib.h>
#include <string>

namespace tavonix::bridge::testing {

// Puts the desktop settings of this test process into a keyfile under a temporary HOME, so tests
// write the real `org.gnome.system.proxy` schema without touching the user's desktop. GIO picks its
// backend once per process: register this as a global test environment, before any GSettings use.
class GSettingsSandbox : public ::testing::Environment {
public:
    GSettingsSandbox()
    {
        setenv("HOME", folder_.path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (folder_.path() / "config").c_str(), 1);
        setenv("GSETTINGS_BACKEND", "keyfile", 1);
    }

    // The value stored on disk for a key of the proxy schema, in GVariant text ("'auto'"), or "";
    // `child` names a child schema ("http", "https").
    static std::string storedValue(const char* key, const std::string& child = {})
    {
        const std::string group = child.empty() ? "system/proxy" : "system/proxy/" + child;
        const std::string file = std::string(std::getenv("XDG_CONFIG_HOME")) + "/glib-2.0/settings/keyfile";
        GKeyFile* keyFile = g_key_file_new();
        std::string value;
        if (g_key_file_load_from_file(keyFile, file.c_str(), G_KEY_FILE_NONE, nullptr)) {
            if (gchar* text = g_key_file_get_value(keyFile, group.c_str(), key, nullptr)) {
                value = text;
                g_free(text);
            }
        }
        g_key_file_free(keyFile);
        return value;
    }

private:
    TemporaryFolder folder_;
};

}  // namespace tavonix::bridge::testing
