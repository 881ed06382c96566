// The Windows command runner starts the program directly with a quoted command line: every element
// of the argument vector must arrive as exactly one argument, whatever quotes, spaces, backslashes
// or shell characters it holds.
#include "bridge/platform/system_command_runner.h"
#include "bridge/platform/windows_command_line.h"
#include "recording_log.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tavonix::bridge::testing {
namespace {

std::filesystem::path ownFolder()
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::filesystem::path(std::wstring(path, length)).parent_path();
}

class SystemCommandRunnerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        record =
            std::filesystem::temp_directory_path() / ("tavonix-arguments-" + std::to_string(GetCurrentProcessId()));
        _putenv_s("TAVONIX_ARGUMENT_RECORD", record.string().c_str());
        _putenv_s("TAVONIX_RECORDER_EXIT", "0");
    }
    void TearDown() override { std::filesystem::remove(record); }

    std::vector<std::string> recordedArguments() const
    {
        std::ifstream in(record, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::string> arguments;
        std::size_t start = 0;
        for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
            arguments.push_back(bytes.substr(start, end - start));
        return arguments;
    }

    std::string recorder = (ownFolder() / "argument_recorder.exe").string();
    std::filesystem::path record;
    RecordingLog log;
};

TEST_F(SystemCommandRunnerTest, PassesEveryElementAsExactlyOneArgument)
{
    const std::vector<std::string> arguments = {"interface",
                                                "ip",
                                                "set",
                                                "dns",
                                                "Wi-Fi \"Home\" 2",
                                                "static",
                                                "1.1.1.1",
                                                "primary",
                                                "",
                                                "trailing\\",
                                                "back\\\\\"slash",
                                                "a & b | c > d",
                                                "%PATH%",
                                                "\"",
                                                "two  spaces\ttab"};
    std::vector<std::string> command{recorder};
    command.insert(command.end(), arguments.begin(), arguments.end());
    SystemCommandRunner runner(log.sink());
    ASSERT_TRUE(runner.run(command));
    EXPECT_EQ(recordedArguments(), arguments);
}

TEST_F(SystemCommandRunnerTest, ANonZeroExitOrAMissingProgramIsAFailure)
{
    SystemCommandRunner runner(log.sink());
    _putenv_s("TAVONIX_RECORDER_EXIT", "1");
    EXPECT_FALSE(runner.run({recorder, "dhcp"}));
    EXPECT_EQ(recordedArguments(), std::vector<std::string>{"dhcp"});
    EXPECT_FALSE(runner.run({(ownFolder() / "no_such_program.exe").string()}));
    EXPECT_TRUE(log.contains(LogLevel::Error, "CreateProcess failed: 2"));
}

// Names beyond the ANSI code page (the bridge keeps text as UTF-8) come back whole where the started
// program reads its UTF-16 command line, as the DNS helper does.
TEST(WindowsCommandLine, SplitsBackIntoTheSameWideArguments)
{
    const std::vector<std::string> arguments{"以太网 2", "Wi-Fi \"Home\" 2", "Ethernet \\\\share\\", "", "a & b"};
    const std::wstring line = L"program " + windowsCommandLine(arguments);
    int count = 0;
    wchar_t** split = CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(split, nullptr);
    const std::vector<std::wstring> read(split + 1, split + count);
    LocalFree(split);
    const std::vector<std::wstring> expected{L"\u4EE5\u592A\u7F51 2", L"Wi-Fi \"Home\" 2", L"Ethernet \\\\share\\", L"",
                                             L"a & b"};
    EXPECT_EQ(read, expected);
    EXPECT_EQ(utf8FromWide(expected.front().c_str()), arguments.front());
}

}  // namespace
}  // namespace tavonix::bridge::testing
