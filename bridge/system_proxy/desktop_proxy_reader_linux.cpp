/*
 * Checks whether the desktop proxy stores this program wrote still carry the applied proxy.
 * GSettings is read from one `gsettings list-recursively` run, which gsettingsProxyValues flattens
 * into names such as "http.port". kioslaverc is read as a file, and kdeProxyGroup takes its proxy
 * group. Both parsers are static and keep no state. Values are compared as text, so ports become
 * decimal strings before matching.
 */
#include "system_proxy/desktop_proxy_reader.h"

#include "platform/command_output.h"
#include "system_proxy/gsettings_proxy_config.h"
#include "system_proxy/kde_proxy_config.h"

#include <glib.h>

#include <fstream>
#include <sstream>
#include <utility>

namespace tavonix::bridge {

namespace {

std::string trimmed(const std::string& text)
{
    // Trims spaces, tabs and carriage returns at both ends, so "  ProxyType=1\r" from a CRLF file
    // becomes "ProxyType=1"; all-blank text gives empty.
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// KConfig's escapes: \s (a space it must keep), \t, \n, \r, \\.
std::string unescapedKConfigValue(const std::string& value)
{
    std::string plain;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and is kept as it is.
        if (value[i] != '\\' || i + 1 == value.size()) {
            plain += value[i];
            continue;
        }
        const char next = value[++i];
        // Any other escaped character stands for itself, so "\x" gives "x" and a doubled backslash
        // gives one.
        plain += next == 's' ? ' ' : next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return plain;
}

// A GVariant in text form ("'auto'", "20888", "@s 'x'") as plain text; the text itself when it
// does not parse.
std::string plainVariantText(const std::string& text)
{
    GVariant* value = g_variant_parse(nullptr, text.c_str(), nullptr, nullptr, nullptr);
    if (value == nullptr)
        return text;
    std::string plain;
    // Only strings and 32-bit integers are unwrapped; a list of hosts or a boolean keeps its
    // listed text.
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
        plain = g_variant_get_string(value, nullptr);
    else if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32))
        plain = std::to_string(g_variant_get_int32(value));
    else
        plain = text;
    g_variant_unref(value);
    return plain;
}

std::string kdeProxyAddress(const AppliedProxy& applied)
{
    return "http://" + applied.host + " " + std::to_string(applied.port);
}

}  // namespace

DesktopProxyReader::DesktopProxyReader(SystemProxyReach reach, bool gsettingsWritten, std::string kioslaverc)
    : reach_(reach), gsettingsWritten_(gsettingsWritten), kioslaverc_(std::move(kioslaverc))
{}

bool DesktopProxyReader::stillHolds(const AppliedProxy& applied)
{
    // A store that was not written passes; with both written, both must still hold.
    return (!gsettingsWritten_ || gsettingsHolds(applied)) && (kioslaverc_.empty() || kioslavercHolds(applied));
}

bool DesktopProxyReader::gsettingsHolds(const AppliedProxy& applied) const
{
    const std::optional<std::string> listing =
        commandOutput({"gsettings", "list-recursively", GSettingsProxyConfig::kSchemaId});
    // A failed or missing `gsettings` run counts as unchanged, not as an outside edit.
    if (!listing)
        return true;
    // Indexing with [] yields an empty string for an absent key, so the comparison for that key
    // fails.
    std::map<std::string, std::string> values = gsettingsProxyValues(*listing);
    if (applied.mode == ProxyMode::Pac)
        return values["mode"] == "auto" && values["autoconfig-url"] == applied.autoConfigUrl;
    const std::string port = std::to_string(applied.port);
    return values["mode"] == "manual" && values["http.host"] == applied.host && values["http.port"] == port
           && values["https.host"] == applied.host && values["https.port"] == port;
}

bool DesktopProxyReader::kioslavercHolds(const AppliedProxy& applied) const
{
    std::ifstream file(kioslaverc_);
    std::stringstream text;
    text << file.rdbuf();
    // A file we wrote that is gone no longer says what we wrote.
    std::map<std::string, std::string> group = kdeProxyGroup(text.str());
    // In PAC mode only the type and script URL are compared; in manual mode the type and both
    // proxy addresses are.
    if (applied.mode == ProxyMode::Pac)
        return group[KdeProxyConfig::kTypeKey] == KdeProxyConfig::kAutoConfigType
               && group[KdeProxyConfig::kScriptKey] == applied.autoConfigUrl;
    return group[KdeProxyConfig::kTypeKey] == KdeProxyConfig::kManualType
           && group[KdeProxyConfig::kHttpKey] == kdeProxyAddress(applied)
           && group[KdeProxyConfig::kHttpsKey] == kdeProxyAddress(applied);
}

std::map<std::string, std::string> DesktopProxyReader::kdeProxyGroup(const std::string& text)
{
    // Only the group whose trimmed header equals "[Proxy Settings]" is read; any other header
    // closes it.
    const std::string header = std::string("[") + KdeProxyConfig::kGroup + "]";
    std::map<std::string, std::string> values;
    bool inGroup = false;
    std::stringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::string entry = trimmed(line);
        if (entry.empty() || entry.front() == '#')
            continue;
        if (entry.front() == '[') {
            inGroup = entry == header;
            continue;
        }
        const std::size_t equals = entry.find('=');
        // Lines without '=' are skipped, and a later duplicate key overwrites the earlier one.
        if (!inGroup || equals == std::string::npos)
            continue;
        std::string key = trimmed(entry.substr(0, equals));
        // "ProxyType[$i]=1" is stored under "ProxyType".
        const std::size_t flags = key.find('[');
        if (flags != std::string::npos)
            key = trimmed(key.substr(0, flags));
        values[key] = unescapedKConfigValue(trimmed(entry.substr(equals + 1)));
    }
    return values;
}

std::map<std::string, std::string> DesktopProxyReader::gsettingsProxyValues(const std::string& listing)
{
    const std::string schema = GSettingsProxyConfig::kSchemaId;
    std::map<std::string, std::string> values;
    std::stringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        // "<schema> <key> <value>"; a child schema is "<schema>.http".
        const std::size_t keyStart = line.find(' ');
        // A line needs two spaces, after the schema and after the key; the value keeps any spaces
        // of its own.
        const std::size_t valueStart = keyStart == std::string::npos ? keyStart : line.find(' ', keyStart + 1);
        if (valueStart == std::string::npos || line.compare(0, schema.size(), schema) != 0)
            continue;
        // "org.gnome.system.proxy.http port 8080" gives child ".http" and the entry "http.port" =
        // "8080".
        const std::string child = line.substr(schema.size(), keyStart - schema.size());  // "" or ".http"
        // A name that merely starts with the schema id, without a dot after it, belongs to another
        // schema and is skipped.
        if (!child.empty() && child.front() != '.')
            continue;
        const std::string key = line.substr(keyStart + 1, valueStart - keyStart - 1);
        values[child.empty() ? key : child.substr(1) + "." + key] = plainVariantText(line.substr(valueStart + 1));
    }
    return values;
}

}  // namespace tavonix::bridge
