
// The home screen's live views: the graph of the last minute's rates, the switch between the service's
// PAC and global mode, and the list of the local proxy's open connections with its close buttons.
// Offscreen, against a native end of both channels scripted per test that speaks the real codec.
#include "tray_native_end.h"
#include "ui_test_support.h"

#include "app/common/timing.h"
#include "app/connection/proxy_mode_setting.h"
#include "app/connection/vpn_native_calls.h"
#include "app/connection/vpn_service.h"
#include "app/traffic/stats_method_channel.h"
#include "app/traffic/traffic_history.h"
#include "app/ui/connections_dialog.h"
#include "app/ui/home_screen.h"
#include "app/ui/theme.h"
#include "app/ui/toggle_switch.h"
#include "app/ui/traffic_graph.h"
#include "app/ui/vpn_status_card.h"

#include <QAccessible>
#include <QDateTime>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QTextDocument>
#include <QTreeWidget>

#include <memory>

namespace tavonix::app {

using namespace testsupport;
using namespace std::chrono_literals;
using tavonix::engine::EncodableList;
using tavonix::engine::EncodableMap;
using tavonix::engine::EncodableValue;
using tavonix::engine::MethodResult;

namespace {

EncodableValue map(std::initializer_list<std::pair<const char*, EncodableValue>> members)
{
    EncodableMap result;
    for (const auto& [key, value] : members)
        result.emplace(EncodableValue(key), value);
    return result;
}

std::int64_t wholeNumber(const EncodableValue& value)
{
    if (const auto* narrow = std::get_if<std::int32_t>(&value))
        return *narrow;
    if (const auto* wide = std::get_if<std::int64_t>(&value))
        return *wide;
    return -1;
}

// ---- the graph ----

TEST(TrafficHistory, KeepsOneMinuteAndStartsAfreshOnAnotherClock)
{
    TrafficHistory history;
    EXPECT_DOUBLE_EQ(history.peak(), 0.0);
    for (qint64 at = 0; at <= 90000; at += 1000)
        history.add(at, static_cast<double>(at), 2.0 * static_cast<double>(at));
    ASSERT_EQ(history.points().size(), 61);
    EXPECT_EQ(history.points().first().atMs, 30000);
    EXPECT_EQ(history.points().last().atMs, 90000);
    EXPECT_DOUBLE_EQ(history.peak(), 180000.0);

    history.add(500, 1, 2);  // a reading from before the newest one: a new run's clock
    EXPECT_EQ(history.points(), (QList<TrafficHistory::Point>{{500, 1, 2}}));
    history.clear();
    EXPECT_TRUE(history.isEmpty());
}

// The brightest pixel of one column of a picture, as a height share from the bottom (0) to the top (1).
double brightestHeight(const QImage& image, int x)
{
    int best = 0;
    int bestY = image.height() - 1;
    for (int y = 0; y < image.height(); ++y) {
        const int brightness = qGray(image.pixel(x, y));
        if (brightness > best)
            best = brightness, bestY = y;
    }
    return 1.0 - static_cast<double>(bestY) / (image.height() - 1);
}

TEST(TrafficGraph, ScalesToTheMinutesPeakDrawsTheNewestAtTheRightAndDescribesTheRates)
{
    struct Share {
        double rate;
        double peak;
        double expected;
    };
    for (const Share& c : {Share{0, 0, 0}, Share{512, 0, 0.5}, Share{1000, 1000, 1 / 1.15}, Share{5000, 1000, 1.0}}) {
        SCOPED_TRACE(c.rate);
        EXPECT_DOUBLE_EQ(TrafficGraph::heightShare(c.rate, c.peak), c.expected);
    }

    TrafficGraph graph;
    EXPECT_EQ(graph.accessibleName(), QStringLiteral("最近60秒流量"));
    EXPECT_EQ(graph.accessibleDescription(), QStringLiteral("尚无流量数据"));

    // A busy minute that ends quiet, and a quiet one that ends at its peak: the right edge tells them apart.
    for (const bool endsAtPeak : {false, true}) {
        SCOPED_TRACE(endsAtPeak ? "ends at the peak" : "ends quiet");
        TrafficHistory history;
        for (qint64 at = 0; at < 50000; at += 1000)
            history.add(at, 0, endsAtPeak ? 0 : 4e6);
        for (qint64 at = 50000; at <= 60000; at += 1000)
            history.add(at, 12.3 * 1024, endsAtPeak ? 4e6 : 0);
        graph.setHistory(history);
        graph.resize(graph.sizeHint());
        QImage picture(graph.size(), QImage::Format_RGB32);
        picture.fill(theme::kPrimary);
        graph.render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);  // on the card's blue, not a window's grey
        const int rightEdge = graph.width() - 6;
        if (endsAtPeak) {
            EXPECT_GT(brightestHeight(picture, rightEdge), 0.6);
            EXPECT_LT(brightestHeight(picture, graph.width() / 2), 0.4);
            EXPECT_EQ(graph.accessibleDescription(), QStringLiteral("当前速率 ↑ 12.3 KB/s  ↓ 3.8 MB/s"));
        } else {
            EXPECT_LT(brightestHeight(picture, rightEdge), 0.4);
            EXPECT_GT(brightestHeight(picture, graph.width() / 2), 0.6);
            EXPECT_EQ(graph.accessibleDescription(), QStringLiteral("当前速率 ↑ 12.3 KB/s  ↓ 0 B/s"));
        }
    }
}

// ---- the status card ----

// The graph stands beside the figures while connected and idle otherwise; the switch shows the mode it
// is given and reports the user's flips without deciding them itself.
TEST(StatusCardLiveViews, GraphWhileConnectedAndTheModeSwitch)
{
    TrafficHistory history;
    history.add(0, 100, 200);
    history.add(1000, 300, 400);
    const TrafficRate::Sample traffic{1536, 4096, 300, 400};
    VpnStatusCard card;
    auto* graph = card.findChild<TrafficGraph*>();
    ASSERT_NE(graph, nullptr);
    struct Case {
        const char* name;
        bool connected;
        bool busy;
        bool shown;
    };
    for (const Case& c :
         {Case{"connected", true, false, true}, Case{"busy", true, true, false}, Case{"idle", false, false, false}}) {
        SCOPED_TRACE(c.name);
        card.setState({c.connected, c.busy, {}, {}, {}, traffic, {}, history});
        EXPECT_EQ(graph->isVisibleTo(&card), c.shown);
        EXPECT_EQ(graph->history(), c.shown ? history : TrafficHistory());
    }
    EXPECT_EQ(graph->accessibleDescription(), QStringLiteral("尚无流量数据"));

    auto* modeSwitch = qobject_cast<ToggleSwitch*>(buttonNamed(card, QStringLiteral("全局模式")));
    ASSERT_NE(modeSwitch, nullptr);
    EXPECT_TRUE(modeSwitch->isCheckable());
    std::vector<bool> requests;
    QObject::connect(&card, &VpnStatusCard::globalModeRequested, [&](bool global) { requests.push_back(global); });
    for (const bool global : {true, false}) {
        VpnStatusCard::State state;
        state.globalMode = global;
        card.setState(state);
        EXPECT_EQ(modeSwitch->isChecked(), global);
    }
    EXPECT_TRUE(requests.empty()) << "showing a mode is no request";
    modeSwitch->click();
    EXPECT_EQ(requests, std::vector<bool>{true});
}

// ---- on the home screen, against the native end ----

class LiveViewsTest : public ScreenTestFixture {
protected:
    void SetUp() override
    {
        ScreenTestFixture::SetUp();
        Timing shorter;
        shorter.connectionListRefreshInterval = 100ms;
        Timing::use(shorter);
        VpnNativeCalls::attachChannel(native.appEnd);
        StatsMethodChannel::attachChannel(native.appEnd);
        answerConnected(native, true);
        native.answerValue("vpn:getCurrentServer", map({{"host", "127.0.0.1"}, {"port", 3128}}));
        native.answerValue("vpn:getActiveConnectionCount", 2);
        setString("token", QStringLiteral("tk"));
        setString("userData", QString::fromUtf8(kDemoRecord));
        awaitTask(store->setInt(QStringLiteral("last_user_data_update_time"), QDateTime::currentMSecsSinceEpoch()));
    }
    void TearDown() override
    {
        StatsMethodChannel::detachChannel();
        VpnNativeCalls::detachChannel();
        Timing::use(Timing{});
        ScreenTestFixture::TearDown();
    }

