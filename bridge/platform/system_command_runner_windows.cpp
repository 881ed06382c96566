/*
 * Starts the program by its full path with a hidden window and no console window, waits up to the
 * time limit, and reports success only for exit code 0. On timeout or a failed wait it terminates
 * the process and waits for its end. Both handles are closed on every path after creation.
 */
#include "platform/system_command_runner.h"

#include "platform/windows_command_line.h"

#include <windows.h>

#include <utility>

namespace tavonix::bridge {

SystemCommandRunner::SystemCommandRunner(LogSink log, std::chrono::milliseconds timeLimit)
    : log_(std::move(log)), timeLimit_(timeLimit)
{}

bool SystemCommandRunner::run(const std::vector<std::string>& command)
{
    if (command.empty())
        return false;
    const std::wstring program = wideFromUtf8(command.front());
    std::wstring line = windowsCommandLine(command);  // CreateProcessW may write into its buffer
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process{};
    // Naming the program's file keeps CreateProcessW from searching the program's folder, the
    // current folder and PATH for it.
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &process)) {
        logError(log_, "CreateProcess failed: " + std::to_string(GetLastError()));
        return false;
    }

    bool succeeded = false;
    // WAIT_TIMEOUT and WAIT_FAILED both take the terminating branch; the default 15000 ms fits a
    // DWORD.
    if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(timeLimit_.count())) == WAIT_OBJECT_0) {
        DWORD exitCode = 1;
        // A failed GetExitCodeProcess counts as failure whatever exitCode holds.
        succeeded = GetExitCodeProcess(process.hProcess, &exitCode) && exitCode == 0;
    } else {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
        logError(log_, "命令超时，已终止: " + command.front());
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return succeeded;
}

}  // namespace tavonix::bridge
