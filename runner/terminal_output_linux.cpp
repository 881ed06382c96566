/*
 * Writes the text to standard output and flushes it, so it appears immediately.
 */
#include "terminal_output.h"

#include <cstdio>

namespace tavonix::runner {

void writeToTerminal(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace tavonix::runner
