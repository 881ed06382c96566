#pragma once

#include <string>
#include <vector>

namespace tavonix::bridge {

// Narrow text inside the bridge is UTF-8 on Windows as well: adapter names and paths need not fit
// the ANSI code page.
std::wstring wideFromUtf8(const std::string& text);
std::string utf8FromWide(const wchar_t* text);

// A command line that hands each element of `arguments` (UTF-8) to the started program as exactly
// one argument, by the rules CommandLineToArgvW and the C runtime split command lines by.
std::wstring windowsCommandLine(const std::vector<std::string>& arguments);

}  // namespace tavonix::bridge
