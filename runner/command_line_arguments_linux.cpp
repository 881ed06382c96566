/*
 * Converts argv[1..argc) from the locale's 8-bit encoding; argc 1 or less gives an empty list.
 */
#include "command_line_arguments.h"

namespace tavonix::runner {

QStringList commandLineArgumentsAfterProgram(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

}  // namespace tavonix::runner