    std::unique_ptr<HomeScreen> connectedHome()
    {
        auto screen = std::make_unique<HomeScreen>(context);
        waitUntil([&] { return !screen->controller().isLoading_ && screen->controller().isConnected; });
        return screen;
    }

    ScriptedNativeEnd native;
};

TEST_F(LiveViewsTest, TrafficPushesReachTheGraph)
{
    std::unique_ptr<HomeScreen> screen = connectedHome();
    auto* graph = screen->findChild<TrafficGraph*>();
    ASSERT_NE(graph, nullptr);
    for (const qint64 received : {0LL, 2LL << 20}) {
        native.pushStats("onStatsUpdate", map({{"bytesSent", 0},
                                               {"bytesReceived", EncodableValue(std::int64_t{received})},
                                               {"activeConnections", 2}}));
        settle(100ms);
    }
    waitUntil([&] { return graph->history().points().size() == 2 && graph->isVisibleTo(screen.get()); });
    EXPECT_EQ(screen->controller().trafficHistory, graph->history());
    EXPECT_GT(graph->history().points().last().receivedPerSecond, 0.0);
    EXPECT_TRUE(graph->accessibleDescription().startsWith(QStringLiteral("当前速率 ↑ 0 B/s  ↓ ")))
        << graph->accessibleDescription().toStdString();
}

// How a person flips a switch: with the mouse, or through assistive technology's one action for it
// (what voice control and switch access use). Both must mean the same.
struct Flip {
    const char* name;
    void (*flip)(QAbstractButton& control);
};

const Flip kFlips[] = {
    {"click", [](QAbstractButton& control) { control.click(); }},
    {"accessible action",
     [](QAbstractButton& control) {
         QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&control);
         ASSERT_NE(accessible, nullptr);
         QAccessibleActionInterface* actions = accessible->actionInterface();
         ASSERT_NE(actions, nullptr);
         ASSERT_EQ(actions->actionNames().value(0), QAccessibleActionInterface::toggleAction())
             << "the one action a screen reader offers first";
         actions->doAction(actions->actionNames().value(0));
     }},
};

