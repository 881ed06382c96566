#pragma once

#include <QString>

#include <optional>

namespace tavonix::app {

// The application module's print output: one UTF-8 line on stdout per call, flushed at once so the
// lines interleave correctly with the native side's own output in the shared log file.
class AppLog {
public:
    static void print(const QString& line);
    // "API [tag]: message": a step of the service's API.
    static void api(const QString& tag, const QString& message);
    // "ERROR [tag]: message", then "Error details: " with the error and "Stack trace: " with the trace
    // where given.
    static void error(const QString& tag, const QString& message, const std::optional<QString>& error = std::nullopt,
                      const std::optional<QString>& stackTrace = std::nullopt);
};

}  // namespace tavonix::app
