#include "port/port_holder.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include <algorithm>
#include <iterator>
#include <vector>

namespace tavonix::bridge {

namespace {

// The table of one address family as GetExtendedTcpTable fills it, with each socket's owning process;
// empty when the system cannot give it.
std::vector<unsigned char> tcpTableWithOwners(ULONG family)
{
    std::vector<unsigned char> buffer;
    DWORD size = 0;
    DWORD status = ERROR_INSUFFICIENT_BUFFER;
    // The table may grow between the two calls: ask again with the size it says.
    for (int attempt = 0; attempt < 4 && status == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
        buffer.resize(size);
        status = ::GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE, family,
                                       TCP_TABLE_OWNER_PID_ALL, 0);
    }
    if (status != NO_ERROR)
        buffer.clear();
    return buffer;
}

// The rows of one family's table: `Table` is the table type GetExtendedTcpTable fills for it, `addressOf`
// sets a row's local address from an entry.
template <typename Table, typename AddressOf>
std::vector<TcpTableRow> rowsOf(ULONG family, AddressOf addressOf)
{
    const std::vector<unsigned char> buffer = tcpTableWithOwners(family);
    std::vector<TcpTableRow> rows;
    if (buffer.empty())
        return rows;
    const auto* table = reinterpret_cast<const Table*>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const auto& entry = table->table[i];
        TcpTableRow row;
        addressOf(entry, row);
        row.localPort = ntohs(static_cast<u_short>(entry.dwLocalPort));
        row.listening = entry.dwState == MIB_TCP_STATE_LISTEN;
        row.pid = entry.dwOwningPid;
        rows.push_back(row);
    }
    return rows;
}

std::vector<TcpTableRow> rowsOf(LoopbackAddress address)
{
    if (address != LoopbackAddress::Ipv4) {
        return rowsOf<MIB_TCP6TABLE_OWNER_PID>(AF_INET6, [](const MIB_TCP6ROW_OWNER_PID& entry, TcpTableRow& row) {
            row.ipv6 = true;
            std::copy(std::begin(entry.ucLocalAddr), std::end(entry.ucLocalAddr), row.localAddress6.begin());
        });
    }
    return rowsOf<MIB_TCPTABLE_OWNER_PID>(AF_INET, [](const MIB_TCPROW_OWNER_PID& entry, TcpTableRow& row) {
        row.localAddress = ntohl(entry.dwLocalAddr);
    });
}

std::string utf8(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size, nullptr,
                          nullptr);
    return result;
}

// The file name of the process's image ("nginx.exe"), or empty when the process cannot be asked
// (gone, or another user's with rights we lack).
std::string imageNameOf(std::uint32_t pid)
{
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return {};
    wchar_t path[MAX_PATH * 4];
    DWORD length = static_cast<DWORD>(std::size(path));
    const bool named = ::QueryFullProcessImageNameW(process, 0, path, &length);
    ::CloseHandle(process);
    if (!named)
        return {};
    const std::wstring full(path, length);
    const std::size_t slash = full.find_last_of(L"\\/");
    return utf8(slash == std::wstring::npos ? full : full.substr(slash + 1));
}

class TcpTablePortHolderLookup : public PortHolderLookup {
public:
    using PortHolderLookup::holderOf;
    std::optional<PortHolder> holderOf(std::uint16_t port, LoopbackAddress address) override
    {
        const std::optional<TcpTableRow> row = rowHoldingLoopbackPort(rowsOf(address), port, address);
        // Process 0 owns no socket: a table that names none (Wine's) leaves the holder unknown.
        if (!row || row->pid == 0)
            return std::nullopt;
        const std::string program = imageNameOf(row->pid);
        return PortHolder{program.empty() ? "未知程序" : program, row->pid};
    }
};

}  // namespace

std::uint32_t currentProcessId() { return static_cast<std::uint32_t>(::GetCurrentProcessId()); }

std::unique_ptr<PortHolderLookup> systemPortHolderLookup() { return std::make_unique<TcpTablePortHolderLookup>(); }

}  // namespace tavonix::bridge
