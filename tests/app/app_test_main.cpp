// Test entry for the app-core tests: a QCoreApplication, the app data folder in a private temporary
// folder, and, unless the test runs under its own D-Bus session, no reachable session bus (so the
// settings store's master key never lands in the developer's real keyring).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdlib>
#include <cstring>

namespace tavonix::app {
int runChildMode(int argc, char** argv);  // defined by tests that re-run their own binary
}

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strncmp(argv[1], "--child-", 8) == 0) {
        QCoreApplication application(argc, argv);
        return tavonix::app::runChildMode(argc, argv);
    }
    if (!std::getenv("TAVONIX_TEST_KEEP_SESSION_BUS"))
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    QTemporaryDir dataHome;
    qputenv("XDG_DATA_HOME", dataHome.path().toLocal8Bit());
    QCoreApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("TavonixTest"));
    QCoreApplication::setApplicationName(QStringLiteral("TavonixTest"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
