#include "api_test_fixture.h"
#include "services/api_service.h"

using testsupport::ApiTestFixture;
using testsupport::awaitTask;
using namespace std::chrono_literals;

namespace {

class ApiTimeoutTest : public ApiTestFixture {};

// Both calls run at once against a service that never answers; each gives up after its 10 s limit.
TEST_F(ApiTimeoutTest, UnansweredCallsGiveUpAtTheirLimit) {
  server.holdRequests();
  auto token = ApiService::getToken();
  auto status = ApiService::checkGoogleLoginStatus(QStringLiteral("t"));
  EXPECT_FALSE(run(std::move(token), 40s).has_value());
  const std::string printedMeanwhile = log;  // both calls print while the first is awaited
  EXPECT_THROW(run(std::move(status), 40s), std::exception);
  log = printedMeanwhile + log;
  EXPECT_TRUE(logged("ERROR [Token]: 获取Token失败\nError details: Request to ")) << log;
  EXPECT_TRUE(logged("timed out after 10000 ms")) << log;
  EXPECT_TRUE(logged("ERROR [GoogleAuth]: 检查Google登录状态失败")) << log;
  server.releaseHeld();
}

}  // namespace
