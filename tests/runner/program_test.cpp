// The tavonix program itself, under an Xvfb of its own, with a probe in place of the application
// module and every per-user folder (settings, data, state, runtime) in a temporary home.
#include "tavonix_version.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

namespace {

// Upper bound, in milliseconds, for every wait on the program in these tests: a start, an end, and
// a line turning up in the log, which waitForLog polls for in 50 ms steps.
constexpr int kStartLimitMs = 30000;

// Owns the one Xvfb process the whole suite shares; each run of the program is pointed at its
// display through DISPLAY in prepare().
class DisplayServer {
public:
    // Ends Xvfb only if it is still running, and gives it up to five seconds so the server is gone
    // before the suite returns.
    ~DisplayServer()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            process_.waitForFinished(5000);
        }
    }

    // Xvfb picks a free display itself and tells which (no race with other tests' displays).
    bool start()
    {
        // With -displayfd 1 Xvfb writes the display number it chose to its standard output, which
        // this QProcess reads; -nolisten tcp keeps the server to local connections.
        process_.start(QStringLiteral("Xvfb"),
                       {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("1280x1024x24")});
        if (!process_.waitForStarted(10000))
            return false;
        // Loops until one whole line is buffered; each wait gives up after ten seconds, so a
        // server that never reports makes start() return false instead of hanging.
        while (!process_.canReadLine()) {
            if (!process_.waitForReadyRead(10000))
                return false;
        }
        // The number arrives bare, for example "99\n", so trimming and a leading colon give ":99",
        // the form DISPLAY takes.
        display_ = QStringLiteral(":") + QString::fromLatin1(process_.readLine().trimmed());
        return true;
    }

    // Empty until start() has succeeded.
    const QString& display() const { return display_; }

private:
    QProcess process_;
    QString display_;
};

class ProgramTest : public ::testing::Test {
protected:
    // One Xvfb for all tests of the suite; if it cannot start, display stays null and SetUp fails
    // each test with a message instead of prepare() dereferencing null.
    static void SetUpTestSuite()
    {
        display = new DisplayServer;
        if (!display->start()) {
            delete display;
            display = nullptr;
        }
    }
    static void TearDownTestSuite()
    {
        delete display;
        display = nullptr;
    }

