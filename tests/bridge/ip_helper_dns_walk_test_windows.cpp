// The DNS walk over an adapter list scripted at the IP Helper boundary: which adapters get a netsh
// command, and the exact argument vectors, names with quotes and spaces included.
#include "bridge/dns/dns_change.h"
#include "bridge/dns/dns_settings.h"
#include "bridge/dns/ip_helper_adapter_source.h"
#include "recording_log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace tavonix::bridge::testing {
namespace {

using Commands = std::vector<std::vector<std::string>>;

// The defaults describe a connected Ethernet adapter with a unicast address, so kMachine entries
// list only the fields that differ.
struct ScriptedAdapter {
    std::wstring friendlyName;
    std::wstring description;
    ULONG type = IF_TYPE_ETHERNET_CSMACD;
    IF_OPER_STATUS status = IfOperStatusUp;
    bool unicast = true;
};

// Lays the scripted adapters out in the caller's buffer the way GetAdaptersAddresses does: linked
// entries followed by the strings they point to. Answers a code of its own instead when given one.
class ScriptedAdapterQuery {
public:
    // A failure code other than NO_ERROR makes every call return that code without touching the
    // buffer or the size.
    explicit ScriptedAdapterQuery(std::vector<ScriptedAdapter> adapters, ULONG failure = NO_ERROR)
        : adapters_(std::move(adapters)), failure_(failure)
    {}

    // Follows the two-call protocol. A null or short buffer gets the needed size and
    // ERROR_BUFFER_OVERFLOW; a large enough buffer is filled.
    ULONG operator()(IP_ADAPTER_ADDRESSES* buffer, ULONG* size) const
    {
        if (failure_ != NO_ERROR)
            return failure_;
        const ULONG needed = requiredSize();
        if (buffer == nullptr || *size < needed) {
            *size = needed;
            return ERROR_BUFFER_OVERFLOW;
        }
        std::memset(buffer, 0, needed);
        // Layout: the entry array first, then one unicast address that every adapter with an
        // address points to, then the strings.
        auto* unicast = reinterpret_cast<IP_ADAPTER_UNICAST_ADDRESS*>(buffer + adapters_.size());
        auto* text = reinterpret_cast<wchar_t*>(unicast + 1);
        for (std::size_t i = 0; i < adapters_.size(); ++i) {
            IP_ADAPTER_ADDRESSES& entry = buffer[i];
            const ScriptedAdapter& adapter = adapters_[i];
            entry.Length = sizeof entry;
            // Entries are chained in script order, which is the order the commands are expected
            // in.
            entry.Next = i + 1 < adapters_.size() ? &buffer[i + 1] : nullptr;
            entry.IfType = adapter.type;
            entry.OperStatus = adapter.status;
            entry.FirstUnicastAddress = adapter.unicast ? unicast : nullptr;
            entry.FriendlyName = copy(adapter.friendlyName, text);
            entry.Description = copy(adapter.description, text);
        }
        return NO_ERROR;
    }

private:
    ULONG requiredSize() const
    {
        // The size is the entries, plus one unicast address, plus each name and description with
        // their two terminators. One adapter named "Eth" with an empty description needs sizeof
        // entry + sizeof unicast + (3+0+2) wide chars.
        std::size_t bytes = adapters_.size() * sizeof(IP_ADAPTER_ADDRESSES) + sizeof(IP_ADAPTER_UNICAST_ADDRESS);
        for (const ScriptedAdapter& adapter : adapters_)
            bytes += (adapter.friendlyName.size() + adapter.description.size() + 2) * sizeof(wchar_t);
        return static_cast<ULONG>(bytes);
    }

    // Copies the text with its terminator and moves the shared cursor past it, so the next string
    // follows directly.
    static wchar_t* copy(const std::wstring& text, wchar_t*& cursor)
    {
        wchar_t* start = cursor;
        std::wmemcpy(cursor, text.c_str(), text.size() + 1);
        cursor += text.size() + 1;
        return start;
    }

    std::vector<ScriptedAdapter> adapters_;
    ULONG failure_;
};

// The tool is named by its full path in the system folder, never searched for.
std::string netsh()
{
    // GetSystemDirectoryA returns the length without the terminator, and that length sizes the
    // string.
    char folder[MAX_PATH];
    const UINT length = GetSystemDirectoryA(folder, MAX_PATH);
    return std::string(folder, length) + "\\netsh.exe";
}

// Records each command and reports success, so every walked adapter counts as changed.
class RecordingRunner : public CommandRunner {
public:
    explicit RecordingRunner(std::shared_ptr<Commands> commands) : commands_(std::move(commands)) {}
    bool run(const std::vector<std::string>& command) override
    {
        commands_->push_back(command);
        return true;
    }

private:
    std::shared_ptr<Commands> commands_;
};

class DnsWalkTest : public ::testing::Test {
protected:
    DnsSettings settingsOver(ScriptedAdapterQuery query)
    {
        // The query is stored by value in the adapter source, so each DnsSettings has its own
        // scripted machine.
        return DnsSettings(std::make_unique<IpHelperAdapterSource>(log.sink(), query),
                           std::make_unique<RecordingRunner>(commands), log.sink());
    }

