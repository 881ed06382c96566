// The VPN manager between the home screen and the controller: the guard, the refusals, the status
// events turned into callbacks, the tray and statistics hooks, and the periodic check.
#include "await_task.h"
#include "managers/vpn_manager.h"
#include "settings_store.h"
#include "vpn_scripted_native.h"
#include "vpn_test_fixture.h"

#include <optional>
#include <utility>

namespace testsupport {
namespace {

using tavonix::engine::EncodableMap;
using tavonix::engine::EncodableValue;

class RecordingTray : public VpnTrayHook {
public:
  void setVpnStatus(bool connected) override { statuses.push_back(connected); }
  std::vector<bool> statuses;
};

class RecordingStats : public VpnStatsHook {
public:
  bool isRunning() const override { return running; }
  void setActiveConnections(int count) override { counts.push_back(count); }
  bool running = true;
  std::vector<int> counts;
};

class VpnManagerTest : public VpnTestFixture {
protected:
  void SetUp() override {
    VpnTestFixture::SetUp();
    Timing timing = shrunkTiming();
    timing.vpnStatusCheckInterval = 10s;  // the periodic check has its own test
    Timing::use(timing);
    VpnService::attachChannel(native.appEnd);
    native.answerValue("isVpnConnected", false);
    native.answerValue("getActiveConnectionCount", 4);
    native.answerValue("startVpn", true);
    native.answerValue("stopVpn", true);
    store = awaitTask(SettingsStore::instance());
    for (const QString& key : SettingsStore::knownKeys()) awaitTask(store->remove(key));
  }

  void TearDown() override {
    manager.reset();
    VpnTestFixture::TearDown();
  }

  void storeAccount(const char* bundle, std::optional<QString> username, std::optional<QString> password) {
    awaitTask(store->setString("userData", QString::fromUtf8(R"({"username":"alice","bundle":)") + bundle + "}"));
    if (username) awaitTask(store->setString("vpnUsername", *username));
    if (password) awaitTask(store->setString("vpnPassword", *password));
  }

  void createManager() {
    manager = std::make_unique<VpnManager>(
        VpnManager::Callbacks{
            .onStatusChanged = [this](bool connected, const QJsonObject& info) { changes.emplace_back(connected, info); },
            .onError = [this](const QString& text) { errors.push_back(text); },
            .onConnecting = [this](const QString& status, const QString& message) {
              connecting.emplace_back(status, message);
            }},
        &tray, &stats);
    // The first check runs at construction; start every test from a quiet manager.
    EXPECT_TRUE(turnUntil([&] { return !changes.empty(); }));
    changes.clear();
  }

  void deliver(const VpnStatusEvent& event) {
    const std::size_t before = events.size();
    VpnService::connectionStateStream().add(event);
    EXPECT_TRUE(turnUntil([&] { return events.size() > before; }));
  }

  VpnScriptedNative native;
  SettingsStore* store = nullptr;
  RecordingTray tray;
  RecordingStats stats;
  std::unique_ptr<VpnManager> manager;
  std::vector<std::pair<bool, QJsonObject>> changes;
  std::vector<QString> errors;
  std::vector<std::pair<QString, QString>> connecting;
};

TEST_F(VpnManagerTest, ConnectIsRefusedWithoutBundleOrCredentials) {
  struct Case {
    const char* name;
    const char* bundle;
    std::optional<QString> username;
    std::optional<QString> password;
    QString code;
  };
  const std::vector<Case> cases{
      {"empty bundle list", "[]", "u1", "p1", "no_bundle"},
      {"no bundle key", "null", "u1", "p1", "no_bundle"},
      {"no credentials", R"([{"id":1}])", std::nullopt, std::nullopt, "no_credentials"},
      {"empty password", R"([{"id":1}])", "u1", "", "no_credentials"},
      {"empty user name", R"([{"id":1}])", "", "p1", "no_credentials"},
  };
  createManager();
  for (const Case& c : cases) {
    for (const QString& key : SettingsStore::knownKeys()) awaitTask(store->remove(key));
    storeAccount(c.bundle, c.username, c.password);
    errors.clear();
    awaitTask(manager->toggleConnection(false));
    EXPECT_EQ(errors, std::vector<QString>{c.code}) << c.name;
    EXPECT_FALSE(manager->isOperating()) << c.name;
  }
  EXPECT_EQ(native.count("startVpn"), 0);
  EXPECT_TRUE(catalogueHost.requests().empty());
}

TEST_F(VpnManagerTest, GuardIgnoresTogglesWhileAnOperationRuns) {
  Timing timing = Timing::current();
  timing.serverChoiceFallback = 60s;
  Timing::use(timing);
  catalogueHost.holdRequests();  // the start stays in server choice
  storeAccount(R"([{"id":1}])", "alice", "secret");
  createManager();

  awaitTask(manager->toggleConnection(false));
  EXPECT_TRUE(manager->isOperating());
  EXPECT_TRUE(turnUntil([&] { return !connecting.empty(); }));
  EXPECT_EQ(connecting.front(), (std::pair<QString, QString>{"selecting_server", "正在选择最佳服务器..."}));
  EXPECT_TRUE(turnUntil([&] { return catalogueHost.requests().size() == 1; }));

  awaitTask(manager->toggleConnection(true));
  awaitTask(manager->toggleConnection(false));
  turnFor(100ms);
  EXPECT_EQ(native.count("stopVpn"), 0);
  EXPECT_EQ(catalogueHost.requests().size(), 1u);
  EXPECT_TRUE(errors.empty());
}

TEST_F(VpnManagerTest, StatusEventsBecomeCallbacks) {
  createManager();
  const QJsonObject tokyo = server("127.0.0.1", 316, "东京");

  deliver({"connected", "已连接到 东京", tokyo});
  EXPECT_TRUE(turnUntil([&] { return !stats.counts.empty(); }));
  deliver({"connected", "已连接到 ?", std::nullopt});
  deliver({"error", "", std::nullopt});
  deliver({"error", "连接失败", std::nullopt});
  deliver({"disconnected", "已断开", std::nullopt});
  deliver({"reconnecting", "?", std::nullopt});

  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[0], (std::pair<bool, QJsonObject>{true, tokyo}));
  EXPECT_EQ(changes[1], (std::pair<bool, QJsonObject>{true, VpnManager::unknownServer()}));
  EXPECT_EQ(changes[2], (std::pair<bool, QJsonObject>{false, VpnManager::notConnectedServer()}));
  EXPECT_EQ(VpnManager::unknownServer(), (QJsonObject{{"title", "未知服务器"}, {"host", ""}, {"port", 0}}));
  EXPECT_EQ(VpnManager::notConnectedServer(), (QJsonObject{{"title", "尚未启动服务"}, {"host", ""}, {"port", 0}}));
  EXPECT_EQ(errors, (std::vector<QString>{"", "连接失败"}));
  EXPECT_EQ(tray.statuses, (std::vector<bool>{true, true, false}));
  EXPECT_TRUE(turnUntil([&] { return stats.counts.size() == 3; }));
  EXPECT_EQ(stats.counts, (std::vector<int>{4, 4, 0}));
  EXPECT_TRUE(connecting.empty());
  EXPECT_FALSE(manager->isOperating());

