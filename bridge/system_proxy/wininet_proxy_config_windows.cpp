/*
 * Writes the LAN connection's proxy options through a replaceable InternetSetOptionW hook. Each
 * use* method builds an array of per-connection options, and writeOptions wraps it in a list,
 * sends it and then notifies running programs. Texts are converted from the ANSI code page into
 * wide strings held as locals, so the pointers stored in the options stay valid until writeOptions
 * returns.
 */
#include "system_proxy/wininet_proxy_config.h"

#include <windows.h>
#include <wininet.h>

#include <string>
#include <utility>

namespace tavonix::bridge {

namespace {

std::wstring wideFromAnsi(const std::string& text)
{
    // A length of -1 counts the terminator too, so "abc" gives 4.
    const int length = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    // When the conversion fails, a single null keeps data() pointing at an empty string.
    std::wstring wide(length > 0 ? length : 1, L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), length);
    return wide;
}

}  // namespace

bool WinInetProxyConfig::setOptionOfSystem(unsigned long option, void* buffer, unsigned long length)
{
    // Without an internet handle, the option goes to the settings themselves rather than to one
    // session.
    return InternetSetOptionW(nullptr, option, buffer, length) != FALSE;
}

WinInetProxyConfig::WinInetProxyConfig(SetOption setOption) : setOption_(std::move(setOption)) {}

// Writes the options for the LAN connection (no connection name), then tells running programs:
// SETTINGS_CHANGED makes them drop the settings they hold, REFRESH makes them read the new ones.
// Answers the system's error code on failure.
std::optional<std::string> WinInetProxyConfig::writeOptions(void* options, unsigned long count)
{
    INTERNET_PER_CONN_OPTION_LISTW list{};
    // WinINet reads dwSize to know which layout of the list it was given.
    list.dwSize = sizeof list;
    // A null connection name selects the LAN settings.
    list.pszConnection = nullptr;
    list.dwOptionCount = count;
    list.pOptions = static_cast<INTERNET_PER_CONN_OPTIONW*>(options);
    // GetLastError is read straight after the failed call, before any other call can overwrite it.
    if (!setOption_(INTERNET_OPTION_PER_CONNECTION_OPTION, &list, sizeof list))
        return std::to_string(GetLastError());
    // The results of both notifications are ignored, because the options were already stored.
    setOption_(INTERNET_OPTION_SETTINGS_CHANGED, nullptr, 0);
    setOption_(INTERNET_OPTION_REFRESH, nullptr, 0);
    return std::nullopt;
}

std::optional<std::string> WinInetProxyConfig::useAutoConfigUrl(const std::string& url)
{
    std::wstring wideUrl = wideFromAnsi(url);
    INTERNET_PER_CONN_OPTIONW options[2]{};
    options[0].dwOption = INTERNET_PER_CONN_AUTOCONFIG_URL;
    // The pointer is into wideUrl, which outlives the writeOptions call below.
    options[0].Value.pszValue = wideUrl.data();
    options[1].dwOption = INTERNET_PER_CONN_FLAGS;
    // The flags are replaced as a whole, so auto-detection and a manual proxy server are cleared,
    // which is what the reader's stillHolds checks for.
    options[1].Value.dwValue = PROXY_TYPE_AUTO_PROXY_URL;
    return writeOptions(options, 2);
}

std::optional<std::string> WinInetProxyConfig::useProxyServer(const std::string& host, std::uint16_t port)
{
    std::wstring server = wideFromAnsi(host + ":" + std::to_string(port));
    // The list is copied because pszValue takes a writable pointer, not a pointer to a constant.
    std::wstring bypass = kBypassList;
    INTERNET_PER_CONN_OPTIONW options[3]{};
    options[0].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
    options[0].Value.pszValue = server.data();
    options[1].dwOption = INTERNET_PER_CONN_PROXY_BYPASS;
    options[1].Value.pszValue = bypass.data();
    options[2].dwOption = INTERNET_PER_CONN_FLAGS;
    // Only the proxy flag is set, so a PAC URL or auto-detection cannot take precedence over the
    // server.
    options[2].Value.dwValue = PROXY_TYPE_PROXY;
    return writeOptions(options, 3);
}

std::optional<std::string> WinInetProxyConfig::useDirect()
{
    INTERNET_PER_CONN_OPTIONW option{};
    option.dwOption = INTERNET_PER_CONN_FLAGS;
    // Only the flags are written: the stored PAC URL and proxy server stay in place, but they are
    // no longer used.
    option.Value.dwValue = PROXY_TYPE_DIRECT;
    return writeOptions(&option, 1);
}

}  // namespace tavonix::bridge
