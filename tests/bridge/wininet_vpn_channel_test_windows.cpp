// "startVpn" and "stopVpn" through the real VPN channel handler with the real WinINet backend: the
// current user's LAN proxy options, read back with InternetQueryOptionW, show the route PAC while
// connected and direct afterwards. DNS runs over a scripted adapter list and a recording runner.
#include "bridge/channels/vpn_channel_handler.h"
#include "bridge/dns/ip_helper_adapter_source.h"
#include "bridge/system_proxy/pac_urls.h"
#include "bridge/system_proxy/wininet_proxy_config.h"
#include "bridge/system_proxy/wininet_proxy_reader.h"
#include "recording_log.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <wininet.h>

#include <memory>
#include <optional>
#include <vector>

namespace tavonix::bridge::testing {
namespace {

using engine::EncodableMap;
using engine::EncodableValue;

// The four LAN proxy values read back for the current user. `flags` holds the PROXY_TYPE_* bits.
// Each string is empty when WinINet reports no value for it.
struct LanProxyOptions {
    DWORD flags = 0;
    std::wstring autoConfigUrl;
    std::wstring proxyServer;
    std::wstring proxyBypass;
};

// WinINet hands out each string of a per-connection query for the caller to free with GlobalFree.
// This copies the string and frees it, so the result owns nothing from WinINet. A null pointer
// means the option has no value and gives an empty string.
std::wstring takeText(LPWSTR text)
{
    if (!text)
        return {};
    std::wstring copy = text;
    GlobalFree(text);
    return copy;
}

// Reads all four options in one InternetQueryOptionW call with a null internet handle. That
// addresses the process-wide settings of the current user rather than one session.
LanProxyOptions queryLanProxyOptions()
{
    INTERNET_PER_CONN_OPTIONW options[4]{};
    options[0].dwOption = INTERNET_PER_CONN_FLAGS;
    options[1].dwOption = INTERNET_PER_CONN_AUTOCONFIG_URL;
    options[2].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
    options[3].dwOption = INTERNET_PER_CONN_PROXY_BYPASS;
    // Value-initialising the list leaves pszConnection null. A null connection selects the LAN
    // settings rather than a dial-up or VPN entry.
    INTERNET_PER_CONN_OPTION_LISTW list{};
    list.dwSize = sizeof list;
    list.dwOptionCount = 4;
    list.pOptions = options;
    // `size` goes in as the list's size and may be rewritten by the call. It is not read
    // afterwards.
    DWORD size = sizeof list;
    LanProxyOptions result;
    // On failure the test is marked failed and an all-empty result comes back. The callers' checks
    // then fail with their own messages instead of reading unset option values.
    if (!InternetQueryOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, &size)) {
        ADD_FAILURE() << "InternetQueryOptionW failed: " << GetLastError();
        return result;
    }
    // Each string output goes through takeText exactly once, so every allocation WinINet made for
    // this query is freed.
    result.flags = options[0].Value.dwValue;
    result.autoConfigUrl = takeText(options[1].Value.pszValue);
    result.proxyServer = takeText(options[2].Value.pszValue);
    result.proxyBypass = takeText(options[3].Value.pszValue);
    return result;
}

// Wine's WinINet accepts the auto-configuration options but neither stores nor reports them.
bool runningUnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// Each char becomes one wchar_t. The result therefore matches the wide string WinINet stores only
// for ASCII input, such as the PAC URL compared below.
std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Keeps the handler's one answer.
class CapturedResult : public engine::MethodResult {
public:
    // Holds a reference to a local of call(). call() reads that local right after handleMethodCall
    // returns, so these tests see a value only when the handler answers before returning.
    explicit CapturedResult(std::optional<EncodableValue>& value) : value_(value) {}

protected:
    void answerSuccess(const EncodableValue& value) override { value_ = value; }
    // An error or not-implemented answer leaves the value empty and fails the test. call() then
    // returns nullopt, and the ASSERT_EQ against `true` in the test fails as well.
    void answerError(const std::string& code, const std::string&, const EncodableValue&) override
    {
        ADD_FAILURE() << "error answer " << code;
    }
    void answerNotImplemented() override { ADD_FAILURE() << "not implemented"; }

private:
    std::optional<EncodableValue>& value_;
};

// Reports every command as run successfully without running anything. The DNS side of the handler
// therefore changes nothing on the machine.
class AcceptingRunner : public CommandRunner {
public:
    bool run(const std::vector<std::string>&) override { return true; }
};

// Follows the two-call size protocol of adapter enumeration. A first call with a null or short
// buffer sets `*size` to the size of one adapter plus one unicast entry and returns
// ERROR_BUFFER_OVERFLOW. A second call with that much space fills in one Ethernet adapter that is
// up.
ULONG oneEthernetAdapter(IP_ADAPTER_ADDRESSES* buffer, ULONG* size)
{
    // Static, so the name pointers written into the caller's buffer stay valid after this function
    // returns.
    static const wchar_t kName[] = L"Ethernet";
    static const wchar_t kDescription[] = L"Intel(R) Ethernet";
    const ULONG needed = sizeof(IP_ADAPTER_ADDRESSES) + sizeof(IP_ADAPTER_UNICAST_ADDRESS);
    if (buffer == nullptr || *size < needed) {
        *size = needed;
        return ERROR_BUFFER_OVERFLOW;
    }
    // Zeroing leaves Next null, so the list has exactly one adapter. It also leaves every other
    // pointer, including the DNS server list, null.
    ZeroMemory(buffer, needed);
    buffer->Length = sizeof *buffer;
    buffer->FriendlyName = const_cast<wchar_t*>(kName);
    buffer->Description = const_cast<wchar_t*>(kDescription);
    buffer->IfType = IF_TYPE_ETHERNET_CSMACD;
    buffer->OperStatus = IfOperStatusUp;
    // The unicast entry is placed directly after the adapter in the same buffer, which is why
    // `needed` counts both structures. The entry stays zeroed.
    buffer->FirstUnicastAddress = reinterpret_cast<IP_ADAPTER_UNICAST_ADDRESS*>(buffer + 1);
    return NO_ERROR;
}

class WinInetVpnChannelTest : public ::testing::Test {
protected:
    // Every test starts with the real WinINet backend, which writes the current user's settings.
    // Tests that need a reader or a recording setter swap the handler out through useSystemProxy.
    WinInetVpnChannelTest()
    {
        useSystemProxy(std::make_unique<SystemProxySettings>(std::make_unique<WinInetProxyConfig>(), log.sink()));
    }
    // The last handler is shut down before the members are destroyed. Tests that build their own
    // handler are covered as well.
    ~WinInetVpnChannelTest() override { handler->shutDown(); }

