/*
 * Gives screen tests a scripted service, recorders and event-loop waits. ScreenTestFixture
 * installs, on SetUp, a handler on the inherited server that counts each request's action and
 * answers from a mutex-guarded map; tests script answers with answer() and read counts with
 * requestsFor(). RecordingNavigator and RecordingHooks keep what screens ask of the app so tests
 * can inspect routes, opened addresses and counters. waitUntil and settle pump the Qt event loop
 * on the test thread, and waitUntil aborts the process past its limit. LoopbackServers supplies
 * one reachable and one refused port for catalogue answers.
 */
#pragma once

// Shared pieces of the screen tests: a scripted service with per-action answers, recording stand-ins for
// the navigator and the hooks, and an event-loop wait with a watchdog.
#include "api_test_fixture.h"
#include "app/ui/app_hooks.h"
#include "app/ui/login_controller.h"
#include "app/ui/navigator.h"
#include "app/ui/screen_context.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QTcpServer>
#include <QWidget>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>

namespace tavonix::app {

namespace testsupport {

class RecordingNavigator : public Navigator {
public:
    // Keeps every route in call order.
    void replaceWith(const QString& route) override { routes.push_back(route); }
    std::vector<QString> routes;
};

class RecordingHooks : public AppHooks {
public:
    // Records the address and answers with browserWorks; set it false for a browser that fails to
    // open.
    QCoro::Task<bool> openInBrowser(QUrl address) override
    {
        opened.push_back(address);
        co_return browserWorks;
    }
    // Each hook below only counts its calls.
    void initDeepLinks(LoginController&) override { ++deepLinkInits; }
    void checkPendingAuth(LoginController&) override { ++pendingChecks; }
    void startStatistics() override { ++statisticsStarts; }
    void stopStatistics() override { ++statisticsStops; }
    void checkForUpdates(QWidget*) override { ++updateChecks; }
    void forceCheckForUpdates(QWidget*) override { ++forcedUpdateChecks; }

