#pragma once

#include <QDir>
#include <QStringList>

namespace tavonix::runner {

class LogFile;
class SingleInstance;

// The program's run once the log is open and this is the one instance: main window, plug-ins,
// channels, the application module, the event loop and the teardown.
class Runner {
public:
    Runner(LogFile& log, QDir dataDirectory, QStringList entryArguments);

    // The process exit code: 0 after a normal end, 1 when the window or the module cannot be set up.
    int run(SingleInstance& instance);

private:
    int fail(const QString& line) const;

    LogFile& log_;
    const QDir dataDirectory_;
    const QStringList entryArguments_;
};

}  // namespace tavonix::runner
