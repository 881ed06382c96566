#include "command_line_action.h"

#include "dns_helper_request.h"
#include "qt_deep_links.h"

#include <algorithm>

namespace tavonix::runner {

CommandLineAction commandLineActionOf(const QStringList& argumentsAfterProgram)
{
    if (!argumentsAfterProgram.isEmpty()
        && argumentsAfterProgram.front() == QLatin1String(bridge::DnsHelperRequest::kOption))
        return CommandLineAction::DnsHelper;
    if (argumentsAfterProgram.size() != 1)
        return CommandLineAction::Run;
    if (argumentsAfterProgram.front() == QLatin1String("--version"))
        return CommandLineAction::PrintVersion;
    if (argumentsAfterProgram.front() == QLatin1String("--quit"))
        return CommandLineAction::QuitRunningInstance;
    return CommandLineAction::Run;
}

int argumentCountForQt(int argc, const QStringList& argumentsAfterProgram)
{
    const bool carriesLink = std::any_of(argumentsAfterProgram.begin(), argumentsAfterProgram.end(),
                                         &engine::plugins::QtDeepLinks::isDeepLinkText);
    return carriesLink ? std::min(argc, 1) : argc;
}

}  // namespace tavonix::runner