    // A new handler over `settings`: the earlier one is shut down first, as the runner's teardown does.
    void useSystemProxy(std::unique_ptr<SystemProxySettings> settings)
    {
        if (handler)
            handler->shutDown();
        // Both settle times are zero, so start and stop do not wait. With port 0 the tests read
        // the port actually used from localProxy()->boundPort().
        const VpnChannelOptions options{.localProxyPort = 0,
                                        .startVpnSettleTime = std::chrono::milliseconds(0),
                                        .stopVpnSettleTime = std::chrono::milliseconds(0)};
        // The handler, the proxy settings and the DNS settings all log into the same RecordingLog.
        // log.contains can therefore check messages from any of them.
        handler = std::make_unique<VpnChannelHandler>(
            log.sink(), std::move(settings),
            std::make_unique<DnsSettings>(std::make_unique<IpHelperAdapterSource>(log.sink(), oneEthernetAdapter),
                                          std::make_unique<AcceptingRunner>(), log.sink()),
            options);
    }

    // Sends one method call and returns the success value, or nullopt when the handler answered
    // otherwise.
    std::optional<EncodableValue> call(const std::string& method, EncodableValue arguments = {})
    {
        std::optional<EncodableValue> value;
        handler->handleMethodCall(engine::MethodCall(method, std::move(arguments)),
                                  std::make_unique<CapturedResult>(value));
        return value;
    }