    bool browserWorks = true;
    std::vector<QUrl> opened;
    int deepLinkInits = 0, pendingChecks = 0, statisticsStarts = 0, statisticsStops = 0, updateChecks = 0,
        forcedUpdateChecks = 0;
};

// Runs the event loop until `done` holds; a wait past the limit fails the whole run at once.
inline void waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    QElapsedTimer clock;
    clock.start();
    // done is checked before any pumping, so a condition already true returns at once. Each pump
    // is capped at 10 ms so the limit is checked often; std::abort ends every remaining test
    // rather than just failing this one.
    while (!done()) {
        if (clock.hasExpired(limit.count())) {
            std::fputs("watchdog: condition not reached in time\n", stderr);
            std::abort();
        }
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

// Lets queued work (deferred deletes, timers at 0 ms) run.
inline void settle(std::chrono::milliseconds span = std::chrono::milliseconds(30))
{
    // Pumps for the whole span even when idle, then delivers pending deferred deletes so objects
    // marked with deleteLater are gone before the caller continues.
    QElapsedTimer clock;
    clock.start();
    while (!clock.hasExpired(span.count()))
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

inline QLabel* labelWithText(const QWidget& root, const QString& text)
{
    // Searches all descendants and returns the first exact text match, or null.
    for (QLabel* label : root.findChildren<QLabel*>())
        if (label->text() == text)
            return label;
    return nullptr;
}

// Matches the accessible name, not the visible text, so buttons can be found by name whatever they
// show.
inline QAbstractButton* buttonNamed(const QWidget& root, const QString& name)
{
    for (QAbstractButton* button : root.findChildren<QAbstractButton*>())
        if (button->accessibleName() == name)
            return button;
    return nullptr;
}

// The service scripted per action: each test sets what "token", "app_login", "get_detail" and the
// others answer; an action without an answer is refused.
class ScreenTestFixture : public ApiTestFixture {
protected:
    using ActionAnswer = std::function<std::pair<int, std::string>()>;

    void SetUp() override
    {
        ApiTestFixture::SetUp();
        // The maps are guarded by a mutex because test code reads and writes them while requests
        // are handled.
        server.answerWith([this](const httplib::Request& request, httplib::Response& response) {
            const std::string action = request.get_param_value("action");
            // Without a scripted answer the reply is HTTP 200 with status 0 and message "refused";
            // the action is counted either way. The scripted answer runs under the lock, so it
            // must not call answer() or requestsFor() itself, or the non-recursive mutex
            // deadlocks.
            std::pair<int, std::string> answer{200, R"({"status":0,"msg":"refused"})"};
            {
                std::lock_guard lock(answersMutex_);
                ++actionCounts_[action];
                const auto found = answers_.find(action);
                if (found != answers_.end())
                    answer = found->second();
            }
            response.status = answer.first;
            response.set_content(answer.second, "application/json");
        });
    }

    void answer(const std::string& action, std::string body)
    {
        // Wraps a fixed body with status 200; a later call for the same action replaces the
        // earlier answer.
        answer(action, [body] { return std::make_pair(200, body); });
    }
    void answer(const std::string& action, ActionAnswer answer)
    {
        std::lock_guard lock(answersMutex_);
        answers_[action] = std::move(answer);
    }
    int requestsFor(const std::string& action)
    {
        std::lock_guard lock(answersMutex_);
        // operator[] inserts zero for an action never seen, so an unrequested action reads 0.
        return actionCounts_[action];
    }

    void setString(const char* key, const QString& value)
    {
        // Awaited, so the value is stored before a screen built afterwards reads it.
        awaitTask(store->setString(QString::fromUtf8(key), value));
    }
    void setBool(const char* key, bool value) { awaitTask(store->setBool(QString::fromUtf8(key), value)); }

    RecordingNavigator navigator;
    RecordingHooks hooks;
    // Carries an empty pixmap; tests that need the logo build their own context.
    ScreenContext context{navigator, hooks, QPixmap()};

private:
    std::mutex answersMutex_;
    std::map<std::string, ActionAnswer> answers_;
    std::map<std::string, int> actionCounts_;
};

// A demo account: uid 10001, 1200 points, a cert and one bundle.
inline const char* const kDemoRecord =
    R"({"uid":10001,"name":"demo","email":"demo@tavonix.test","point":1200,"app_cert":"cert-1",)"
    R"("bundle":[{"name":"月度流量包","text_hp":"48.50 GB","etime":"2030-12-31 23:59:59"}]})";

// Wraps data in an accepted envelope, e.g. accepted("{}") gives {"status":1,"data":{}}.
inline std::string accepted(const std::string& data) { return R"({"status":1,"data":)" + data + "}"; }

// Two catalogue servers on loopback for the real speed test: the first answers, the second refuses.
class LoopbackServers {
public:
    LoopbackServers()
    {
        // Listens on any address; only its port is used in the catalogue.
        answering_.listen(QHostAddress::Any);
        // Listens on localhost just to obtain a free port and is destroyed at the end of the
        // constructor, so connections to that port are refused. If listening fails the port stays
        // 0 and listening() reports false.
        QTcpServer closed;
        if (closed.listen(QHostAddress::LocalHost))
            refusingPort_ = closed.serverPort();
    }

    bool listening() const { return answering_.isListening() && refusingPort_ != 0; }

    // The catalogue's answer naming both, with a DNS server.
    std::string catalogue(const char* answeringTitle, const char* refusingTitle) const
    {
        const QJsonArray servers{
            QJsonObject{{"host", "localhost"}, {"port", answering_.serverPort()}, {"title", answeringTitle}},
            QJsonObject{{"host", "127.0.0.1"}, {"port", refusingPort_}, {"title", refusingTitle}}};
        return QJsonDocument(QJsonObject{{"servers", servers}, {"dns", "9.9.9.9"}}).toJson().toStdString();
    }

private:
    QTcpServer answering_;
    quint16 refusingPort_ = 0;
};

}  // namespace testsupport

}  // namespace tavonix::app
