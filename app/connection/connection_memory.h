#pragma once

#include <QCoroTask>

namespace tavonix::app {

// Whether the connection should come back at the next start: set when a connection comes up,
// cleared when the user disconnects, and written down when the user quits, so that a program that
// ended while connected (quit, logout, shutdown) connects again once its next sign-in is confirmed.
class ConnectionMemory {
public:
    static QCoro::Task<void> remember(bool connected);

    // Connects when the last run ended connected, with the same checks as the tray's connect; the
    // outcome arrives on the controller's status stream, which the home screen follows.
    static QCoro::Task<void> reconnectIfRemembered();
};

}  // namespace tavonix::app
