
// The update check against a scripted manifest host: which answers offer the dialog, which count as a
// completed check for the hourly throttle, and which addresses "立即更新" may open.
#include "app/settings/settings_store.h"
#include "app/update/update_service.h"
#include "await_task.h"
#include "scripted_http_server.h"
#include "tray_native_end.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <thread>

namespace tavonix::app {

namespace testsupport {
namespace {

class UpdateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Points the update service at the scripted host before each test.
        qputenv("TAVONIX_API_BASE", host.baseUrl().toUtf8());
        // Replaces the dialog with a recorder of each offer and its context object, so tests count
        // offers without any window.
        UpdateService::setDialogPresenter([this](QObject* context, const UpdateService::Offer& offer) {
            offers.push_back(offer);
            contexts.push_back(context);
        });
        UpdateService::attachUrlLauncher(launcher);
        store = awaitTask(SettingsStore::instance());
        // Every known key is removed, so a check time left by an earlier test cannot throttle this
        // one.
        for (const QString& key : SettingsStore::knownKeys())
            awaitTask(store->remove(key));
        ::testing::internal::CaptureStdout();
    }

    void TearDown() override
    {
        // Clears the presenter and prints all captured output, so the run's log stays visible.
        UpdateService::setDialogPresenter({});
        std::fputs((printed + ::testing::internal::GetCapturedStdout()).c_str(), stdout);
    }

    void serve(int status, const std::string& body) { host.answerWith(status, body); }

    // The check time is written without being awaited; give it its turn.
    std::optional<qint64> storedCheckTime()
    {
        turnFor(50ms);
        return store->getInt("last_update_check_time");
    }

    std::string log()
    {
        // Moves what was captured into printed and restarts capture; callers note the size before
        // an action and search only after it.
        printed += ::testing::internal::GetCapturedStdout();
        ::testing::internal::CaptureStdout();
        return printed;
    }
    bool logged(const std::string& text) { return log().find(text) != std::string::npos; }