    // Declared before `handler`, so the handler is destroyed first. It never outlives the log
    // whose sink it was given.
    RecordingLog log;
    std::unique_ptr<VpnChannelHandler> handler;
};

TEST_F(WinInetVpnChannelTest, StartVpnPointsTheLanProxyAtTheRoutePacAndStopVpnMakesItDirect)
{
    const EncodableMap connect{{"proxyHost", "127.0.0.1"}, {"proxyPort", std::int32_t(3128)},
                               {"username", "alice"},      {"password", "s3cr3t"},
                               {"dnsServer", "1.1.1.1"},   {"serverTitle", "Tokyo 1"}};
    // ASSERT stops the test on a failed start, so the LAN settings are never read back after it.
    ASSERT_EQ(call("startVpn", connect), EncodableValue(true));
    const LanProxyOptions connected = queryLanProxyOptions();
    if (!runningUnderWine()) {
        EXPECT_TRUE(connected.flags & PROXY_TYPE_AUTO_PROXY_URL) << connected.flags;
        EXPECT_EQ(connected.autoConfigUrl, wide(routePacUrl()));
    }
    // Checked on every platform: the PAC mode must not also switch on a fixed proxy server.
    EXPECT_FALSE(connected.flags & PROXY_TYPE_PROXY) << connected.flags;
    EXPECT_TRUE(log.contains(LogLevel::Info, "成功设置系统PAC为: " + routePacUrl()));

    ASSERT_EQ(call("stopVpn"), EncodableValue(true));
    // Compared for equality rather than by bit. After the stop no auto-config bit and no proxy bit
    // may be left, only PROXY_TYPE_DIRECT.
    EXPECT_EQ(queryLanProxyOptions().flags, static_cast<DWORD>(PROXY_TYPE_DIRECT));
    EXPECT_TRUE(log.contains(LogLevel::Info, "成功重置系统PAC设置"));
    EXPECT_TRUE(log.texts(LogLevel::Error).empty());
    // The skip comes after every other check has run. A run under Wine is still reported as
    // skipped, because the PAC read-back was not made.
    if (runningUnderWine())
        GTEST_SKIP() << "Wine keeps no auto-configuration URL: the PAC read-back is checked on Windows only";
}

// Global mode: the local proxy as the LAN proxy server for every protocol, local addresses bypassed;
// switching back to the PAC and stopping turn the proxy flag off again.
TEST_F(WinInetVpnChannelTest, GlobalModeMakesTheLocalProxyTheLanProxyServer)
{
    const EncodableMap connect{{"proxyHost", "127.0.0.1"},
                               {"proxyPort", std::int32_t(3128)},
                               {"username", "alice"},
                               {"password", "s3cr3t"},
                               {"proxyMode", "global"}};
    ASSERT_EQ(call("startVpn", connect), EncodableValue(true));
    const LanProxyOptions global = queryLanProxyOptions();
    EXPECT_TRUE(global.flags & PROXY_TYPE_PROXY) << global.flags;
    EXPECT_FALSE(global.flags & PROXY_TYPE_AUTO_PROXY_URL) << global.flags;
    // The LAN proxy points at the port the handler's local proxy bound. That port need not be the
    // 3128 given as `proxyPort`.
    EXPECT_EQ(global.proxyServer, L"127.0.0.1:" + std::to_wstring(handler->localProxy()->boundPort()));
    // Wine stores the proxy server but drops the bypass list.
    if (!runningUnderWine()) {
        EXPECT_EQ(global.proxyBypass, L"<local>;localhost;127.*;10.*;192.168.*");
    }

    // The mode changes while connected, and the LAN settings are rewritten without a new startVpn.
    ASSERT_EQ(call("setProxyMode", EncodableMap{{"proxyMode", "pac"}}), EncodableValue(true));
    EXPECT_FALSE(queryLanProxyOptions().flags & PROXY_TYPE_PROXY);
    ASSERT_EQ(call("setProxyMode", EncodableMap{{"proxyMode", "global"}}), EncodableValue(true));
    EXPECT_TRUE(queryLanProxyOptions().flags & PROXY_TYPE_PROXY);

    ASSERT_EQ(call("stopVpn"), EncodableValue(true));
    EXPECT_EQ(queryLanProxyOptions().flags, static_cast<DWORD>(PROXY_TYPE_DIRECT));
    EXPECT_TRUE(log.texts(LogLevel::Error).empty());
}

// Which InternetSetOptionW options were asked for, in order; the per-connection write itself goes
// to the system unless `refuse` says otherwise (then it fails with ERROR_ACCESS_DENIED).
struct OptionRecorder {
    // The option numbers are appended in call order, so the tests can compare the whole sequence.
    std::vector<unsigned long> options;
    bool refuse = false;