  for (const char* status : {"selecting_server", "connecting", "connecting_background", "disconnecting"}) {
    deliver({status, QStringLiteral("m-") + status, std::nullopt});
    EXPECT_TRUE(manager->isOperating()) << status;
    EXPECT_EQ(connecting.back(), (std::pair<QString, QString>{status, QStringLiteral("m-") + status}));
    deliver({"error", "x", std::nullopt});
    EXPECT_FALSE(manager->isOperating());
  }
}

TEST_F(VpnManagerTest, StatisticsAreFedOnlyWhileRunning) {
  stats.running = false;
  createManager();
  deliver({"connected", "已连接到 东京", server("127.0.0.1", 316, "东京")});
  deliver({"disconnected", "已断开", std::nullopt});
  turnFor(100ms);
  EXPECT_TRUE(stats.counts.empty());
  EXPECT_EQ(tray.statuses, (std::vector<bool>{true, false}));

  native.answerValue("isVpnConnected", true);
  awaitTask(manager->updateActiveConnections());
  EXPECT_TRUE(stats.counts.empty());
  stats.running = true;
  awaitTask(manager->updateActiveConnections());
  EXPECT_EQ(stats.counts, std::vector<int>{4});
  native.answerValue("isVpnConnected", false);
  awaitTask(manager->updateActiveConnections());
  EXPECT_EQ(stats.counts, std::vector<int>{4});  // nothing stored while not connected
}

TEST_F(VpnManagerTest, TimeoutKeepsTheGuardUntilAFinalEvent) {
  createManager();
  deliver({"connecting_timeout", "请检查网络", server("127.0.0.1", 316, "东京")});
  EXPECT_TRUE(manager->isOperating());
  awaitTask(manager->toggleConnection(true));
  turnFor(50ms);
  EXPECT_EQ(native.count("stopVpn"), 0);

  deliver({"error", "连接失败", std::nullopt});
  awaitTask(manager->toggleConnection(true));
  EXPECT_EQ(native.count("stopVpn"), 1);
  EXPECT_TRUE(turnUntil([&] { return !changes.empty() && !manager->isOperating(); }));
  EXPECT_EQ(changes.back(), (std::pair<bool, QJsonObject>{false, VpnManager::notConnectedServer()}));
}

TEST_F(VpnManagerTest, PeriodicCheckReportsTheNativeStateUntilDisposed) {
  Timing timing = Timing::current();
  timing.vpnStatusCheckInterval = 50ms;
  Timing::use(timing);
  native.answerValue("isVpnConnected", true);
  native.answerValue("getCurrentServer", EncodableMap{{"host", "10.0.0.9"}, {"port", 8080}});
  createManager();

  EXPECT_TRUE(turnUntil([&] { return changes.size() >= 2; }));
  const QJsonObject stranger{{"host", "10.0.0.9"}, {"port", 8080}, {"title", "未知服务器"}};
  EXPECT_EQ(changes.front(), (std::pair<bool, QJsonObject>{true, stranger}));
  EXPECT_TRUE(turnUntil([&] { return stats.counts.size() >= 2; }));
  EXPECT_TRUE(tray.statuses.empty());  // the check leaves the tray alone
  EXPECT_FALSE(manager->isOperating());

  manager->dispose();
  turnFor(100ms);  // a check already under way may still finish
  const std::size_t settled = changes.size();
  const int asked = native.count("isVpnConnected");
  turnFor(200ms);
  EXPECT_EQ(changes.size(), settled);
  EXPECT_EQ(native.count("isVpnConnected"), asked);
  deliver({"disconnected", "已断开", std::nullopt});
  EXPECT_EQ(changes.size(), settled);  // no longer listening
}

}  // namespace
}  // namespace testsupport