    RecordingLog log;
    DnsChange change;
    std::shared_ptr<Commands> commands = std::make_shared<Commands>();
};

const std::vector<ScriptedAdapter> kMachine = {
    {L"Wi-Fi \"Home\" 2", L"Intel(R) Wi-Fi 6 AX201", IF_TYPE_IEEE80211},
    {L"vEthernet (WSL)", L"Hyper-V Virtual Ethernet Adapter"},
    {L"Ethernet 3", L"Realtek PCIe GbE", IF_TYPE_ETHERNET_CSMACD, IfOperStatusDown},
    {L"Ethernet \\\\share\\", L"Intel(R) Ethernet I219-V"},
    // Beyond any ANSI code page: the name reaches netsh whole, as UTF-8 inside the bridge.
    {L"\u4EE5\u592A\u7F51 \u2713", L"Intel(R) Ethernet I225-V"},
    {L"Loopback Pseudo-Interface 1", L"", IF_TYPE_SOFTWARE_LOOPBACK},
    {L"Cellular", L"Mobile Broadband", IF_TYPE_PPP},
    {L"Ethernet 4", L"Killer E2600", IF_TYPE_ETHERNET_CSMACD, IfOperStatusUp, false},
};

// Names with quotes, backslashes, spaces or non-ASCII text each reach the runner as one argument,
// unescaped.
TEST_F(DnsWalkTest, SetsAndResetsExactlyTheConnectedPhysicalAdaptersWithNamesAsOneArgument)
{
    DnsSettings dns = settingsOver(ScriptedAdapterQuery(kMachine));
    EXPECT_TRUE(dns.setDnsServer(change, "1.1.1.1"));
    EXPECT_EQ(*commands,
              (Commands{
                  {netsh(), "interface", "ip", "set", "dns", "Wi-Fi \"Home\" 2", "static", "1.1.1.1", "primary"},
                  {netsh(), "interface", "ip", "set", "dns", "Ethernet \\\\share\\", "static", "1.1.1.1", "primary"},
                  {netsh(), "interface", "ip", "set", "dns", "以太网 ✓", "static", "1.1.1.1", "primary"},
              }));
    EXPECT_TRUE(change.resetDue);
    EXPECT_TRUE(log.contains(LogLevel::Info, "跳过虚拟网卡: vEthernet (WSL) (Hyper-V Virtual Ethernet Adapter)"));
    // The skip line gives the adapter's IfType as a number: 23 for IF_TYPE_PPP.
    EXPECT_TRUE(log.contains(LogLevel::Info, "跳过适配器 Cellular (类型: 23)"));
    EXPECT_TRUE(log.contains(LogLevel::Info, "成功为无线网络适配器 Wi-Fi \"Home\" 2 设置DNS为 1.1.1.1"));
    EXPECT_TRUE(log.contains(LogLevel::Info, "成功为有线以太网适配器 以太网 ✓ 设置DNS为 1.1.1.1"));

    commands->clear();
    EXPECT_TRUE(dns.resetDns(change));
    EXPECT_EQ(*commands, (Commands{
                             {netsh(), "interface", "ip", "set", "dns", "Wi-Fi \"Home\" 2", "dhcp"},
                             {netsh(), "interface", "ip", "set", "dns", "Ethernet \\\\share\\", "dhcp"},
                             {netsh(), "interface", "ip", "set", "dns", "以太网 ✓", "dhcp"},
                         }));
    EXPECT_FALSE(change.resetDue);
}

TEST_F(DnsWalkTest, AFailedEnumerationChangesNothingAndSaysWhy)
{
    // A failed enumeration runs nothing, leaves no reset due, and logs the failure code as a
    // number.
    DnsSettings dns = settingsOver(ScriptedAdapterQuery({}, ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_FALSE(dns.setDnsServer(change, "1.1.1.1"));
    EXPECT_TRUE(commands->empty());
    EXPECT_FALSE(change.resetDue);
    EXPECT_TRUE(log.contains(LogLevel::Error, "GetAdaptersAddresses 失败: 8"));
}

// Unlike a failed enumeration, a readable list with no physical adapter leaves a reset due, even
// though the set returns false.
TEST_F(DnsWalkTest, NoPhysicalAdapterStillLeavesAResetDue)
{
    DnsSettings dns = settingsOver(
        ScriptedAdapterQuery(std::vector<ScriptedAdapter>{{L"Ethernet", L"VMware Virtual Ethernet Adapter"}}));
    EXPECT_FALSE(dns.setDnsServer(change, "8.8.8.8"));
    EXPECT_TRUE(commands->empty());
    EXPECT_TRUE(change.resetDue);
}

}  // namespace
}  // namespace tavonix::bridge::testing