// The card's switch goes through the native side: accepted, the choice is kept; refused, it flips back.
TEST_F(LiveViewsTest, GlobalModeSwitchAppliesThroughTheNativeSide)
{
    auto accept = std::make_shared<bool>(true);
    native.answer("vpn:setProxyMode", [accept](MethodResult& result) { result.success(*accept); });
    for (const Flip& way : kFlips) {
        SCOPED_TRACE(way.name);
        *accept = true;
        setString("proxyMode", QStringLiteral("pac"));
        const int before = native.count("vpn:setProxyMode");
        std::unique_ptr<HomeScreen> screen = connectedHome();
        QAbstractButton* modeSwitch = buttonNamed(*screen, QStringLiteral("全局模式"));
        ASSERT_NE(modeSwitch, nullptr);
        EXPECT_FALSE(modeSwitch->isChecked());

        way.flip(*modeSwitch);
        EXPECT_TRUE(modeSwitch->isChecked()) << "shown at once";
        waitUntil([&] {
            return store->getString(QStringLiteral("proxyMode")) == QStringLiteral("global")
                   && native.count("vpn:setProxyMode") == before + 1;
        });
        EXPECT_TRUE(native.arguments.back() == map({{"proxyMode", "global"}}));
        settle();
        EXPECT_TRUE(modeSwitch->isChecked());
        EXPECT_TRUE(screen->controller().globalMode);
        EXPECT_TRUE(QAccessible::queryAccessibleInterface(modeSwitch)->state().checked);

        *accept = false;
        way.flip(*modeSwitch);
        waitUntil([&] { return native.count("vpn:setProxyMode") == before + 2; });
        waitUntil([&] { return modeSwitch->isChecked(); });
        EXPECT_EQ(store->getString(QStringLiteral("proxyMode")), QStringLiteral("global"));
        EXPECT_TRUE(native.arguments.back() == map({{"proxyMode", "pac"}}));
    }
}

