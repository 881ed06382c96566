#include "app_constants.h"
#include "deployment_config.h"
#include "deployment_defaults.h"

#include <gtest/gtest.h>

#include <QtGlobal>

namespace {

// Each build names its own system, so the service never offers one system's download to the other.
TEST(AppConfigTest, PlatformWithVersion) {
  EXPECT_EQ(AppConstants::getPlatformWithVersion(), QStringLiteral(TAVONIX_EXPECTED_PLATFORM "(2)"));
  EXPECT_EQ(AppConstants::updateManifestPath(), QStringLiteral("app/" TAVONIX_EXPECTED_PLATFORM ".jsonx"));
}

TEST(AppConfigTest, EnvironmentOverridesTheBuiltInAddresses) {
  const QByteArray savedApi = qgetenv("TAVONIX_API_BASE");
  qunsetenv("TAVONIX_API_BASE");
  qunsetenv("TAVONIX_WEB_BASE");
  qunsetenv("TAVONIX_SERVER_HOSTS");
  EXPECT_TRUE(DeploymentConfig::apiBase().toString().startsWith(QString::fromUtf8(tavonix::deployment::kDefaultApiBase).chopped(1)));
  EXPECT_EQ(DeploymentConfig::serverHosts().size(), 3);

  qputenv("TAVONIX_API_BASE", "http://127.0.0.1:8080");
  qputenv("TAVONIX_WEB_BASE", "http://127.0.0.1:8081/");
  qputenv("TAVONIX_SERVER_HOSTS", " a.test, b.test ,,c.test");
  EXPECT_EQ(DeploymentConfig::apiBase().resolved(QUrl(QStringLiteral("openapi/user"))).toString(),
            QStringLiteral("http://127.0.0.1:8080/openapi/user"));
  EXPECT_EQ(DeploymentConfig::webBase() + QStringLiteral("/app/route.pac"), QStringLiteral("http://127.0.0.1:8081/app/route.pac"));
  EXPECT_EQ(DeploymentConfig::serverHosts(), (QStringList{QStringLiteral("a.test"), QStringLiteral("b.test"), QStringLiteral("c.test")}));

  qunsetenv("TAVONIX_WEB_BASE");
  qunsetenv("TAVONIX_SERVER_HOSTS");
  qputenv("TAVONIX_API_BASE", savedApi);
}

}  // namespace
