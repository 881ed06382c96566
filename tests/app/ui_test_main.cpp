// Test entry for the screen tests: a QApplication on the offscreen platform, the app data folder in a
// private temporary folder and no reachable session bus (the settings store then keeps its master key in
// a key file there), and a watchdog that ends a hanging run.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    QTemporaryDir dataHome;
    setenv("XDG_DATA_HOME", dataHome.path().toLocal8Bit().constData(), 1);
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("TavonixTest"));
    QApplication::setApplicationName(QStringLiteral("TavonixUiTest"));
    ::testing::InitGoogleTest(&argc, argv);

    std::thread([] {
        std::this_thread::sleep_for(std::chrono::minutes(3));
        std::fputs("watchdog: the screen tests ran for more than 3 minutes\n", stderr);
        std::_Exit(3);
    }).detach();
    return RUN_ALL_TESTS();
}