// ---- the list of active connections ----

// The native side's list as the scripted end holds it; "closeConnection" removes an entry by id,
// accepting the id as a 32-bit or a 64-bit integer, as the codec carries it.
class ScriptedConnections {
public:
    explicit ScriptedConnections(ScriptedNativeEnd& native)
    {
        native.answer("stats:getConnections", [this](MethodResult& result) { result.success(entries); });
        native.answer("stats:closeConnection", [this, &native](MethodResult& result) {
            const auto& arguments = std::get<EncodableMap>(native.arguments.back());
            const EncodableValue id = arguments.at(EncodableValue("id"));
            closedIds.push_back(id);
            const auto before = entries.size();
            std::erase_if(entries, [&](const EncodableValue& entry) {
                const auto* fields = std::get_if<EncodableMap>(&entry);
                return fields && fields->count(EncodableValue("id"))
                       && wholeNumber(fields->at(EncodableValue("id"))) == wholeNumber(id);
            });
            result.success(entries.size() < before);
        });
    }

    EncodableList entries;
    std::vector<EncodableValue> closedIds;
};

EncodableValue connection(EncodableValue id, const char* target, EncodableValue sent, EncodableValue received, int age)
{
    return map({{"id", std::move(id)},
                {"target", target},
                {"bytesSent", std::move(sent)},
                {"bytesReceived", std::move(received)},
                {"ageSeconds", age}});
}

TEST(ConnectionsDialogTexts, AgeReadsInTheLargestUnitsThatMatter)
{
    struct Case {
        qint64 seconds;
        const char* text;
    };
    for (const Case& c :
         {Case{-5, "0秒"}, Case{0, "0秒"}, Case{59, "59秒"}, Case{60, "1分00秒"}, Case{3599, "59分59秒"},
          Case{3600, "1时00分"}, Case{3700, "1时01分"}, Case{90061, "25时01分"}}) {
        EXPECT_EQ(ConnectionsDialog::ageText(c.seconds), QString::fromUtf8(c.text)) << c.seconds;
    }
}

