// The DNS helper mode, which runs with administrator rights: it changes only what a well-formed
// request names, only adapters the system lists, and answers through its exit status alone.
#include "bridge/dns/command_dns_changer.h"
#include "bridge/dns/dns_commands.h"
#include "bridge/dns/dns_helper.h"
#include "bridge/dns/dns_helper_request.h"
#include "fixed_adapter_source.h"
#include "recording_command_runner.h"

#include <gtest/gtest.h>

namespace tavonix::bridge::testing {
namespace {

using Arguments = std::vector<std::string>;
using Commands = std::vector<std::vector<std::string>>;

// Each runHelper call builds a fresh source and changer over the same shared adapter list and
// journal, so a test can edit either one between calls.
class DnsHelperTest : public ::testing::Test {
protected:
    // Takes the arguments that follow the helper option, in the order DnsHelperRequest::arguments
    // places them after "--dns-helper", and returns the helper's exit status.
    std::uint32_t runHelper(const Arguments& argumentsAfterOption)
    {
        FixedAdapterSource source(adapters);
        CommandDnsChanger changer(std::make_unique<RecordingCommandRunner>(runs));
        return runDnsHelper(argumentsAfterOption, source, changer);
    }

    // Held by pointer so a test can assign to the list after the fixture is built, for example
    // setting it to nullopt. Later runHelper calls build their source from it and see the change.
    std::shared_ptr<AdapterList> adapters = std::make_shared<AdapterList>(std::vector<NetworkAdapter>{
        connectedEthernet("Ethernet 2"),
        connectedWireless("Wi-Fi \"Home\" 2"),
        // Listed but down: a reset of an adapter that was set while it was up must still reach it.
        {"Ethernet 3", "Realtek PCIe GbE", NetworkAdapter::kTypeEthernet, false, false},
        // A name beyond any ANSI code page arrives whole (the names are UTF-8).
        connectedEthernet("以太网 ✓"),
        // Listed and up, but nothing a connect would change.
        {"vEthernet (WSL)", "Hyper-V Virtual Ethernet Adapter", NetworkAdapter::kTypeEthernet, true, true},
        {"Office VPN", "WAN Miniport (IKEv2)", NetworkAdapter::kTypeEthernet, true, true},
        {"Loopback Pseudo-Interface 1", "Software Loopback Interface 1", NetworkAdapter::kTypeLoopback, true, true},
        {"Dial-up", "WAN Miniport (PPP)", NetworkAdapter::kTypePpp, true, true}});
    // Every runner the fixture makes records into this one journal. taken() lists the commands in
    // run order, and fail(name) makes commands naming that adapter fail.
    std::shared_ptr<SystemJournal> runs = std::make_shared<SystemJournal>();
};

TEST_F(DnsHelperTest, RunsTheToolForEveryNamedListedAdapterAndAnswersPerAdapter)
{
    // A set lists one or more adapters and then the server. Both adapters change, so the status is
    // 0 and the commands follow request order.
    EXPECT_EQ(runHelper({"set", "Ethernet 2", "Wi-Fi \"Home\" 2", "9.9.9.9"}), 0u);
    EXPECT_EQ(runs->taken(),
              (Commands{setDnsCommand("Ethernet 2", "9.9.9.9"), setDnsCommand("Wi-Fi \"Home\" 2", "9.9.9.9")}));

    runs->clear();
    // From here on Ethernet 2's command fails, but the helper still goes on to the adapters after
    // it. Ethernet 3 is down, yet its reset runs.
    runs->fail("Ethernet 2");
    // Bit 0 set: the first adapter was not changed, the others were.
    EXPECT_EQ(runHelper({"reset", "Ethernet 2", "Ethernet 3", "Wi-Fi \"Home\" 2"}), 0b001u);
    EXPECT_EQ(runs->taken(), (Commands{resetDnsCommand("Ethernet 2"), resetDnsCommand("Ethernet 3"),
                                       resetDnsCommand("Wi-Fi \"Home\" 2")}));

    runs->clear();
    EXPECT_EQ(runHelper({"set", "以太网 ✓", "9.9.9.9"}), 0u);
    EXPECT_EQ(runs->taken(), (Commands{setDnsCommand("以太网 ✓", "9.9.9.9")}));
}

TEST_F(DnsHelperTest, RefusesAnythingButAWellFormedRequestForListedAdapters)
{
    // Adds one name more than kMaxAdapters, all of them the same listed adapter, so the count
    // alone is what gets refused.
    const Arguments tooMany = [] {
        Arguments arguments{"reset"};
        for (std::size_t i = 0; i <= DnsHelperRequest::kMaxAdapters; ++i)
            arguments.push_back("Ethernet 2");
        return arguments;
    }();
    const std::vector<std::pair<const char*, Arguments>> refused{
        {"nothing", {}},
        {"unknown action", {"sett", "Ethernet 2", "9.9.9.9"}},
        {"action in capitals", {"SET", "Ethernet 2", "9.9.9.9"}},
        {"set without a server", {"set", "Ethernet 2"}},
        {"set without an adapter", {"set", "9.9.9.9"}},
        {"reset without an adapter", {"reset"}},
        {"server with a trailing space", {"set", "Ethernet 2", "9.9.9.9 "}},
        {"server of three numbers", {"set", "Ethernet 2", "9.9.9"}},
        {"server beyond 255", {"set", "Ethernet 2", "9.9.9.256"}},
        {"server as a name", {"set", "Ethernet 2", "dns.google"}},
        {"server carrying more words", {"set", "Ethernet 2", "9.9.9.9 primary"}},
        {"empty adapter name", {"reset", ""}},
        {"adapter the system does not list", {"reset", "Ethernet 2", "Ethernet 9"}},
        {"adapter name in other case", {"reset", "ethernet 2"}},
        {"adapter name with more around it", {"set", "Ethernet 2\" static 1.1.1.1 primary \"", "9.9.9.9"}},
        {"more adapters than the exit status can answer for", tooMany},
        // Only what the program itself would change: a connect sets physical adapters that are up.
        {"set of an adapter that is down", {"set", "Ethernet 3", "9.9.9.9"}},
        {"set of a virtual adapter", {"set", "Ethernet 2", "vEthernet (WSL)", "9.9.9.9"}},
        {"reset of a virtual adapter", {"reset", "vEthernet (WSL)"}},
        {"reset of a VPN adapter", {"reset", "Office VPN"}},
        {"set of the loopback", {"set", "Loopback Pseudo-Interface 1", "9.9.9.9"}},
        {"reset of a dial-up connection", {"reset", "Dial-up"}},
    };
    // The case name is printed when an expectation fails, to show which request was not refused.
    for (const auto& [name, arguments] : refused) {
        EXPECT_EQ(runHelper(arguments), DnsHelperRequest::kRefusedExitCode) << name;
    }
    // Every refusal happens before any command runs, so after all the cases the journal is still
    // empty.
    EXPECT_TRUE(runs->taken().empty());
}

TEST_F(DnsHelperTest, AnUnreadableAdapterListIsARefusal)
{
    *adapters = std::nullopt;
    EXPECT_EQ(runHelper({"reset", "Ethernet 2"}), DnsHelperRequest::kRefusedExitCode);
    EXPECT_TRUE(runs->taken().empty());
}

TEST(DnsHelperRequest, ArgumentsReadBackAsTheSameRequest)
{
    // set takes the adapters and then the server. arguments() puts the helper option first and the
    // server last.
    const DnsHelperRequest set = DnsHelperRequest::set({"Ethernet 2", "Wi-Fi \"Home\" 2"}, "8.8.8.8");
    EXPECT_EQ(set.arguments(), (Arguments{"--dns-helper", "set", "Ethernet 2", "Wi-Fi \"Home\" 2", "8.8.8.8"}));
    const DnsHelperRequest reset = DnsHelperRequest::reset({"eth0"});
    EXPECT_EQ(reset.arguments(), (Arguments{"--dns-helper", "reset", "eth0"}));

    for (const DnsHelperRequest& request : {set, reset}) {
        const Arguments arguments = request.arguments();
        // The option is dropped before parsing, the same way runHelper's arguments arrive. The
        // parsed request must match field by field.
        const std::optional<DnsHelperRequest> read =
            DnsHelperRequest::parse(Arguments(arguments.begin() + 1, arguments.end()));
        ASSERT_TRUE(read);
        EXPECT_EQ(read->action, request.action);
        EXPECT_EQ(read->adapters, request.adapters);
        EXPECT_EQ(read->server, request.server);
    }
}

TEST(DnsHelperRequest, ExitStatusCarriesEachAdaptersOutcomeOrAWholeFailure)
{
    struct Case {
        std::uint32_t exitCode;
        std::size_t adapters;
        std::optional<std::vector<bool>> changed;
    };
    // Bit i of the status is set when adapter i was not changed. For example, 0b101 with three
    // adapters reads as false, true, false. A bit at or beyond the adapter count, the refusal code
    // even at the largest adapter count, a crash status, or more than kMaxAdapters adapters all
    // give nullopt.
    const std::vector<Case> cases{
        {0, 1, std::vector<bool>{true}},
        {0, 3, std::vector<bool>{true, true, true}},
        {0b101, 3, std::vector<bool>{false, true, false}},
        {0b111, 3, std::vector<bool>{false, false, false}},
        {0b1000, 3, std::nullopt},  // a bit beyond the adapters
        {1, 0, std::nullopt},
        {DnsHelperRequest::kRefusedExitCode, 3, std::nullopt},
        {DnsHelperRequest::kRefusedExitCode, DnsHelperRequest::kMaxAdapters, std::nullopt},
        {0xC0000005u, 2, std::nullopt},  // the helper crashed
        {0, DnsHelperRequest::kMaxAdapters + 1, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DnsHelperRequest::changedFromExitCode(c.exitCode, c.adapters), c.changed)
            << c.exitCode << " for " << c.adapters << " adapters";
        // Only valid answers are checked in reverse: exitCodeFor must rebuild the same status from
        // the per-adapter results.
        if (c.changed) {
            EXPECT_EQ(DnsHelperRequest::exitCodeFor(*c.changed), c.exitCode);
        }
    }
}

}  // namespace
}  // namespace tavonix::bridge::testing
