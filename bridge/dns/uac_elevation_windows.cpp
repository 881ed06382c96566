/*
 * Tells whether the current process token is elevated and starts a program with ShellExecuteExW's
 * "runas" verb, then waits for it within a time limit. runElevated sets up COM for the call,
 * builds the parameter string from the arguments and starts the program hidden. It then hands the
 * process handle to waitForEnd, which turns the wait into a Run outcome, and closes the handle
 * afterwards. The program path is fixed in the constructor.
 */
#include "dns/uac_elevation.h"

#include "platform/windows_command_line.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <utility>

namespace tavonix::bridge {

namespace {

// Grows the buffer until the returned length is below its size, since a length equal to the size
// means the path was cut short. E.g. a 300-character path: 260 comes back, the buffer grows to
// 520, then 300 comes back and the string is trimmed to it. Zero gives an empty path.
std::wstring ownProgramPath()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// ShellExecuteExW may hand the start to shell extensions, which want COM on the calling thread.
class ComForThisCall {
public:
    // Records whether this object's CoInitializeEx succeeded, so the destructor undoes only its
    // own initialisation; a thread already set up in another COM mode makes the call fail and
    // nothing is undone.
    ComForThisCall()
        : initialised_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)))
    {}
    ~ComForThisCall()
    {
        if (initialised_)
            CoUninitialize();
    }
    ComForThisCall(const ComForThisCall&) = delete;
    ComForThisCall& operator=(const ComForThisCall&) = delete;

private:
    const bool initialised_;
};

}  // namespace

// An empty program falls back to ownProgramPath, which is itself empty when the module path can't
// be read.
UacElevation::UacElevation(LogSink log, std::wstring program)
    : log_(std::move(log)), program_(program.empty() ? ownProgramPath() : std::move(program))
{}

bool UacElevation::isElevated() { return tokenIsElevated(); }

// Any failure to open or query the token reads as not elevated; once opened, the token is closed
// on both outcomes.
bool UacElevation::tokenIsElevated()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    const bool elevated = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size)
                          && elevation.TokenIsElevated != 0;
    CloseHandle(token);
    return elevated;
}

ProcessElevation::Run UacElevation::runElevated(const std::vector<std::string>& arguments)
{
    const ComForThisCall com;
    const std::wstring parameters = windowsCommandLine(arguments);
    SHELLEXECUTEINFOW execution{};
    execution.cbSize = sizeof execution;
    // NOCLOSEPROCESS puts the process handle in hProcess, NOASYNC lets the call finish before
    // returning, and FLAG_NO_UI leaves errors to GetLastError instead of dialogs.
    execution.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    execution.lpVerb = L"runas";
    execution.lpFile = program_.c_str();
    execution.lpParameters = parameters.c_str();
    execution.nShow = SW_HIDE;
    if (!ShellExecuteExW(&execution)) {
        const DWORD error = GetLastError();
        // A refused consent prompt reports ERROR_CANCELLED, so it becomes Declined rather than
        // Failed.
        if (error == ERROR_CANCELLED)
            return {Run::Outcome::Declined, 0, error};
        return {Run::Outcome::Failed, 0, error};
    }
    // A successful start can still give no process handle, and then there is nothing to wait for.
    if (execution.hProcess == nullptr)
        return {Run::Outcome::Failed, 0, ERROR_INVALID_HANDLE};
    const Run run = waitForEnd(execution.hProcess);
    CloseHandle(execution.hProcess);
    return run;
}

// Any wait result other than WAIT_OBJECT_0, a failed wait included, ends the process with exit
// code 1 and reports WAIT_TIMEOUT.
ProcessElevation::Run UacElevation::waitForEnd(void* process)
{
    DWORD exitCode = 0;
    if (WaitForSingleObject(process, static_cast<DWORD>(kHelperTimeLimit.count())) == WAIT_OBJECT_0) {
        if (GetExitCodeProcess(process, &exitCode))
            return {Run::Outcome::Exited, exitCode, 0};
        return {Run::Outcome::Failed, 0, GetLastError()};
    }
    logError(log_, "DNS设置助手未在限定时间内结束");
    TerminateProcess(process, 1);
    return {Run::Outcome::Failed, 0, WAIT_TIMEOUT};
}

}  // namespace tavonix::bridge
