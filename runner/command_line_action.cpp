#include "command_line_action.h"

namespace tavonix::runner {

CommandLineAction commandLineActionOf(const QStringList& argumentsAfterProgram)
{
    if (argumentsAfterProgram.size() != 1)
        return CommandLineAction::Run;
    if (argumentsAfterProgram.front() == QLatin1String("--version"))
        return CommandLineAction::PrintVersion;
    if (argumentsAfterProgram.front() == QLatin1String("--quit"))
        return CommandLineAction::QuitRunningInstance;
    return CommandLineAction::Run;
}

}  // namespace tavonix::runner
