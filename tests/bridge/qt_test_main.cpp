#include "gsettings_sandbox.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

// The test thread plays the application module's GUI thread, so it needs a Qt application; the
// desktop settings go to a keyfile under a temporary HOME.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new tavonix::bridge::testing::GSettingsSandbox);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