    ScriptedHttpServer host;
    FakeUrlLauncher launcher;
    SettingsStore* store = nullptr;
    QObject screen;
    std::vector<UpdateService::Offer> offers;
    std::vector<QObject*> contexts;
    std::string printed;
};

TEST_F(UpdateTest, ManifestAnswersDecideDialogAndCheckTime)
{
    struct Case {
        const char* name;
        int status;
        std::string body;
        bool dialog;
        bool recordsTime;
        const char* logLine;
    };
    // Version 2 is the current version (see the not-found line), so it records the time without a
    // dialog. A newer version with a note offers it; a missing note, the key spelled "version", a
    // text version and non-JSON are errors that record no time. A 404 records the time and logs
    // the platform and version.
    const std::vector<Case> cases{
        {"same version", 200, R"({"vsersion":2,"note":"n","download_url":"https://d/","last_update":"x"})", false, true,
         "检测到新版本: 2"},
        {"newer version", 200,
         R"({"vsersion":3,"note":"修复","download_url":"https://d/x","last_update":"2024-05-01"})", true, true,
         "检测到新版本: 3"},
        {"newer without note", 200, R"({"vsersion":3,"download_url":"https://d/","last_update":"x"})", false, false,
         "检查更新时出错: "},
        {"usual spelling", 200, R"({"version":3,"note":"n","download_url":"https://d/","last_update":"x"})", false,
         false, "检查更新时出错: "},
        {"version as text", 200, R"({"vsersion":"3"})", false, false, "检查更新时出错: "},
        {"not json", 200, "<html>", false, false, "检查更新时出错: "},
        {"not found", 404, "missing", false, true, "当前平台: " TAVONIX_EXPECTED_PLATFORM ", 当前版本: 2"},
    };
    for (const Case& c : cases) {
        // Removed before each case so the hourly throttle never skips one.
        awaitTask(store->remove("last_update_check_time"));
        offers.clear();
        serve(c.status, c.body);
        const std::size_t before = log().size();
        awaitTask(UpdateService::checkForUpdates(&screen));
        EXPECT_EQ(offers.size(), c.dialog ? 1u : 0u) << c.name;
        EXPECT_EQ(storedCheckTime().has_value(), c.recordsTime) << c.name;
        EXPECT_NE(log().find(c.logLine, before), std::string::npos) << c.name;
        // The log line about writing the time appears exactly when the time is stored.
        EXPECT_EQ(log().find("已更新最后检查更新时间: ", before) != std::string::npos, c.recordsTime) << c.name;
    }
}

TEST_F(UpdateTest, DialogCarriesTheManifestAndNeedsTheScreen)
{
    serve(
        200,
        R"({"vsersion":5,"note":"修复若干问题","download_url":"https://dl.tavonix.test/v5","last_update":"2024-05-01"})");
    // The forced check passes the screen through as the presenter's context.
    awaitTask(UpdateService::forceCheckForUpdates(&screen));
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_EQ(offers[0].version, 5);
    EXPECT_EQ(offers[0].note, QStringLiteral("修复若干问题"));
    EXPECT_EQ(offers[0].downloadUrl, QStringLiteral("https://dl.tavonix.test/v5"));
    EXPECT_EQ(offers[0].lastUpdate, QStringLiteral("2024-05-01"));
    EXPECT_EQ(contexts[0], &screen);
    EXPECT_TRUE(logged("强制执行更新检查..."));

    // The screen goes while the manifest is on its way: no dialog, the check still counts.
    host.answerWith([](const httplib::Request&, httplib::Response& response) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        response.set_content(R"({"vsersion":5,"note":"n","download_url":"https://d/","last_update":"x"})",
                             "application/json");
    });
    awaitTask(store->remove("last_update_check_time"));
    auto gone = std::make_unique<QObject>();
    // Started but not awaited, so the object can go before the answer arrives.
    auto check = UpdateService::forceCheckForUpdates(gone.get());
    gone.reset();
    awaitTask(std::move(check));
    // Still the one offer from the first check: the late answer shows nothing.
    EXPECT_EQ(offers.size(), 1u);
    EXPECT_TRUE(storedCheckTime().has_value());
}

TEST_F(UpdateTest, AutomaticCheckRunsAtMostHourly)
{
    serve(200, R"({"vsersion":2})");
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    struct Case {
        const char* name;
        std::optional<qint64> stored;
        bool due;
    };
    // Exactly 3,600,000 ms ago is due; 3,590,000 ms, ten seconds short, is not; a time in the
    // future is not due.
    const std::vector<Case> cases{
        {"never checked", std::nullopt, true},      {"just checked", now - 1000, false},
        {"almost an hour", now - 3'590'000, false}, {"an hour ago", now - 3'600'000, true},
        {"in the future", now + 7'200'000, false},
    };
    for (const Case& c : cases) {
        if (c.stored)
            awaitTask(store->setInt("last_update_check_time", *c.stored));
        else
            awaitTask(store->remove("last_update_check_time"));
        host.clearRequests();
        const std::size_t before = log().size();
        awaitTask(UpdateService::checkForUpdates(&screen));
        EXPECT_EQ(host.requests().size(), c.due ? 1u : 0u) << c.name;
        // The skip line is logged exactly when no request was made.
        EXPECT_EQ(log().find("最近已经检查过更新，跳过检查", before) == std::string::npos, c.due) << c.name;
    }

    // The refresh button's check ignores the throttle.
    awaitTask(store->setInt("last_update_check_time", now));
    host.clearRequests();
    awaitTask(UpdateService::forceCheckForUpdates(&screen));
    EXPECT_EQ(host.requests().size(), 1u);
    // The manifest path is the platform name with a .jsonx suffix under /app/.
    EXPECT_EQ(host.requests()[0].path, "/app/" TAVONIX_EXPECTED_PLATFORM ".jsonx");
}

// The download address comes from the network: only an https: address with a host is opened, so a
// download cannot be swapped on its way, nor another scheme start a local program.
TEST_F(UpdateTest, OnlyHttpsAddressesAreOpened)
{
    // The scheme is matched without regard to case, so "HTTPS" opens; https with an empty host is
    // refused, as is the empty address.
    const std::vector<std::pair<const char*, bool>> cases{
        {"https://dl.tavonix.test/setup.exe", true},
        {"HTTPS://dl.tavonix.test/setup.exe", true},
        {"http://dl.tavonix.test/setup.exe", false},
        {"https:///setup.exe", false},
        {"file:///C:/Windows/System32/calc.exe", false},
        {"javascript:alert(1)", false},
        {"ms-settings:network", false},
        {"", false},
    };
    for (const auto& [address, opens] : cases) {
        const std::size_t before = launcher.opened.size();
        awaitTask(UpdateService::launchUrlDirectly(QString::fromUtf8(address)));
        EXPECT_EQ(launcher.opened.size(), before + (opens ? 1 : 0)) << address;
    }
    // Each refusal is logged with the address it refused.
    EXPECT_TRUE(logged("拒绝打开非HTTPS地址: file:///C:/Windows/System32/calc.exe"));
    EXPECT_TRUE(logged("拒绝打开非HTTPS地址: http://dl.tavonix.test/setup.exe"));
}

}  // namespace
}  // namespace testsupport

}  // namespace tavonix::app
