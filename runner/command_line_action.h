#pragma once

#include <QStringList>

namespace tavonix::runner {

// What a start of the program is asked to do. Anything but the options below (a deep link,
// nothing at all) starts the program as usual.
enum class CommandLineAction {
    Run,
    // "--version": print the version and end, without a window.
    PrintVersion,
    // "--quit": end this user's running instance (its teardown restores proxy and DNS), restore
    // what an unclean end left changed, and end: 0, 1 when the instance still runs, 2 when a
    // setting could not be restored. The uninstaller runs this before removing files.
    QuitRunningInstance,
    // "--dns-helper" and a request after it: change adapters' DNS servers and end, writing nothing
    // but the exit status. The program starts itself so, with administrator rights, when it lacks
    // them (DnsHelperRequest).
    DnsHelper,
};

// Only an option standing alone counts, or the DNS helper's option first, so that a link can never
// be taken for one.
CommandLineAction commandLineActionOf(const QStringList& argumentsAfterProgram);

// How many of the program's arguments Qt may read its own options from (-platformpluginpath, -style,
// ...): all of them, or only the program's name when any of them starts with "tavonix:" (any case),
// well-formed link or not. A link comes through a launcher's command line, and one that does not
// escape quotes would let the link's text add such options through the tavonix: scheme.
int argumentCountForQt(int argc, const QStringList& argumentsAfterProgram);

}  // namespace tavonix::runner
