#include "command_line_action.h"

#include "bridge/bridge_front.h"
#include "engine/plugins/qt_deep_links.h"

#include <algorithm>

namespace tavonix::runner {

CommandLineAction commandLineActionOf(const QStringList& argumentsAfterProgram)
{
    if (!argumentsAfterProgram.isEmpty() && argumentsAfterProgram.front() == QLatin1String(bridge::kDnsHelperOption))
        return CommandLineAction::DnsHelper;
    if (argumentsAfterProgram.size() != 1)
        return CommandLineAction::Run;
    if (argumentsAfterProgram.front() == QLatin1String("--version"))
        return CommandLineAction::PrintVersion;
    if (argumentsAfterProgram.front() == QLatin1String("--quit"))
        return CommandLineAction::QuitRunningInstance;
    return CommandLineAction::Run;
}

namespace {

// Not only a well-formed link: a crafted one such as `tavonix:x" -style "...` is split by the
// launcher into a piece that starts with the scheme and options behind it.
bool startsWithOurScheme(const QString& argument)
{
    return argument.startsWith(QLatin1String(engine::plugins::QtDeepLinks::kScheme) + QLatin1Char(':'),
                               Qt::CaseInsensitive);
}

}  // namespace

int argumentCountForQt(int argc, const QStringList& argumentsAfterProgram)
{
    const bool carriesLink =
        std::any_of(argumentsAfterProgram.begin(), argumentsAfterProgram.end(), &startsWithOurScheme);
    return carriesLink ? std::min(argc, 1) : argc;
}

}  // namespace tavonix::runner
