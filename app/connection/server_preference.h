#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

namespace tavonix::app {

// The server the user chose to connect through instead of the fastest one. Kept in the settings
// store; no choice (the default) means the speed test picks the server at every connect.
class ServerPreference {
public:
    struct Choice {
        QString host;
        QString title;
        bool operator==(const Choice&) const = default;
    };

    ServerPreference() = delete;

    // No value: automatic. A store that cannot be read also counts as automatic.
    static QCoro::Task<std::optional<Choice>> load();
    // No value goes back to automatic. False when the store could not keep it.
    static QCoro::Task<bool> save(std::optional<Choice> choice);
};

}  // namespace tavonix::app