    // The lambda captures `this`, so the recorder must outlive every write made through the setter
    // it returns.
    WinInetProxyConfig::SetOption setter()
    {
        return [this](unsigned long option, void* buffer, unsigned long length) {
            options.push_back(option);
            // Only the per-connection write is refused. The test expects the two notification
            // options not to be requested at all afterwards.
            if (refuse && option == INTERNET_OPTION_PER_CONNECTION_OPTION) {
                SetLastError(ERROR_ACCESS_DENIED);
                return false;
            }
            // An accepted write really changes the current user's settings.
            return WinInetProxyConfig::setOptionOfSystem(option, buffer, length);
        };
    }
};

// Running programs drop what they hold (SETTINGS_CHANGED, 39) and read the new settings (REFRESH,
// 37) after every write; a refused write tells them nothing.
TEST(WinInetProxyConfig, EveryWriteIsFollowedBySettingsChangedThenRefresh)
{
    struct Case {
        const char* name;
        std::function<std::optional<std::string>(WinInetProxyConfig&)> write;
    };
    // One case for each kind of write. Every case must give the same three-option sequence.
    const Case cases[] = {
        {"pac", [](WinInetProxyConfig& c) { return c.useAutoConfigUrl("http://web.tavonix.test/app/route.pac"); }},
        {"global", [](WinInetProxyConfig& c) { return c.useProxyServer("127.0.0.1", 20888); }},
        {"direct", [](WinInetProxyConfig& c) { return c.useDirect(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OptionRecorder accepted;
        WinInetProxyConfig config(accepted.setter());
        // nullopt is the success answer of every write method.
        EXPECT_EQ(c.write(config), std::nullopt);
        EXPECT_EQ(accepted.options,
                  (std::vector<unsigned long>{INTERNET_OPTION_PER_CONNECTION_OPTION, INTERNET_OPTION_SETTINGS_CHANGED,
                                              INTERNET_OPTION_REFRESH}));
        // Aggregate initialisation: an empty option list and `refuse` set to true.
        OptionRecorder refused{{}, true};
        WinInetProxyConfig refusing(refused.setter());
        // The failure answer is the Windows error code as decimal text. Here that code is the one
        // set by the recorder.
        EXPECT_EQ(c.write(refusing), std::optional<std::string>(std::to_string(ERROR_ACCESS_DENIED)));
        // After a refused write, neither SETTINGS_CHANGED nor REFRESH is sent.
        EXPECT_EQ(refused.options, std::vector<unsigned long>{INTERNET_OPTION_PER_CONNECTION_OPTION});
    }
    // The accepted writes changed the real settings, so the user is left with a direct connection.
    WinInetProxyConfig().useDirect();
}

// Builds the map that getSystemProxyState answers with.
EncodableValue proxyState(const char* reach, bool changed)
{
    return EncodableMap{{"reach", reach}, {"changed", changed}};
}

const EncodableMap kGlobalConnect{{"proxyHost", "127.0.0.1"},
                                  {"proxyPort", std::int32_t(3128)},
                                  {"username", "alice"},
                                  {"password", "s3cr3t"},
                                  {"proxyMode", "global"}};

// With ProxySettingsPerUser = 0 the LAN settings of the user are void: the connect starts the local
// proxy, writes nothing and says why; nothing is reset at the end either.
TEST_F(WinInetVpnChannelTest, MachinePolicyLeavesTheLanSettingsAloneAndSaysSo)
{
    struct Case {
        std::optional<unsigned long> policy;
        const char* reach;
    };
    // The three cases are no registry value, a value of 1 and a value of 0. Only the last blocks
    // the per-user LAN settings.
    for (const Case c : {Case{std::nullopt, "desktop"}, Case{1, "desktop"}, Case{0, "machinePolicy"}}) {
        SCOPED_TRACE(c.reach);
        OptionRecorder recorder;
        // The reader gets the case's policy from a function instead of from the registry. This
        // makes the outcome independent of the test machine.
        useSystemProxy(std::make_unique<SystemProxySettings>(
            std::make_unique<WinInetProxyConfig>(recorder.setter()), log.sink(),
            std::make_unique<WinInetProxyReader>([policy = c.policy] { return policy; })));
        // Cleared so the log checks below see only this iteration's messages.
        log.clear();
        // True only for the blocking case. It drives the expectations below.
        const bool policy = std::string(c.reach) == "machinePolicy";

        ASSERT_EQ(call("startVpn", kGlobalConnect), EncodableValue(true));
        EXPECT_EQ(call("isProxyServerRunning"), EncodableValue(true));
        EXPECT_EQ(call("getSystemProxyState"), proxyState(c.reach, false));
        // Some write happens on every connect except when the policy blocks it.
        EXPECT_EQ(recorder.options.empty(), policy);
        EXPECT_EQ(log.contains(LogLevel::Info, "系统策略禁止按用户设置代理"), policy);
        // restoreSystemProxy answers false when nothing of the handler's is in the LAN settings to
        // restore.
        EXPECT_EQ(call("restoreSystemProxy"), EncodableValue(!policy));

        // Cleared so the next check counts only writes made by the stop.
        recorder.options.clear();
        ASSERT_EQ(call("stopVpn"), EncodableValue(true));
        // The stop resets the LAN settings only when the connect wrote them.
        EXPECT_EQ(recorder.options.empty(), policy);
        // After the stop, reach is "none" whatever the policy was.
        EXPECT_EQ(call("getSystemProxyState"), proxyState("none", false));
    }
}

// Acts as another program would: it writes a fixed proxy server with PROXY_TYPE_PROXY as the only
// flag, which also turns any auto-config URL off. The ASSERT inside this void helper returns only
// from the helper, and the test goes on.
void setLanProxyServer(const std::wstring& server)
{
    INTERNET_PER_CONN_OPTIONW options[2]{};
    options[0].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
    options[0].Value.pszValue = const_cast<wchar_t*>(server.c_str());
    options[1].dwOption = INTERNET_PER_CONN_FLAGS;
    options[1].Value.dwValue = PROXY_TYPE_PROXY;
    INTERNET_PER_CONN_OPTION_LISTW list{};
    list.dwSize = sizeof list;
    list.dwOptionCount = 2;
    list.pOptions = options;
    ASSERT_TRUE(InternetSetOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, sizeof list));
}

// Another program points the LAN proxy elsewhere: seen while connected, restored on request, and
// after the disconnect neither reported nor undone.
TEST_F(WinInetVpnChannelTest, AnOutsideChangeOfTheLanProxyIsSeenAndRestoredWhileConnected)
{
    // The reader reports no policy, so reach is "desktop" whatever the machine registry holds.
    useSystemProxy(std::make_unique<SystemProxySettings>(
        std::make_unique<WinInetProxyConfig>(), log.sink(),
        std::make_unique<WinInetProxyReader>([] { return std::optional<unsigned long>(); })));
    ASSERT_EQ(call("startVpn", kGlobalConnect), EncodableValue(true));
    // Computed after startVpn, because only then is the local proxy's port known.
    const std::wstring ours = L"127.0.0.1:" + std::to_wstring(handler->localProxy()->boundPort());
    EXPECT_EQ(call("getSystemProxyState"), proxyState("desktop", false));

    setLanProxyServer(L"10.0.0.1:8080");
    // `changed` turns true only after the outside write, even though the handler itself wrote
    // nothing since the connect.
    EXPECT_EQ(call("getSystemProxyState"), proxyState("desktop", true));
    EXPECT_TRUE(log.contains(LogLevel::Info, "系统代理设置已被其他程序更改"));
    EXPECT_EQ(call("restoreSystemProxy"), EncodableValue(true));
    // The restore writes the handler's server back over the outside one.
    EXPECT_EQ(queryLanProxyOptions().proxyServer, ours);
    EXPECT_EQ(call("getSystemProxyState"), proxyState("desktop", false));

    ASSERT_EQ(call("stopVpn"), EncodableValue(true));
    // The same outside write after the disconnect must be ignored. It is neither reported as a
    // change nor undone by restoreSystemProxy.
    setLanProxyServer(L"10.0.0.1:8080");
    EXPECT_EQ(call("getSystemProxyState"), proxyState("none", false));
    EXPECT_EQ(call("restoreSystemProxy"), EncodableValue(false));
    EXPECT_EQ(queryLanProxyOptions().proxyServer, L"10.0.0.1:8080");
    // The outside server is still in the user's real settings, so the user is put back on a direct
    // connection.
    WinInetProxyConfig().useDirect();
}

// The real registry read. Writing the policy needs administrator rights on Windows; Wine's private
// prefix allows it. The value found before is put back.
TEST(WinInetProxyReader, ReadsThePerUserPolicyFromTheMachineRegistry)
{
    // The per-machine policy key under HKEY_LOCAL_MACHINE, opened with write access.
    const wchar_t* key = L"SOFTWARE\\Policies\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    const std::optional<unsigned long> before = WinInetProxyReader::perUserPolicyOfSystem();
    HKEY policies = nullptr;
    // Creates the key if it is missing, asking only for KEY_SET_VALUE. When that fails (no
    // administrator rights), the test is skipped rather than failed.
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &policies, nullptr)
        != ERROR_SUCCESS)
        GTEST_SKIP() << "the machine policy key is not writable here";
    // 0 must read back as MachinePolicy reach and 1 as Desktop. Both the raw value and reach() are
    // checked.
    for (const DWORD value : {DWORD(0), DWORD(1)}) {
        ASSERT_EQ(RegSetValueExW(policies, L"ProxySettingsPerUser", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                 sizeof value),
                  ERROR_SUCCESS);
        EXPECT_EQ(WinInetProxyReader::perUserPolicyOfSystem(), std::optional<unsigned long>(value));
        EXPECT_EQ(WinInetProxyReader().reach(),
                  value == 0 ? SystemProxyReach::MachinePolicy : SystemProxyReach::Desktop);
    }
    // Removing the value must read back as nullopt, the same as a machine that never set the
    // policy.
    RegDeleteValueW(policies, L"ProxySettingsPerUser");
    EXPECT_EQ(WinInetProxyReader::perUserPolicyOfSystem(), std::nullopt);
    // Puts back the value found before. When there was none, the value stays deleted.
    if (before) {
        const DWORD value = *before;
        RegSetValueExW(policies, L"ProxySettingsPerUser", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                       sizeof value);
    }
    // The key stays in the registry even if this test created it.
    RegCloseKey(policies);
}

}  // namespace
}  // namespace tavonix::bridge::testing
