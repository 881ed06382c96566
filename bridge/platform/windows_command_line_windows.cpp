/*
 * Converts between UTF-8 and UTF-16 with the Win32 calls. It builds a command line in which every
 * argument, even an empty one, is wrapped in quotes with its backslashes escaped, and the
 * arguments are joined by single spaces.
 */
#include "platform/windows_command_line.h"

#include <windows.h>

namespace tavonix::bridge {

namespace {

// Backslashes are literal except before a quote, where they are doubled, and the quote escaped.
std::wstring quotedArgument(const std::wstring& argument)
{
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    quoted.append(backslashes * 2, L'\\');
    quoted.push_back(L'"');
    return quoted;
}

}  // namespace

std::wstring wideFromUtf8(const std::string& text)
{
    // The length counts the terminating null, hence minus one; a failed conversion gives 0 and an
    // empty result.
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(length > 0 ? length - 1 : 0, L'\0');
    if (length > 1)
        MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), length);
    return wide;
}

std::string utf8FromWide(const wchar_t* text)
{
    if (text == nullptr)
        return {};
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(length > 0 ? length - 1 : 0, '\0');
    if (length > 1)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), length, nullptr, nullptr);
    return narrow;
}

std::wstring windowsCommandLine(const std::vector<std::string>& arguments)
{
    std::wstring line;
    for (const std::string& argument : arguments) {
        if (!line.empty())
            line.push_back(L' ');
        line += quotedArgument(wideFromUtf8(argument));
    }
    return line;
}

}  // namespace tavonix::bridge
