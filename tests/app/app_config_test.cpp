/*
 * Checks the client's build-time and environment-driven configuration: the platform label and
 * update manifest path, how environment variables replace the built-in service addresses and host
 * list, and that every wait in a default Timing keeps its product value. The tests read
 * process-wide environment variables, and the override test puts the API base back afterwards.
 */
#include "app/common/app_constants.h"
#include "app/common/deployment_config.h"
#include "app/common/timing.h"
#include "deployment_defaults.h"

#include <gtest/gtest.h>

#include <QtGlobal>

#include <chrono>

namespace tavonix::app {

namespace {

// Each build names its own system, so the service never offers one system's download to the other.
TEST(AppConfigTest, PlatformWithVersion)
{
    // Both values come from the same compile-time platform macro, so a build that names a
    // different platform changes the label and the manifest path together.
    EXPECT_EQ(AppConstants::getPlatformWithVersion(), QStringLiteral(TAVONIX_EXPECTED_PLATFORM "(2)"));
    EXPECT_EQ(AppConstants::updateManifestPath(), QStringLiteral("app/" TAVONIX_EXPECTED_PLATFORM ".jsonx"));
}

TEST(AppConfigTest, EnvironmentOverridesTheBuiltInAddresses)
{
    // Saved first because the API client tests point this variable at their scripted server.
    const QByteArray savedApi = qgetenv("TAVONIX_API_BASE");
    qunsetenv("TAVONIX_API_BASE");
    qunsetenv("TAVONIX_WEB_BASE");
    qunsetenv("TAVONIX_SERVER_HOSTS");
    // chopped(1) drops the default's last character before the prefix check, so the check holds
    // whatever apiBase() does with that final character.
    EXPECT_TRUE(DeploymentConfig::apiBase().toString().startsWith(
        QString::fromUtf8(tavonix::deployment::kDefaultApiBase).chopped(1)));
    // With the variable unset the built-in host list is used, and it holds three hosts.
    EXPECT_EQ(DeploymentConfig::serverHosts().size(), 3);

    qputenv("TAVONIX_API_BASE", "http://127.0.0.1:8080");
    qputenv("TAVONIX_WEB_BASE", "http://127.0.0.1:8081/");
    // Spaces around each name and the empty entry between the two commas are dropped, which leaves
    // exactly three hosts.
    qputenv("TAVONIX_SERVER_HOSTS", " a.test, b.test ,,c.test");
    EXPECT_EQ(DeploymentConfig::apiBase().resolved(QUrl(QStringLiteral("openapi/user"))).toString(),
              QStringLiteral("http://127.0.0.1:8080/openapi/user"));
    // The web base keeps its trailing slash, so appending a path that starts with a slash gives a
    // double slash.
    EXPECT_EQ(DeploymentConfig::webBase() + QStringLiteral("/app/route.pac"),
              QStringLiteral("http://127.0.0.1:8081/app/route.pac"));
    EXPECT_EQ(DeploymentConfig::serverHosts(),
              (QStringList{QStringLiteral("a.test"), QStringLiteral("b.test"), QStringLiteral("c.test")}));

    qunsetenv("TAVONIX_WEB_BASE");
    qunsetenv("TAVONIX_SERVER_HOSTS");
    qputenv("TAVONIX_API_BASE", savedApi);
}

// Every wait of the module at its product value: the program never installs another (tests shrink
// them), so these are what a user's client waits.
TEST(AppConfigTest, DefaultDurationsAreTheProducts)
{
    using std::chrono::milliseconds;
    // A default-constructed Timing holds the product values, which no test here has replaced.
    const Timing timing;
    struct Case {
        const char* name;
        milliseconds value;
        milliseconds expected;
    };
    const Case cases[] = {
        {"splash decision", timing.splashDelay, milliseconds(1000)},
        {"fallback to the default server", timing.serverChoiceFallback, milliseconds(5000)},
        {"status poll", timing.statusPollInterval, milliseconds(1000)},
        {"manager check", timing.vpnStatusCheckInterval, milliseconds(15000)},
        {"active-connection update", timing.activeConnectionUpdateInterval, milliseconds(10000)},
        {"statistics report", timing.statisticsReportInterval, milliseconds(60000)},
        {"user-data refresh", timing.userDataRefreshInterval, milliseconds(3600000)},
        {"update check after the home screen starts", timing.updateCheckDelay, milliseconds(500)},
        {"server catalogue", timing.serverListTimeout, milliseconds(10000)},
        {"host lookup in the speed test", timing.hostLookupTimeout, milliseconds(3000)},
        {"connect in the speed test", timing.speedTestConnectTimeout, milliseconds(3000)},
        {"API request", timing.apiRequestTimeout, milliseconds(10000)},
        {"account details request", timing.userDetailTimeout, milliseconds(15000)},
    };
    // Each case is tagged with its name, so a failure says which wait drifted.
    for (const Case& c : cases)
        EXPECT_EQ(c.value, c.expected) << c.name;
    EXPECT_EQ(timing.statusPollAttempts, 30);
}

}  // namespace

}  // namespace tavonix::app
