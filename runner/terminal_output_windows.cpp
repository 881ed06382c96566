#include "terminal_output.h"

#include <windows.h>

namespace tavonix::runner {

namespace {

bool writeAll(HANDLE handle, std::string_view text)
{
    while (!text.empty()) {
        DWORD written = 0;
        if (!WriteFile(handle, text.data(), DWORD(text.size()), &written, nullptr) || written == 0)
            return false;
        text.remove_prefix(written);
    }
    return true;
}

}  // namespace

void writeToTerminal(std::string_view text)
{
    // Redirected output (a pipe or file) is handed down even to a GUI program; a console is not,
    // and has to be joined.
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output && output != INVALID_HANDLE_VALUE && writeAll(output, text))
        return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (console != INVALID_HANDLE_VALUE) {
        writeAll(console, text);
        CloseHandle(console);
    }
    FreeConsole();
}

}  // namespace tavonix::runner
