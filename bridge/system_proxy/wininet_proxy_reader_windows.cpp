/*
 * Reads back what the LAN connection uses now and what the machine policy says. reach asks the
 * replaceable policy read, and stillHolds fetches the flags, PAC URL and proxy server in one
 * InternetQueryOptionW call, then compares them with an applied mode.
 */
#include "system_proxy/wininet_proxy_reader.h"

#include <windows.h>
#include <wininet.h>

#include <string>
#include <utility>

namespace tavonix::bridge {

namespace {

constexpr const wchar_t* kPolicyKey = L"SOFTWARE\\Policies\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr const wchar_t* kPerUserValue = L"ProxySettingsPerUser";

// Narrow copies of the queried options, taken out of WinINet's memory by takeText.
struct LanOptions {
    DWORD flags = 0;
    std::string autoConfigUrl;
    std::string proxyServer;
};

// WinINet hands out its texts in memory the caller frees.
std::string takeText(LPWSTR text)
{
    // An option that holds no text comes back as a null pointer and yields an empty string.
    if (!text)
        return {};
    // The count includes the terminator, so the string is sized one short of it.
    const int length = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(length > 0 ? length - 1 : 0, '\0');
    if (length > 1)
        WideCharToMultiByte(CP_ACP, 0, text, -1, narrow.data(), length, nullptr, nullptr);
    // The text is freed only after it has been copied.
    GlobalFree(text);
    return narrow;
}

std::optional<LanOptions> queryLanOptions()
{
    INTERNET_PER_CONN_OPTIONW options[3]{};
    options[0].dwOption = INTERNET_PER_CONN_FLAGS;
    options[1].dwOption = INTERNET_PER_CONN_AUTOCONFIG_URL;
    options[2].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
    INTERNET_PER_CONN_OPTION_LISTW list{};
    list.dwSize = sizeof list;
    list.pszConnection = nullptr;
    list.dwOptionCount = 3;
    list.pOptions = options;
    // Passed as both the buffer size and the size written back.
    DWORD size = sizeof list;
    if (!InternetQueryOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, &size))
        return std::nullopt;
    // takeText frees each text, so neither pointer is used after this line.
    return LanOptions{options[0].Value.dwValue, takeText(options[1].Value.pszValue),
                      takeText(options[2].Value.pszValue)};
}

}  // namespace

std::optional<unsigned long> WinInetProxyReader::perUserPolicyOfSystem()
{
    DWORD value = 0;
    DWORD size = sizeof value;
    // RRF_RT_REG_DWORD accepts only a DWORD; a missing key, a missing value or another value type
    // all give nothing.
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kPolicyKey, kPerUserValue, RRF_RT_REG_DWORD, nullptr, &value, &size)
        != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

WinInetProxyReader::WinInetProxyReader(PolicyRead perUserPolicy) : perUserPolicy_(std::move(perUserPolicy)) {}

SystemProxyReach WinInetProxyReader::reach()
{
    const std::optional<unsigned long> perUser = perUserPolicy_();
    // Only an explicit 0 means the machine's settings apply; 1, any other value, or no policy at
    // all gives Desktop.
    return perUser && *perUser == 0 ? SystemProxyReach::MachinePolicy : SystemProxyReach::Desktop;
}

bool WinInetProxyReader::stillHolds(const AppliedProxy& applied)
{
    const std::optional<LanOptions> lan = queryLanOptions();
    if (!lan)
        return true;  // unreadable is no outside change
    // With auto-detection on, its result comes before either of our modes, so neither mode holds.
    if (lan->flags & PROXY_TYPE_AUTO_DETECT)
        return false;
    if (applied.mode == ProxyMode::Pac)
        return (lan->flags & PROXY_TYPE_AUTO_PROXY_URL) && lan->autoConfigUrl == applied.autoConfigUrl;
    // Global mode fails if a PAC URL is also enabled, because that URL would win; the server must
    // match the "host:port" text that useProxyServer wrote.
    return (lan->flags & PROXY_TYPE_PROXY) && !(lan->flags & PROXY_TYPE_AUTO_PROXY_URL)
           && lan->proxyServer == applied.host + ":" + std::to_string(applied.port);
}

}  // namespace tavonix::bridge
