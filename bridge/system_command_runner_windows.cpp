/*
 * Runs an external command without a window and reports whether it exited with code 0 within the
 * time limit. Each argument is converted from the ANSI code page and quoted, so the child splits
 * the line back into the same arguments. A command that overruns is killed and counts as failed.
 */
#include "system_command_runner.h"

#include <windows.h>

#include <utility>

namespace tavonix::bridge {

namespace {

std::wstring wideFromAnsi(const std::string& text)
{
    // The first call returns the size including the terminator, so the string holds length - 1
    // characters; a failed conversion gives an empty string.
    const int length = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(length > 0 ? length - 1 : 0, L'\0');
    if (length > 1)
        MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), length);
    return wide;
}

// Quotes one argument by the rules the C runtime uses to split a command line, so that each
// element arrives as exactly one argument whatever it contains.
std::wstring quotedArgument(const std::wstring& argument)
{
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are doubled plus one only before a quote and kept as they are elsewhere;
        // e.g. a\" becomes "a\\\"".
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    quoted.append(backslashes * 2, L'\\');
    quoted.push_back(L'"');
    return quoted;
}

std::wstring commandLine(const std::vector<std::string>& command)
{
    std::wstring line;
    for (const std::string& argument : command) {
        if (!line.empty())
            line.push_back(L' ');
        line += quotedArgument(wideFromAnsi(argument));
    }
    return line;
}

}  // namespace

SystemCommandRunner::SystemCommandRunner(LogSink log, std::chrono::milliseconds timeLimit)
    : log_(std::move(log)), timeLimit_(timeLimit)
{
}

bool SystemCommandRunner::run(const std::vector<std::string>& command)
{
    if (command.empty())
        return false;
    std::wstring line = commandLine(command);  // CreateProcessW may write into its buffer
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        &process)) {
        logError(log_, "CreateProcess failed: " + std::to_string(GetLastError()));
        return false;
    }

    bool succeeded = false;
    // A wait that times out or fails takes the else branch, which kills the process and waits for
    // it before its handles are closed.
    if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(timeLimit_.count())) == WAIT_OBJECT_0) {
        DWORD exitCode = 1;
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