    // Each test gets a fresh temporary home: a copy of the program in bin/, the probe linked as
    // bin/data/app.so, and the four per-user folders that prepare() points the XDG variables at.
    void SetUp() override
    {
        ASSERT_NE(display, nullptr) << "Xvfb could not be started";
        ASSERT_TRUE(home.isValid());
        // A copy, so that the program's folder (data/) is ours: the program resolves links.
        ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral("bin/data"))));
        ASSERT_TRUE(QFile::copy(QStringLiteral(TAVONIX_PROGRAM), program()));
        useModule(QStringLiteral(TAVONIX_PROBE_MODULE));
        for (const char* folder : {"config", "data", "state", "runtime"})
            QDir().mkpath(home.filePath(QString::fromLatin1(folder)));
        // Owner-only access, mode 0700, as the XDG base directory rules ask of a runtime folder.
        QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QString program() const { return home.filePath(QStringLiteral("bin/tavonix")); }
    // Under the state folder, since prepare() sets XDG_STATE_HOME to home/state.
    QString logPath() const { return home.filePath(QStringLiteral("state/tavonix/tavonix_app.log")); }
    // With GSETTINGS_BACKEND set to keyfile, GSettings writes here under XDG_CONFIG_HOME; the
    // tests read the system proxy mode from this file.
    QString keyfile() const { return home.filePath(QStringLiteral("config/glib-2.0/settings/keyfile")); }
    // The record kept under XDG_DATA_HOME while the program has system settings changed: the tests
    // expect it while connected and expect it gone after every restore.
    QString changeRecord() const
    {
        return home.filePath(QStringLiteral("data/Tavonix/Tavonix/system_changes_pending"));
    }

    // QFile::link does not replace an existing file, so the old link is removed first; the
    // missing-module test also removes it without relinking.
    void useModule(const QString& path)
    {
        const QString target = home.filePath(QStringLiteral("bin/data/app.so"));
        QFile::remove(target);
        ASSERT_TRUE(QFile::link(path, target));
    }

    // Configures but does not start a run: the whole environment is redirected into the temporary
    // home so no test touches the real user's settings.
    void prepare(QProcess& process, const QString& probe)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral("state")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
        // Makes proxy changes land in the keyfile, where the tests can read them.
        env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
        env.insert(QStringLiteral("TAVONIX_WEB_BASE"), QStringLiteral("http://127.0.0.1:9"));
        // Safe to dereference because SetUp asserted that display is not null.
        env.insert(QStringLiteral("DISPLAY"), display->display());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // Read by the probe module to choose what it does once loaded.
        env.insert(QStringLiteral("TAVONIX_PROBE"), probe);
        // Without a session bus address or Wayland display in the environment the run cannot reach
        // those of the caller's session; it sees only the Xvfb display set above.
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(QDir::tempPath());  // not the program's folder
        process.setProgram(program());
    }

    // Reads the whole file afresh on each call; a missing or unopenable log gives an empty string,
    // so any contains() check on it simply fails.
    QString log() const
    {
        QFile file(logPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // The counter adds only the sleep time, so the real wait runs somewhat past limitMs when
    // reading the log itself takes time.
    bool waitForLog(const QString& text, int limitMs = kStartLimitMs) const
    {
        for (int waited = 0; waited < limitMs; waited += 50) {
            if (log().contains(text))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // True only if the process ended by itself within kStartLimitMs with this code; an end by a
    // signal is a CrashExit and fails whatever the code.
    static bool finishedWith(QProcess& process, int exitCode)
    {
        return process.waitForFinished(kStartLimitMs) && process.exitStatus() == QProcess::NormalExit
               && process.exitCode() == exitCode;
    }

    // Inline so the static member needs no definition outside the class.
    static inline DisplayServer* display = nullptr;
    // QTemporaryDir removes the whole home, program copy included, when the fixture is destroyed.
    QTemporaryDir home;
};

TEST_F(ProgramTest, StartsWithTheWindowLogsAndEndsCleanlyOnDestroy)
{
    // Two runs in the same home: the log is appended to, not replaced, so the banner and each
    // teardown line must appear exactly twice.
    for (int run = 0; run < 2; ++run) {
        QProcess process;
        prepare(process, QStringLiteral("destroy"));
        process.start();
        ASSERT_TRUE(finishedWith(process, 0)) << log().toStdString();
    }
    const QString text = log();
    // Matches a fixed-width, asctime-style time: three-letter weekday and month, a day padded with
    // a space or a digit, the clock and a four-digit year, framed by the blank lines and === of
    // the banner.
    static const QRegularExpression banner(QStringLiteral(
        "\n\n=== Application started at [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}\n===\n"));
    EXPECT_EQ(text.count(banner), 2) << text.toStdString();
    // Nothing may precede the first banner in the file.
    EXPECT_TRUE(text.startsWith(QStringLiteral("\n\n=== Application started at ")));
    EXPECT_TRUE(text.contains(QStringLiteral("Method Channels已设置")));
    // The probe's own report of the window the program created, with its size, title and button
    // hints.
    EXPECT_TRUE(text.contains(QStringLiteral("probe: window 350x530 title Tavonix fixed 1 maximize 0 minimize 1")))
        << text.toStdString();
    EXPECT_EQ(text.count(QStringLiteral("主窗口关闭，正在停止本地代理并恢复系统设置")), 2);
    EXPECT_EQ(text.count(QStringLiteral("本地代理已停止，系统设置已恢复")), 2);
}

TEST_F(ProgramTest, SecondStartHandsItsLinkToTheFirst)
{
    QProcess first;
    prepare(first, QStringLiteral("links"));
    first.start();
    // The second start must wait until the first has subscribed to links; otherwise the link could
    // arrive before anyone listens.
    ASSERT_TRUE(waitForLog(QStringLiteral("probe: ready"))) << log().toStdString();

    QProcess second;
    prepare(second, QStringLiteral("links"));
    // The link is the second start's only argument: it must pass it to the first instance and end
    // with 0.
    second.setArguments({QStringLiteral("tavonix://auth/callback?state=42")});
    second.start();
    EXPECT_TRUE(finishedWith(second, 0));

    // The first receives it through its deep-link stream, and the probe then ends it.
    EXPECT_TRUE(finishedWith(first, 0)) << log().toStdString();
    EXPECT_TRUE(log().contains(QStringLiteral("probe: link tavonix://auth/callback?state=42"))) << log().toStdString();
    // Both runs write the same log file, so a single "ready" shows that the second start never
    // loaded the module.
    EXPECT_EQ(log().count(QStringLiteral("probe: ready")), 1) << "the second start must not run the module";
}

// A launcher that does not escape quotes turns a crafted link into the link and Qt options behind it:
// Qt must not take them (this platform plug-in does not exist), and the link still arrives.
TEST_F(ProgramTest, QtTakesNoOptionsFromACommandLineWithALink)
{
    QProcess process;
    prepare(process, QStringLiteral("initial"));
    // If Qt took these options, the start would fail on the missing platform plug-in; an exit of 0
    // plus the initial-link line shows the options stayed arguments and the link still arrived.
    process.setArguments({QStringLiteral("tavonix://auth/callback?state=9"), QStringLiteral("-platform"),
                          QStringLiteral("no-such-platform"), QStringLiteral("-platformpluginpath"), home.path()});
    process.start();
    EXPECT_TRUE(finishedWith(process, 0)) << log().toStdString();
    EXPECT_TRUE(log().contains(QStringLiteral("probe: initial tavonix://auth/callback?state=9")))
        << log().toStdString();
}

TEST_F(ProgramTest, NextStartAfterAKillWhileConnectedResetsTheSystemProxy)
{
    QProcess connected;
    prepare(connected, QStringLiteral("connect"));
    connected.start();
    // The first check fails when no answer comes in time, the second when the answer was not true.
    ASSERT_TRUE(waitForLog(QStringLiteral("probe: startVpn"))) << log().toStdString();
    ASSERT_TRUE(log().contains(QStringLiteral("probe: startVpn true")))
        << "the local port 20888 may be taken by another program\n"
        << log().toStdString();
    // While connected the change record exists and the keyfile holds the PAC mode 'auto'.
    ASSERT_TRUE(QFile::exists(changeRecord()));
    {
        QFile settings(keyfile());
        ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
        ASSERT_TRUE(settings.readAll().contains("mode='auto'"));
    }
    // No teardown, so the record and 'auto' stay behind for the next start to find.
    connected.kill();  // SIGKILL: no teardown runs
    connected.waitForFinished(kStartLimitMs);

    // The next start must read the leftover record, reset the proxy to 'none' and delete the
    // record before its probe closes the window.
    QProcess next;
    prepare(next, QStringLiteral("destroy"));
    next.start();
    ASSERT_TRUE(finishedWith(next, 0)) << log().toStdString();
    QFile settings(keyfile());
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    const QByteArray values = settings.readAll();
    EXPECT_TRUE(values.contains("mode='none'")) << values.toStdString();
    EXPECT_TRUE(log().contains(QStringLiteral("检测到上次运行未正常结束")));
    EXPECT_TRUE(log().contains(QStringLiteral("上次运行遗留的系统代理和DNS设置已重置")));
    EXPECT_FALSE(QFile::exists(changeRecord()));
}

// Logout and shutdown end a program with SIGTERM, a terminal with SIGHUP or SIGINT: each takes the
// program's own way out, so the system proxy does not point at a dead port until the next start.
TEST_F(ProgramTest, EndSignalWhileConnectedRestoresTheSystemProxyAndEndsWithZero)
{
    for (const int signalNumber : {SIGTERM, SIGHUP, SIGINT}) {
        const std::string signalText = "signal " + std::to_string(signalNumber);
        // Deleted before each signal, so the order checks below read only this run's lines.
        QFile::remove(logPath());
        QProcess connected;
        prepare(connected, QStringLiteral("connect"));
        connected.start();
        ASSERT_TRUE(waitForLog(QStringLiteral("probe: startVpn"))) << log().toStdString();
        ASSERT_TRUE(log().contains(QStringLiteral("probe: startVpn true")))
            << "the local port 20888 may be taken by another program\n"
            << log().toStdString();
        ASSERT_TRUE(QFile::exists(changeRecord())) << signalText;

        ::kill(static_cast<pid_t>(connected.processId()), signalNumber);
        // Code 0 with a normal exit shows the program caught the signal and left through its own
        // path; being killed by the signal would count as a crash.
        EXPECT_TRUE(finishedWith(connected, 0)) << signalText << "\n" << log().toStdString();
        QFile settings(keyfile());
        ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
        EXPECT_TRUE(settings.readAll().contains("mode='none'")) << signalText;
        EXPECT_FALSE(QFile::exists(changeRecord())) << signalText;
        const QString text = log();
        EXPECT_TRUE(text.contains(QStringLiteral("收到结束请求 (SIG"))) << text.toStdString();
        // The teardown's second line must come after its first, so the restore ran to its end.
        const qsizetype first = text.indexOf(QStringLiteral("主窗口关闭，正在停止本地代理并恢复系统设置"));
        EXPECT_GE(first, 0) << text.toStdString();
        EXPECT_GT(text.indexOf(QStringLiteral("本地代理已停止，系统设置已恢复")), first) << text.toStdString();
    }
}

// Global mode is noted in the change record under its own name and restored like the PAC: after a
// kill by the next start, after SIGTERM at once.
TEST_F(ProgramTest, GlobalModeIsRestoredAfterAKillAndOnAnEndSignal)
{
    // False as well when the keyfile cannot be opened.
    const auto keyfileHas = [this](const QByteArray& text) {
        QFile settings(keyfile());
        return settings.open(QIODevice::ReadOnly) && settings.readAll().contains(text);
    };
    // The killed pass leaves the restore to a following start; the SIGTERM pass expects the
    // running instance to restore it itself.
    for (const bool killed : {true, false}) {
        SCOPED_TRACE(killed ? "killed" : "SIGTERM");
        QFile::remove(logPath());
        QProcess connected;
        prepare(connected, QStringLiteral("connect-global"));
        connected.start();
        ASSERT_TRUE(waitForLog(QStringLiteral("probe: startVpn"))) << log().toStdString();
        ASSERT_TRUE(log().contains(QStringLiteral("probe: startVpn true")))
            << "the local port 20888 may be taken by another program\n"
            << log().toStdString();
        // Global mode shows in the keyfile as 'manual', where PAC mode showed 'auto'.
        EXPECT_TRUE(keyfileHas("mode='manual'"));
        QFile record(changeRecord());
        ASSERT_TRUE(record.open(QIODevice::ReadOnly));
        // The record is read line by line; one of its lines must be exactly "global".
        EXPECT_TRUE(record.readAll().split('\n').contains("global"));

        if (killed) {
            connected.kill();
            connected.waitForFinished(kStartLimitMs);
            QProcess next;
            prepare(next, QStringLiteral("destroy"));
            next.start();
            ASSERT_TRUE(finishedWith(next, 0)) << log().toStdString();
        } else {
            ::kill(static_cast<pid_t>(connected.processId()), SIGTERM);
            ASSERT_TRUE(finishedWith(connected, 0)) << log().toStdString();
        }
        EXPECT_TRUE(keyfileHas("mode='none'"));
        EXPECT_FALSE(QFile::exists(changeRecord()));
    }
}

TEST_F(ProgramTest, VersionOptionPrintsTheProjectVersionWithoutAWindow)
{
    QProcess version;
    // The links probe would print "ready" if the module were ever loaded.
    prepare(version, QStringLiteral("links"));
    version.setArguments({QStringLiteral("--version")});
    version.start();
    ASSERT_TRUE(finishedWith(version, 0));
    // Standard output must be exactly this line, with nothing else around it.
    EXPECT_EQ(version.readAllStandardOutput(), QByteArray("Tavonix ") + tavonix::version::kText + '\n');
    EXPECT_FALSE(log().contains(QStringLiteral("probe: ready"))) << "--version must not start the module";
}

// The DNS helper mode refuses a bad request before it touches anything, and writes nothing at all:
// no log file, no window, no hand-over to a running instance. (A good request would change this
// machine's DNS, so only refusals are run here.)
TEST_F(ProgramTest, DnsHelperRefusesBadRequestsAndWritesNothing)
{
    // Each request must be refused; the empty list runs --dns-helper with nothing after it.
    const QList<QStringList> requests{
        {QStringLiteral("set"), QStringLiteral("lo")},
        {QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("8.8.8.8 ")},
        {QStringLiteral("reset"), QStringLiteral("tavonix-no-such-adapter")},
        {QStringLiteral("revert"), QStringLiteral("lo")},
        {},
    };
    for (const QStringList& request : requests) {
        QProcess helper;
        prepare(helper, QStringLiteral("links"));
        // The request follows the option, in the order the helper reads it.
        helper.setArguments(QStringList{QStringLiteral("--dns-helper")} + request);
        helper.start();
        // The refusal is the status 0xFFFFFFFF, of which a POSIX parent sees the low byte.
        EXPECT_TRUE(finishedWith(helper, 255)) << request.join(QLatin1Char(' ')).toStdString();
        // Nothing on either standard stream, which shows no message is printed on the way to a
        // refusal.
        EXPECT_TRUE(helper.readAllStandardOutput().isEmpty());
        EXPECT_TRUE(helper.readAllStandardError().isEmpty());
    }
    // Checked once after all requests, since a log written by any of them would still be there.
    EXPECT_FALSE(QFile::exists(logPath()));
    EXPECT_FALSE(QFile::exists(changeRecord()));
}

// The uninstaller's --quit: a running instance ends through its teardown (proxy back to direct),
// settings an unclean end left changed are restored, and with nothing to do it just ends.
TEST_F(ProgramTest, QuitOptionEndsTheRunningInstanceAndRestoresLeftoverChanges)
{
    // True only if the --quit run itself ends with 0 within the limit.
    const auto runQuit = [this] {
        QProcess quit;
        prepare(quit, QStringLiteral("links"));
        quit.setArguments({QStringLiteral("--quit")});
        quit.start();
        return finishedWith(quit, 0);
    };
    // The whole keyfile, or empty when it cannot be opened, so contains() then fails.
    const auto proxyMode = [this] {
        QFile settings(keyfile());
        return settings.open(QIODevice::ReadOnly) ? settings.readAll() : QByteArray();
    };

    QProcess connected;
    prepare(connected, QStringLiteral("connect"));
    connected.start();
    ASSERT_TRUE(waitForLog(QStringLiteral("probe: startVpn true")))
        << "the local port 20888 may be taken by another program\n"
        << log().toStdString();
    ASSERT_TRUE(proxyMode().contains("mode='auto'"));
    // The --quit run returns, and then the connected instance must end with 0 through its
    // teardown.
    EXPECT_TRUE(runQuit()) << log().toStdString();
    EXPECT_TRUE(finishedWith(connected, 0)) << log().toStdString();
    EXPECT_TRUE(log().contains(QStringLiteral("收到退出请求")));
    EXPECT_TRUE(proxyMode().contains("mode='none'"));
    EXPECT_FALSE(QFile::exists(changeRecord()));

    // Second phase: changes left by a kill, with no instance running to ask.
    QProcess killed;
    prepare(killed, QStringLiteral("connect"));
    killed.start();
    // The log still holds the first phase's "startVpn true", so this waits for a second one; a
    // timeout is not asserted here, the record check below catches it.
    for (int waited = 0; waited < kStartLimitMs && log().count(QStringLiteral("probe: startVpn true")) < 2;
         waited += 50)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(QFile::exists(changeRecord()));
    killed.kill();  // SIGKILL: no teardown runs
    killed.waitForFinished(kStartLimitMs);
    ASSERT_TRUE(proxyMode().contains("mode='auto'"));
    // With nothing running, --quit itself restores what the record lists and removes the record.
    EXPECT_TRUE(runQuit()) << log().toStdString();
    EXPECT_TRUE(proxyMode().contains("mode='none'"));
    EXPECT_FALSE(QFile::exists(changeRecord()));

    // Third call: no instance and no record, yet it must still end with 0.
    EXPECT_TRUE(runQuit()) << "nothing running and nothing to restore";
}

TEST_F(ProgramTest, MissingModuleOrEntryEndsWithCodeOneAndAClearLine)
{
    struct Case {
        QString module;
        QString expected;
    };
    // An empty module means app.so is left absent rather than linked.
    const Case cases[] = {
        {QString(), QStringLiteral("应用模块不存在")},
        {QStringLiteral(TAVONIX_NO_ENTRY_MODULE), QStringLiteral("缺少入口 tavonixAppMain")},
    };
    for (const Case& c : cases) {
        // Removed each round, so the first case runs with no module at all.
        QFile::remove(home.filePath(QStringLiteral("bin/data/app.so")));
        if (!c.module.isEmpty())
            useModule(c.module);
        QProcess process;
        prepare(process, QStringLiteral("destroy"));
        process.start();
        // A missing module or entry point ends the run with code 1, not a crash.
        EXPECT_TRUE(finishedWith(process, 1)) << log().toStdString();
        EXPECT_TRUE(log().contains(c.expected)) << log().toStdString();
    }
}

}  // namespace
