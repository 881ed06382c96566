/*
 * Runs the failover cycle. check and the retry timer both enter look, which lets only one
 * checkOnce run at a time. checkOnce probes the server in use, then asks the catalogue for another
 * server that answers and switches the native connection to it, reporting through the hooks. Dead
 * ends go to lookAgainLater, which counts fruitless looks and re-arms the single-shot timer with a
 * doubling pause; moved and stop reset that count.
 */
#include "connection/server_failover.h"

#include "account/api_service.h"
#include "common/app_exception.h"
#include "common/app_log.h"
#include "common/json_text.h"
#include "common/timing.h"
#include "connection/server_catalogue.h"
#include "connection/server_speed_test.h"
#include "connection/vpn_native_calls.h"
#include "connection/vpn_service.h"

#include <QPointer>

#include <algorithm>

namespace tavonix::app {

namespace {

const QString kTagFailover = QStringLiteral("服务器切换");

}  // namespace

ServerFailover::ServerFailover(Hooks hooks) : hooks_(std::move(hooks))
{
    retryTimer_.setSingleShot(true);
    // The timer calls look directly, bypassing check's gate on all-dead waits.
    connect(&retryTimer_, &QTimer::timeout, this, [this] { look(); });
}

void ServerFailover::stop()
{
    retryTimer_.stop();
    allDead_ = false;
    fruitlessLooks_ = 0;
}

std::chrono::milliseconds ServerFailover::nextPause() const
{
    const Timing& timing = Timing::current();
    // Example with first pause P: fruitless count 0 or 1 gives P, 2 gives 2P, 3 gives 4P, and so
    // on until capped at the longest pause.
    auto pause = timing.failoverFirstPause;
    for (int i = 1; i < fruitlessLooks_ && pause < timing.failoverLongestPause; ++i)
        pause *= 2;
    return std::min(pause, timing.failoverLongestPause);
}

QCoro::Task<void> ServerFailover::check()
{
    // While nothing answers, the growing pause decides when to look again, not every failed request.
    if (allDead_ && retryTimer_.isActive())
        co_return;
    co_await look();
}

QCoro::Task<void> ServerFailover::look()
{
    // A look already under way absorbs this one.
    if (checking_)
        co_return;
    checking_ = true;
    // Stopped so a pending retry cannot fire in the middle of this look.
    retryTimer_.stop();
    const QPointer<ServerFailover> self(this);
    try {
        co_await checkOnce();
    } catch (const std::exception& error) {
        AppLog::print(QStringLiteral("检查服务器失败: ") + AppException::textOf(error));
        if (self)
            lookAgainLater();
    }
    // After an await the object may be gone; members are touched only while it lives.
    if (self)
        checking_ = false;
}

QCoro::Task<void> ServerFailover::checkOnce()
{
    const QPointer<ServerFailover> self(this);
    // 1. The server in use, once more: a stray failure is no reason to move.
    const QJsonObject current = co_await VpnNativeCalls::getConnectedServerInfo();
    if (!self)
        co_return;
    if (co_await ServerSpeedTest::probeServer(current)) {
        if (!self)
            co_return;
        VpnService::logVpn(kTagFailover, QStringLiteral("当前服务器仍有响应，不切换"));
        // Recovery from all-dead: counters are reset and serverBack reports the server in use.
        if (allDead_) {
            moved();
            if (hooks_.serverBack)
                hooks_.serverBack(current);
        }
        co_return;
    }
    if (!self)
        co_return;

    // 2. The fastest of the others.
    const QString currentHost = current.value(QStringLiteral("host")).toString();
    VpnService::logVpn(kTagFailover, QStringLiteral("当前服务器无响应，正在寻找其他服务器: ") + currentHost);
    const std::optional<QJsonObject> next = co_await ServerCatalogue::fastestAnsweringServer(current);
    if (!self)
        co_return;
    if (!next) {
        VpnService::logVpn(kTagFailover, QStringLiteral("所有服务器都无法连接"));
        // Set before the hook runs, so allServersDead() already reads true inside it.
        allDead_ = true;
        if (hooks_.allServersDead)
            hooks_.allServersDead();
        lookAgainLater();
        co_return;
    }

    // 3. Move the running connection there.
    const ApiService::Credentials credentials = co_await ApiService::getVpnCredentials();
    if (!self)
        co_return;
    // Missing credentials are passed as empty strings.
    const bool switched = co_await VpnNativeCalls::switchServer(*next, credentials.username.value_or(QString()),
                                                                credentials.password.value_or(QString()));
    if (!self)
        co_return;
    // A refused switch waits for the next pause, but allDead_ is left as it was.
    if (!switched) {
        lookAgainLater();
        co_return;
    }
    AppLog::print(QStringLiteral("当前服务器无响应，已切换到: ") + jsonTextForm(next->value(QStringLiteral("title"))));
    moved();
    if (hooks_.switched)
        hooks_.switched(*next);
}

void ServerFailover::lookAgainLater()
{
    // Incremented before nextPause, so the first fruitless look waits the first pause.
    ++fruitlessLooks_;
    retryTimer_.start(nextPause());
}

void ServerFailover::moved()
{
    allDead_ = false;
    fruitlessLooks_ = 0;
    retryTimer_.stop();
}

}  // namespace tavonix::app
