#include "dns/dns_commands.h"

#include "platform/windows_command_line.h"

#include <windows.h>

namespace tavonix::bridge {

namespace {

// %SystemRoot%\System32\netsh.exe: a bare "netsh.exe" would be looked for in the program's folder
// and the current folder before the system's.
std::string netshPath()
{
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return {};
    const std::wstring path = std::wstring(folder, length) + L"\\netsh.exe";
    return utf8FromWide(path.c_str());
}

}  // namespace

// netsh.exe is started directly (no cmd.exe); the runner quotes every argument, so the adapter's
// name reaches netsh as one argument whatever it contains.
std::vector<std::string> setDnsCommand(const std::string& adapterName, const std::string& server)
{
    return {netshPath(), "interface", "ip", "set", "dns", adapterName, "static", server, "primary"};
}

std::vector<std::string> resetDnsCommand(const std::string& adapterName)
{
    return {netshPath(), "interface", "ip", "set", "dns", adapterName, "dhcp"};
}

}  // namespace tavonix::bridge
