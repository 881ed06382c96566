/*
 * Splits the process's UTF-16 command line itself and skips its first element, the program's name.
 */
#include "command_line_arguments.h"

#include <windows.h>
#include <shellapi.h>

namespace tavonix::runner {

QStringList commandLineArgumentsAfterProgram(int argc, char* argv[])
{
    int count = 0;
    wchar_t** split = CommandLineToArgvW(GetCommandLineW(), &count);
    // Should the split fail, argv in the local 8-bit encoding is used instead.
    if (!split) {
        QStringList arguments;
        for (int i = 1; i < argc; ++i)
            arguments << QString::fromLocal8Bit(argv[i]);
        return arguments;
    }
    QStringList arguments;
    for (int i = 1; i < count; ++i)
        arguments << QString::fromWCharArray(split[i]);
    LocalFree(split);
    return arguments;
}

}  // namespace tavonix::runner
