#pragma once

#include <string_view>

namespace tavonix::runner {

// Writes text where the person or script that started the program reads it: standard output,
// or on Windows (where a GUI program starts without one) the console of the parent, if any.
void writeToTerminal(std::string_view text);

}  // namespace tavonix::runner
