#pragma once

#include <QStringList>

namespace tavonix::runner {

// The arguments after the program's name as the system passed them: on Windows from the UTF-16
// command line (argv holds them in the ANSI code page, which need not fit a link), on Linux from argv.
QStringList commandLineArgumentsAfterProgram(int argc, char* argv[]);

}  // namespace tavonix::runner
