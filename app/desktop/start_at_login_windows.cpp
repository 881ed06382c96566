/*
 * Registers the program at sign-in through a string value under the current user's Run key, and
 * checks for it or removes it there.
 */
#include "desktop/start_at_login.h"

#include <QDir>

#include <windows.h>

#include <string>

namespace tavonix::app {

namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kValueName = L"Tavonix";

}  // namespace

StartAtLogin::StartAtLogin(QString programPath) : programPath_(std::move(programPath)) {}

bool StartAtLogin::isRegistered() const
{
    // Passing null buffers only tests for the value. RRF_RT_REG_SZ means a value of any other type
    // reports as not registered.
    return RegGetValueW(HKEY_CURRENT_USER, kRunKey, kValueName, RRF_RT_REG_SZ, nullptr, nullptr, nullptr)
           == ERROR_SUCCESS;
}

bool StartAtLogin::setRegistered(bool registered) const
{
    if (!registered) {
        const LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kValueName);
        // A value that is already absent counts as successfully removed.
        return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
    }
    // Quoted: the shell splits an unquoted path at its first space. A Windows path holds no quotes.
    if (programPath_.isEmpty() || programPath_.contains(QLatin1Char('"')))
        return false;
    // For example, C:/Program Files/T/t.exe becomes "C:\Program Files\T\t.exe", with backslashes
    // and surrounding quotes.
    const std::wstring command = L"\"" + QDir::toNativeSeparators(programPath_).toStdWString() + L"\"";
    // The byte count includes the terminating null, as REG_SZ data expects.
    const auto bytes = static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t));
    return RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, kValueName, REG_SZ, command.c_str(), bytes) == ERROR_SUCCESS;
}

}  // namespace tavonix::app
