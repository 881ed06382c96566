// tavonix.exe --dns-helper run directly, as its elevated self runs: the request reaches the system
// folder's netsh.exe (here the argument recorder, put in its place inside the private Wine prefix
// by scripts/windows-tests) with exactly the expected arguments, never a netsh.exe from the
// program's or the current folder, and the helper writes nothing but its exit status.
#include "bridge/dns/dns_helper_request.h"
#include "bridge/dns/dns_settings.h"
#include "bridge/dns/ip_helper_adapter_source.h"

#include <algorithm>

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

namespace {

namespace fs = std::filesystem;
using Arguments = std::vector<std::string>;

bool runningUnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

fs::path ownFolder()
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return fs::path(std::wstring(path, length)).parent_path();
}

fs::path systemNetsh()
{
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    return fs::path(std::wstring(folder, length)) / L"netsh.exe";
}

std::wstring quoted(const std::string& argument)
{
    // The arguments used here hold no quotes or trailing backslashes.
    return L"\"" + std::wstring(argument.begin(), argument.end()) + L"\"";
}

// Runs `program` with `arguments` in `folder` and answers its exit status.
std::optional<DWORD> run(const fs::path& program, const Arguments& arguments, const fs::path& folder)
{
    std::wstring line = L"\"" + program.wstring() + L"\"";
    for (const std::string& argument : arguments)
        line += L" " + quoted(argument);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup,
                        &process))
        return std::nullopt;
    std::optional<DWORD> status;
    DWORD code = 0;
    if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0 && GetExitCodeProcess(process.hProcess, &code))
        status = code;
    else
        TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return status;
}

class DnsHelperProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!runningUnderWine())
            GTEST_SKIP()
                << "needs the argument recorder in place of the system's netsh.exe (a Wine prefix of the tests)";
        work = fs::temp_directory_path() / ("tavonix-dns-helper-" + std::to_string(GetCurrentProcessId()));
        fs::create_directories(work);
        record = work / "arguments";
        _putenv_s("TAVONIX_ARGUMENT_RECORD", record.string().c_str());
        _putenv_s("TAVONIX_RECORDER_EXIT", "0");
        if (run(systemNetsh(), {"probe"}, work) != 0u || recorded() != Arguments{"probe"})
            GTEST_SKIP() << "the system's netsh.exe is not the argument recorder; scripts/windows-tests puts it there";
        fs::remove(record);

        // Decoys where a search would look first: a file that is no program cannot be started.
        for (const fs::path& folder : {work, ownFolder()})
            std::ofstream(folder / "netsh.exe", std::ios::binary) << "not a program";
        decoys = true;

        tavonix::bridge::IpHelperAdapterSource source([](tavonix::bridge::LogLevel, std::string_view) {});
        const std::optional<std::vector<tavonix::bridge::NetworkAdapter>> adapters = source.listAdapters();
        ASSERT_TRUE(adapters);
        // The helper changes only what a connect would: a physical adapter that is up.
        const auto physical =
            std::find_if(adapters->begin(), adapters->end(), [](const tavonix::bridge::NetworkAdapter& entry) {
                return tavonix::bridge::DnsSettings::isPhysical(entry)
                       && tavonix::bridge::DnsSettings::isConnected(entry);
            });
        if (physical == adapters->end())
            GTEST_SKIP() << "the system lists no connected physical IPv4 adapter";
        adapter = physical->friendlyName;
        logSizeBefore = logSize();
    }

    void TearDown() override
    {
        if (decoys)
            fs::remove(ownFolder() / "netsh.exe");
        // Wine may have started its desktop process in this folder, which then stays in use; it is
        // inside the test prefix, which goes away as a whole.
        std::error_code ignored;
        if (!work.empty())
            fs::remove_all(work, ignored);
    }

    std::optional<DWORD> helper(const Arguments& request)
    {
        Arguments arguments{tavonix::bridge::DnsHelperRequest::kOption};
        arguments.insert(arguments.end(), request.begin(), request.end());
        return run(ownFolder() / "tavonix.exe", arguments, work);
    }

    Arguments recorded() const
    {
        std::ifstream in(record, std::ios::binary);
        if (!in)
            return {};
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Arguments arguments;
        std::size_t start = 0;
        for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
            arguments.push_back(bytes.substr(start, end - start));
        return arguments;
    }

    std::optional<std::uintmax_t> logSize() const
    {
        std::error_code error;
        const wchar_t* localData = _wgetenv(L"LOCALAPPDATA");
        if (!localData)
            return std::nullopt;
        const std::uintmax_t size = fs::file_size(fs::path(localData) / L"Tavonix" / L"tavonix_app.log", error);
        return error ? std::nullopt : std::optional<std::uintmax_t>(size);
    }

    fs::path work;
    fs::path record;
    bool decoys = false;
    std::string adapter;
    std::optional<std::uintmax_t> logSizeBefore;
};

TEST_F(DnsHelperProgramTest, SetAndResetReachTheSystemNetshWithTheExpectedArguments)
{
    EXPECT_EQ(helper({"set", adapter, "9.9.9.9"}), 0u);
    EXPECT_EQ(recorded(), (Arguments{"interface", "ip", "set", "dns", adapter, "static", "9.9.9.9", "primary"}));

    fs::remove(record);
    EXPECT_EQ(helper({"reset", adapter}), 0u);
    EXPECT_EQ(recorded(), (Arguments{"interface", "ip", "set", "dns", adapter, "dhcp"}));

    // netsh failing for the one adapter: bit 0 of the answer.
    _putenv_s("TAVONIX_RECORDER_EXIT", "1");
    EXPECT_EQ(helper({"reset", adapter}), 1u);
    EXPECT_EQ(logSize(), logSizeBefore) << "the helper writes no log";
}

TEST_F(DnsHelperProgramTest, ABadRequestRunsNothing)
{
    const std::vector<Arguments> requests{
        {"set", adapter},
        {"set", adapter, "9.9.9.9 "},
        {"set", adapter, "dns.google"},
        {"reset", "tavonix-no-such-adapter"},
        {"reset", adapter, "tavonix-no-such-adapter"},
        {"dhcp", adapter},
        {},
    };
    for (const Arguments& request : requests) {
        EXPECT_EQ(helper(request), tavonix::bridge::DnsHelperRequest::kRefusedExitCode) << request.size();
        EXPECT_FALSE(fs::exists(record));
    }
    EXPECT_EQ(logSize(), logSizeBefore) << "the helper writes no log";
}

}  // namespace
