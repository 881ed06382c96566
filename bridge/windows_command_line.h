#pragma once

#include <string>
#include <vector>

namespace tavonix::bridge {

std::wstring wideFromAnsi(const std::string& text);

// A command line that hands each element of `arguments` (narrow strings in the ANSI code page) to
// the started program as exactly one argument, by the rules its C runtime splits command lines by.
std::wstring windowsCommandLine(const std::vector<std::string>& arguments);

}  // namespace tavonix::bridge
