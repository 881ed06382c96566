#include "shutdown_signal.h"

#include <windows.h>

namespace tavonix::tools {

namespace {

// The console control handler gets no context, so the request travels through one process-wide
// manual-reset event.
HANDLE shutdownRequested()
{
    static const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}

BOOL WINAPI onConsoleControl(DWORD type)
{
    switch (type) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            ::SetEvent(shutdownRequested());
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // Windows ends the process as soon as this returns; holding on gives the main thread time to
            // stop the proxy cleanly (it ends the process itself once done).
            ::SetEvent(shutdownRequested());
            ::Sleep(5000);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

void captureShutdownSignals()
{
    shutdownRequested();
    ::SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

bool waitForShutdown(std::chrono::milliseconds timeout)
{
    return ::WaitForSingleObject(shutdownRequested(), static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0;
}

}  // namespace tavonix::tools