// Opened from the header: largest traffic first (ids of either width), entries without an id left out,
// asked again every second; "断开" closes the selected one, "全部断开" the rest.
TEST_F(LiveViewsTest, ConnectionsListLargestFirstRefreshesAndCloses)
{
    ScriptedConnections scripted(native);
    constexpr std::int64_t kWideId = 5'000'000'000;
    scripted.entries = {
        connection(7, "example.com:443", 1000, 5000, 75),
        connection(EncodableValue(kWideId), "big.example:443", 3 << 20, EncodableValue(std::int64_t{6} << 30), 3700),
        connection(3, "small.example:80", 0, 10, 5),
        map({{"target", "no-id.example:1"}, {"bytesSent", 1 << 30}}),
        EncodableValue("not a map"),
    };
    std::unique_ptr<HomeScreen> screen = connectedHome();
    buttonNamed(*screen, QStringLiteral("活动连接"))->click();
    auto* dialog = screen->findChild<ConnectionsDialog*>();
    ASSERT_NE(dialog, nullptr);
    waitUntil([&] { return dialog->rows().size() == 3; });
    EXPECT_EQ(dialog->rows(), (QList<QStringList>{{"big.example:443", "3.0 MB", "6.0 GB", "1时01分"},
                                                  {"example.com:443", "1000 B", "4.9 KB", "1分15秒"},
                                                  {"small.example:80", "0 B", "10 B", "5秒"}}));
    EXPECT_EQ(dialog->statusText(), QStringLiteral("共 3 个活动连接"));
    QAbstractButton* closeOne = buttonNamed(*dialog, QStringLiteral("断开"));
    QAbstractButton* closeAll = buttonNamed(*dialog, QStringLiteral("全部断开"));
    ASSERT_TRUE(closeOne && closeAll);
    EXPECT_FALSE(closeOne->isEnabled()) << "nothing selected yet";
    EXPECT_TRUE(closeAll->isEnabled());

    // Traffic changes the order; the selection stays with its connection.
    ASSERT_TRUE(dialog->select(QStringLiteral("small.example:80")));
    scripted.entries[2] = connection(3, "small.example:80", 0, std::int64_t{8} << 30, 6);
    const int asked = native.count("stats:getConnections");
    waitUntil([&] { return native.count("stats:getConnections") >= asked + 2; });
    EXPECT_EQ(dialog->rows().front().first(), QStringLiteral("small.example:80"));
    ASSERT_TRUE(closeOne->isEnabled());

    closeOne->click();
    waitUntil([&] { return dialog->rows().size() == 2; });
    EXPECT_TRUE(scripted.closedIds == std::vector<EncodableValue>{EncodableValue(3)});

    closeAll->click();
    waitUntil([&] { return dialog->rows().isEmpty(); });
    ASSERT_EQ(scripted.closedIds.size(), 3u);
    EXPECT_TRUE(scripted.closedIds[1] == EncodableValue(kWideId)) << "a 64-bit id goes back as one";
    EXPECT_TRUE(scripted.closedIds[2] == EncodableValue(7));
    EXPECT_EQ(dialog->statusText(), QStringLiteral("暂无活动连接"));
    EXPECT_FALSE(closeAll->isEnabled());
}

// A local program names the target, so a tag in it must show as the text it is: read as markup, an
// image tag naming the zero device had the tool tip read that device until memory ran out.
TEST_F(LiveViewsTest, ConnectionTargetsShowAsPlainTextInTheirToolTips)
{
    ScriptedConnections scripted(native);
    const char* hostile = "<img src=\"/dev/zero\"><b>x</b>:80";
    scripted.entries = {connection(1, hostile, 10, 20, 1)};
    std::unique_ptr<HomeScreen> screen = connectedHome();
    ConnectionsDialog* dialog = screen->openConnections();
    waitUntil([&] { return dialog->rows().size() == 1; });
    auto* list = dialog->findChild<QTreeWidget*>();
    ASSERT_NE(list, nullptr);
    QTextDocument shown;
    shown.setHtml(list->topLevelItem(0)->toolTip(0));
    EXPECT_EQ(shown.toPlainText(), QString::fromUtf8(hostile));
    EXPECT_EQ(shown.toHtml().count(QStringLiteral("<img")), 0);
}

TEST_F(LiveViewsTest, ConnectionsListSaysSoWhenTheNativeSideCannotTell)
{
    std::unique_ptr<HomeScreen> screen = connectedHome();
    ConnectionsDialog* dialog = screen->openConnections();
    waitUntil([&] { return native.count("stats:getConnections") >= 1; });
    waitUntil([&] { return dialog->statusText() == QStringLiteral("无法获取活动连接"); });
    EXPECT_TRUE(dialog->rows().isEmpty());
    EXPECT_FALSE(buttonNamed(*dialog, QStringLiteral("全部断开"))->isEnabled());
}

}  // namespace

}  // namespace tavonix::app
