#pragma once

#include <QByteArray>
#include <QString>

namespace tavonix::app {

// The end-to-end tests' remote control, built only into the test builds' module (never into the
// shipped data/app.so): tests under Xvfb have no notification area to click, so they pick tray
// entries, fill fields and press buttons (found by accessible name) through a local socket named by
// TAVONIX_TEST_CONTROL. Lines in, one answer line out: "type NAME<TAB>TEXT", "press NAME",
// "tray LABEL", "has NAME", "where NAME" (the centre on the screen, "X Y", for a real click),
// "text NAME" (a label's text on one line).
class TestControl {
public:
    // A line longer than this is answered "refused" and dropped.
    static constexpr qsizetype kMaxLineSize = 4096;

    TestControl() = delete;

    // Listens when TAVONIX_TEST_CONTROL names a socket, and says so in the log.
    static void serveWhenAsked();
    static QString runCommand(const QString& line);
};

}  // namespace tavonix::app
