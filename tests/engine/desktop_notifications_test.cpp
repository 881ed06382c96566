// Notices through the desktop's notification server, on a private session bus with a stand-in server:
// texts from outside show as written, escaped only for a server that reads markup in the body; without a
// server the tray icon's own message is left to show them.
#include "engine/plugins/freedesktop_notifications.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <optional>
#include <vector>

namespace tavonix::engine::plugins {
namespace {

// A dbus-daemon of the test's own, with nothing to start on demand: no notification server of the
// machine can answer in place of the stand-in. Stopped by its process at the end.
class PrivateBus {
public:
    PrivateBus()
    {
        const QString config = folder_.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write(QStringLiteral("<busconfig><type>session</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>"
                                  "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                  "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>")
                       .arg(folder_.path())
                       .toUtf8());
        file.close();
        daemon_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config,
                                                      QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        if (daemon_.waitForStarted() && daemon_.waitForReadyRead(10000))
            address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        daemon_.kill();
        daemon_.waitForFinished();
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    QDBusConnection connect(const QString& name) const { return QDBusConnection::connectToBus(address_, name); }
    bool isUp() const { return !address_.isEmpty(); }

private:
    QTemporaryDir folder_;
    QProcess daemon_;
    QString address_;
};

struct ShownNotice {
    QString appIcon;
    QString summary;
    QString body;
    int timeout;
};

// Answers as a desktop's notification server does, with the capabilities it is given.
class StandInServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    QStringList capabilities;
    std::vector<ShownNotice> shown;

public slots:
    QStringList GetCapabilities() { return capabilities; }
    uint Notify(const QString&, uint, const QString& appIcon, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap&, int timeout)
    {
        shown.push_back({appIcon, summary, body, timeout});
        return static_cast<uint>(shown.size());
    }
};

bool runToEnd(QCoro::Task<bool> task)
{
    QEventLoop loop;
    std::optional<bool> result;
    auto runner = [&]() -> QCoro::Task<void> {
        result = co_await std::move(task);
        loop.quit();
    };
    auto running = runner();
    if (!result) {
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    EXPECT_TRUE(result.has_value()) << "no answer within 20 s";
    return result.value_or(false);
}

TEST(FreedesktopNotifications, OutsideTextsShowAsWrittenWhateverTheServerReads)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.isUp()) << "dbus-daemon did not start";
    QDBusConnection serverSide = bus.connect(QStringLiteral("server"));
    StandInServer server;
    ASSERT_TRUE(serverSide.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                          QDBusConnection::ExportAllSlots));
    FreedesktopNotifications notifications(bus.connect(QStringLiteral("client")));

    const QString title = QStringLiteral("服务器已切换 <b>");
    const QString text = QStringLiteral("已切换到服务器: <b>东京</b> & <img src=\"/dev/zero\"> a&amp;b");
    struct Case {
        const char* name;
        std::optional<QStringList> capabilities;  // none: no server on the bus
        std::optional<QString> body;              // none: nothing shown, the tray icon's turn
    };
    const Case cases[] = {
        {"a server that reads markup", QStringList{QStringLiteral("body"), QStringLiteral("body-markup")},
         QStringLiteral("已切换到服务器: &lt;b&gt;东京&lt;/b&gt; &amp; &lt;img src=\"/dev/zero\"&gt; a&amp;amp;b")},
        {"a server that shows the body literally", QStringList{QStringLiteral("body")}, text},
        {"no server", std::nullopt, std::nullopt},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        server.shown.clear();
        server.capabilities = test.capabilities.value_or(QStringList());
        if (test.capabilities) {
            ASSERT_TRUE(serverSide.registerService(QStringLiteral("org.freedesktop.Notifications")));
        }

        const bool taken = runToEnd(notifications.show(Notice{title, text, QStringLiteral("/tmp/icon.png"), 6000}));

        EXPECT_EQ(taken, test.body.has_value());
        ASSERT_EQ(server.shown.size(), test.body ? 1u : 0u);
        if (test.body) {
            EXPECT_EQ(server.shown[0].body, *test.body);
            EXPECT_EQ(server.shown[0].summary, title) << "the summary is plain text for every server";
            EXPECT_EQ(server.shown[0].appIcon, QStringLiteral("file:///tmp/icon.png"));
            EXPECT_EQ(server.shown[0].timeout, 6000);
        }
        serverSide.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    }
}

}  // namespace
}  // namespace tavonix::engine::plugins

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#include "desktop_notifications_test.moc"
