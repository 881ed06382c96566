#pragma once

#include <QString>

namespace tavonix::app {

// The application module's print output: one UTF-8 line on stdout per call, flushed at once so the
// lines interleave correctly with the native side's own output in the shared log file.
class AppLog {
public:
    static void print(const QString& line);
};

}  // namespace tavonix::app
