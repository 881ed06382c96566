#pragma once

#include <QString>
#include <stdexcept>

namespace tavonix::app {

// A failure of the settings store (loading, a read of the wrong type, persisting). Callers catch it and
// log it in their own words.
class SettingsError : public std::runtime_error {
public:
    explicit SettingsError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

}  // namespace tavonix::app
