// The elevated run as ShellExecuteExW makes it with the "runas" verb: each argument arrives whole
// and the exit status comes back. Wine shows no consent prompt, so the run itself is tested there
// only; on Windows it would wait for a person at the desk.
#include "bridge/dns/uac_elevation.h"
#include "recording_log.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tavonix::bridge::testing {
namespace {

using Outcome = ProcessElevation::Run::Outcome;

// Wine's ntdll exports `wine_get_version` and Windows' does not, so the symbol's presence tells
// the two apart.
bool runningUnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

std::filesystem::path ownFolder()
{
    wchar_t path[MAX_PATH];
    // `GetModuleFileNameW` returns the count of characters copied, so the wstring takes exactly
    // the path without its terminator.
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::filesystem::path(std::wstring(path, length)).parent_path();
}

// Splits the recorder's output file at NUL bytes, one argument per NUL-terminated piece; any bytes
// after the last NUL are dropped.
std::vector<std::string> recordedArguments(const std::filesystem::path& record)
{
    std::ifstream in(record, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    std::size_t start = 0;
    for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
        arguments.push_back(bytes.substr(start, end - start));
    return arguments;
}

TEST(UacElevation, RunsTheProgramWithEveryArgumentWholeAndAnswersItsExitStatus)
{
    if (!runningUnderWine())
        GTEST_SKIP() << "the consent prompt would wait for a person";
    const std::filesystem::path record =
        std::filesystem::temp_directory_path() / ("tavonix-elevated-" + std::to_string(GetCurrentProcessId()));
    // Set in this process's environment for the recorder to pick up: where to write its arguments,
    // and the exit status 5 checked below.
    _putenv_s("TAVONIX_ARGUMENT_RECORD", record.string().c_str());
    _putenv_s("TAVONIX_RECORDER_EXIT", "5");
    RecordingLog log;
    UacElevation elevation(log.sink(), (ownFolder() / "argument_recorder.exe").wstring());

    // The arguments carry spaces, embedded quotes, trailing backslashes and a shell metacharacter,
    // so any loss in quoting the command line would split or alter one of them.
    const std::vector<std::string> arguments{"--dns-helper",         "set",   "Wi-Fi \"Home\" 2",
                                             "Ethernet \\\\share\\", "a & b", "9.9.9.9"};
    const ProcessElevation::Run run = elevation.runElevated(arguments);

    EXPECT_EQ(run.outcome, Outcome::Exited);
    EXPECT_EQ(run.exitCode, 5u);
    EXPECT_EQ(recordedArguments(record), arguments);
    std::filesystem::remove(record);
}

TEST(UacElevation, AProgramThatCannotStartIsAFailureNotADecline)
{
    RecordingLog log;
    UacElevation elevation(log.sink(), (ownFolder() / "no_such_program.exe").wstring());
    const ProcessElevation::Run run = elevation.runElevated({"--dns-helper", "reset", "Ethernet"});
    EXPECT_EQ(run.outcome, Outcome::Failed);
    // A program that cannot start must not be reported as `ERROR_CANCELLED`, the code that marks a
    // refusal at the consent prompt.
    EXPECT_NE(run.error, static_cast<std::uint32_t>(ERROR_CANCELLED));
}

}  // namespace
}  // namespace tavonix::bridge::testing
