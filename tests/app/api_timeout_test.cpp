#include "api_test_fixture.h"
#include "app/account/api_service.h"
#include "app/common/timing.h"

#include <functional>
#include <thread>

namespace tavonix::app {

using testsupport::ApiTestFixture;
using testsupport::awaitTask;
using namespace std::chrono_literals;

namespace {

class ApiTimeoutTest : public ApiTestFixture {};

// Both calls run at once against a service that never answers; each gives up after its 10 s limit.
TEST_F(ApiTimeoutTest, UnansweredCallsGiveUpAtTheirLimit)
{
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

// A service that sends its headers at once and then its answer a byte a second never falls silent
// for long, yet each call gives up at its limit on the whole request: 15 s for the account details,
// 10 s for the others (shrunk here, each to its own value, so the log tells which limit was used).
TEST_F(ApiTimeoutTest, TrickledAnswersGiveUpAtTheLimitOfTheWholeRequest)
{
    Timing shrunk;
    shrunk.apiRequestTimeout = 1500ms;
    shrunk.userDetailTimeout = 2500ms;
    Timing::use(shrunk);
    // A complete, accepted answer, if it were ever waited for.
    const std::string body = R"({"status":1,"data":"trickled-answer-of-the-service"})";
    server.answerWith([body](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(body.size(), "application/json",
                                      [body](size_t offset, size_t, httplib::DataSink& sink) {
                                          std::this_thread::sleep_for(1s);
                                          return sink.write(body.data() + offset, 1);
                                      });
    });

    // Each call gives up with its neutral result; what it says about the failure is returned.
    const auto failureText = [](const std::function<void()>& call) -> std::string {
        try {
            call();
        } catch (const std::exception& error) {
            return error.what();
        }
        return {};
    };
    struct Case {
        const char* name;
        std::function<std::string()> giveUp;
        const char* failureLine;  // what the log says, besides the limit
        const char* limit;
    };
    const Case cases[] = {
        {"token",
         [this] {
             EXPECT_FALSE(run(ApiService::getToken()).has_value());
             return log;
         },
         "ERROR [Token]: 获取Token失败", "timed out after 1500 ms"},
        {"account details",
         [this] {
             EXPECT_FALSE(run(ApiService::getUserDetails(QStringLiteral("t"))).has_value());
             return log;
         },
         "ERROR [用户详情]: 获取用户详情失败", "timed out after 2500 ms"},
        {"Google sign-in address",
         [this] {
             EXPECT_FALSE(run(ApiService::getGoogleLoginUrl(QStringLiteral("t"))).has_value());
             return log;
         },
         "ERROR [GoogleAuth]: 获取Google登录URL失败", "timed out after 1500 ms"},
        {"Google sign-in status",
         [&] {
             const std::string thrown =
                 failureText([this] { run(ApiService::checkGoogleLoginStatus(QStringLiteral("t"))); });
             return thrown + "\n" + log;
         },
         "ERROR [GoogleAuth]: 检查Google登录状态失败", "timed out after 1500 ms"},
        {"statistics report (its caller logs)",
         [&] {
             return failureText([this] { run(ApiService::postStatistics(QStringLiteral("t"), QStringLiteral("{}"))); });
         },
         "", "timed out after 1500 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string said = c.giveUp();
        EXPECT_NE(said.find(c.failureLine), std::string::npos) << said;
        EXPECT_NE(said.find(c.limit), std::string::npos) << said;
    }
    Timing::use(Timing{});
}

}  // namespace

}  // namespace tavonix::app
