// Method calls between the caller's thread (this test's main thread with its QCoreApplication) and
// a "platform thread" (a QThread with its own event loop) through the real codec and messenger.
#include "engine/encodable_value.h"
#include "engine/linked_messenger.h"
#include "engine/method_channel.h"
#include "engine/method_channel_async.h"
#include "engine/qt_binary_messenger.h"
#include "engine/standard_method_codec.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

using namespace tavonix::engine;
using namespace std::chrono_literals;

namespace {

// Bounds every wait in this file, so a lost reply fails the test instead of hanging it.
constexpr auto kWatchdog = 10s;
const char* const kChannel = "com.tavonix.app/vpn";

// What an awaited call ended with.
struct Outcome {
    // Set true only once the awaited call has ended. At most one of value, platformError and
    // missingPlugin is filled; any other exception is not caught here.
    bool finished = false;
    std::optional<EncodableValue> value;
    std::optional<PlatformException> platformError;
    std::optional<MissingPluginException> missingPlugin;
    QThread* resumedOn = nullptr;
};

struct AwaitState {
    Outcome outcome;
    // A QPointer, because the coroutine can end after awaitCall has returned on a watchdog
    // timeout. By then the loop is destroyed and the pointer is null, so quit is skipped.
    QPointer<QEventLoop> loop;
};

QCoro::Task<> captureOutcome(QCoro::Task<EncodableValue> call, std::shared_ptr<AwaitState> state)
{
    try {
        // PlatformException carries an error reply. MissingPluginException means no handler
        // answered.
        state->outcome.value = co_await std::move(call);
    } catch (const PlatformException& error) {
        state->outcome.platformError = error;
    } catch (const MissingPluginException& error) {
        state->outcome.missingPlugin = error;
    }
    // Taken after the co_await, so it records the thread the coroutine resumed on, not the one it
    // started on.
    state->outcome.resumedOn = QThread::currentThread();
    state->outcome.finished = true;
    if (state->loop) {
        state->loop->quit();
    }
}

// Runs the call to completion on this thread's event loop, or fails when the watchdog fires.
Outcome awaitCall(QCoro::Task<EncodableValue> call)
{
    // Shared with the coroutine, so the state stays alive even if the watchdog makes this function
    // return first.
    auto state = std::make_shared<AwaitState>();
    QEventLoop loop;
    state->loop = &loop;
    QTimer::singleShot(kWatchdog, &loop, &QEventLoop::quit);
    // The task can finish before it returns here. A quit() issued before exec() would be lost, so
    // the loop is entered only while the outcome is still open.
    auto running = captureOutcome(std::move(call), state);
    if (!state->outcome.finished) {
        loop.exec();
    }
    EXPECT_TRUE(state->outcome.finished) << "watchdog: no reply within the time limit";
    // Returned by copy, because the shared state may still be referenced by a pending coroutine.
    return state->outcome;
}

// Spins this thread's event loop until `done` holds, or fails when the watchdog fires.
template <typename Predicate>
void waitUntil(Predicate done)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    // Checks the condition every millisecond. This lets `done` watch atomics written on other
    // threads, which send no event to this loop.
    poll.start(1);
    QTimer::singleShot(kWatchdog, &loop, &QEventLoop::quit);
    if (!done()) {
        loop.exec();
    }
    // ASSERT inside this void template returns only from waitUntil; the calling test goes on.
    ASSERT_TRUE(done()) << "watchdog: condition not reached within the time limit";
}

class ChannelAcrossThreads : public testing::Test {
protected:
    // The context object lives on the platform thread. Handlers registered with it as their
    // context run on that thread.
    void SetUp() override
    {
        platformThread_.start();
        platformContext_ = std::make_unique<QObject>();
        platformContext_->moveToThread(&platformThread_);
    }

    // The thread is stopped before the context is destroyed, so the object is never deleted while
    // its thread still runs. Tests that stopped the thread already get immediate returns from quit
    // and wait.
    void TearDown() override
    {
        platformThread_.quit();
        platformThread_.wait();
        platformContext_.reset();
    }

    void handleOnPlatformThread(MethodChannel::CallHandler handler)
    {
        // Registers through the messenger with an explicit context rather than through channel_,
        // so the handler is bound to the platform thread.
        messenger_.setMessageHandler(kChannel, MethodChannel::wrapCallHandler(std::move(handler)),
                                     platformContext_.get());
    }

    // Sends raw bytes and waits for the raw reply on this thread.
    std::vector<std::uint8_t> sendRaw(std::vector<std::uint8_t> message)
    {
        // Captured by reference. waitUntil keeps this frame running until the reply arrives or the
        // watchdog fires. On a timeout the result is an empty vector.
        std::optional<std::vector<std::uint8_t>> reply;
        messenger_.send(kChannel, std::move(message), [&reply](std::vector<std::uint8_t> bytes) { reply = bytes; });
        waitUntil([&] { return reply.has_value(); });
        return reply.value_or(std::vector<std::uint8_t>{});
    }

    QThread platformThread_;
    std::unique_ptr<QObject> platformContext_;
    QtBinaryMessenger messenger_;
    // Declared after messenger_, so the messenger is fully constructed when the channel is bound
    // to it.
    MethodChannel channel_{messenger_, kChannel};
};

TEST_F(ChannelAcrossThreads, CallIsAnsweredOnThePlatformThreadAndResumesOnTheCaller)
{
    // Atomic, because the handler writes it on the platform thread while this thread reads it.
    std::atomic<QThread*> handledOn = nullptr;
    handleOnPlatformThread([&handledOn](const MethodCall& call, std::unique_ptr<MethodResult> result) {
        handledOn = QThread::currentThread();
        const auto& arguments = std::get<EncodableMap>(call.arguments());
        result->success(EncodableMap{{"method", call.method()}, {"port", *findValue(arguments, "port")}});
    });

    // 20888 is an int literal, so it is encoded as a 32-bit value and read back below as
    // std::int32_t.
    const Outcome outcome = awaitCall(invokeMethodAsync(channel_, "startVpn", EncodableMap{{"port", 20888}}));

    ASSERT_TRUE(outcome.value.has_value());
    const auto& reply = std::get<EncodableMap>(*outcome.value);
    EXPECT_EQ(std::get<std::string>(*findValue(reply, "method")), "startVpn");
    EXPECT_EQ(std::get<std::int32_t>(*findValue(reply, "port")), 20888);
    // The handler ran on the platform thread, yet the coroutine resumed on this one.
    EXPECT_EQ(handledOn.load(), &platformThread_);
    EXPECT_EQ(outcome.resumedOn, QThread::currentThread());
}

TEST_F(ChannelAcrossThreads, ErrorReplyThrowsPlatformException)
{
    handleOnPlatformThread([](const MethodCall&, std::unique_ptr<MethodResult> result) {
        result->error("INVALID_ARGUMENTS", "参数无效", EncodableList{1, "x"});
    });

    const Outcome outcome = awaitCall(invokeMethodAsync(channel_, "startVpn"));

    ASSERT_TRUE(outcome.platformError.has_value());
    EXPECT_EQ(outcome.platformError->code, "INVALID_ARGUMENTS");
    EXPECT_EQ(outcome.platformError->message, "参数无效");
    // The details survive the round trip through the codec as a list.
    EXPECT_TRUE(outcome.platformError->details == EncodableValue(EncodableList{1, "x"}));
}

TEST_F(ChannelAcrossThreads, NoHandlerThrowsMissingPluginException)
{
    const Outcome outcome = awaitCall(invokeMethodAsync(channel_, "isVpnConnected"));
    ASSERT_TRUE(outcome.missingPlugin.has_value());
    // The exception text names the method that had no handler.
    EXPECT_NE(std::string(outcome.missingPlugin->what()).find("isVpnConnected"), std::string::npos);
}

TEST_F(ChannelAcrossThreads, NotImplementedAndRemovedHandlerThrowMissingPluginException)
{
    handleOnPlatformThread([](const MethodCall&, std::unique_ptr<MethodResult> result) { result->notImplemented(); });
    EXPECT_TRUE(awaitCall(invokeMethodAsync(channel_, "unknownMethod")).missingPlugin.has_value());

    // Clearing the handler through the channel removes the one registered under the same name
    // through messenger_.
    channel_.setMethodCallHandler(nullptr);
    EXPECT_TRUE(awaitCall(invokeMethodAsync(channel_, "startVpn")).missingPlugin.has_value());
}

TEST_F(ChannelAcrossThreads, MalformedCallBytesGetAnErrorReplyAndNeverReachTheHandler)
{
    std::atomic<int> calls = 0;
    handleOnPlatformThread([&calls](const MethodCall&, std::unique_ptr<MethodResult> result) {
        ++calls;
        result->success();
    });

    for (const std::vector<std::uint8_t>& malformed : {std::vector<std::uint8_t>{0x05},
                                                       {0x07, 0x09, 'x'},
                                                       {0x03, 1, 0, 0, 0, 0x00},
                                                       {0x07, 0x01, 'm', 0x00, 0x00}}) {
        // Each malformed payload must come back as an error envelope with code MALFORMED_CALL.
        const MethodReply reply = StandardMethodCodec::instance().decodeEnvelope(sendRaw(malformed));
        EXPECT_EQ(reply.kind, MethodReply::Kind::Error);
        EXPECT_EQ(reply.code, "MALFORMED_CALL");
    }
    // Not one malformed payload reached the handler.
    EXPECT_EQ(calls.load(), 0);
}

TEST_F(ChannelAcrossThreads, DroppedResultAnswersNoReply)
{
    // The result is destroyed without an answer. The caller still gets an error reply with code
    // NO_REPLY instead of waiting forever.
    handleOnPlatformThread([](const MethodCall&, std::unique_ptr<MethodResult>) {});
    const Outcome outcome = awaitCall(invokeMethodAsync(channel_, "stopVpn"));
    ASSERT_TRUE(outcome.platformError.has_value());
    EXPECT_EQ(outcome.platformError->code, "NO_REPLY");
}

TEST_F(ChannelAcrossThreads, ThrowingHandlerStillAnswersAndTheThreadSurvives)
{
    handleOnPlatformThread([](const MethodCall& call, std::unique_ptr<MethodResult> result) {
        if (call.method() == "boom") {
            throw std::runtime_error("boom");
        }
        result->success(true);
    });
    // The throw destroys the result unanswered, so the caller gets NO_REPLY. The second call shows
    // the platform thread still handles calls.
    EXPECT_EQ(awaitCall(invokeMethodAsync(channel_, "boom")).platformError.value_or(PlatformException()).code,
              "NO_REPLY");
    EXPECT_TRUE(awaitCall(invokeMethodAsync(channel_, "ok")).value == EncodableValue(true));
}

TEST_F(ChannelAcrossThreads, SecondAnswerIsIgnored)
{
    handleOnPlatformThread([](const MethodCall& call, std::unique_ptr<MethodResult> result) {
        // Only this first answer reaches the caller. The later success and error are dropped.
        result->success(call.method());
        result->success(EncodableValue("again"));
        result->error("LATE");
    });

    int replies = 0;
    channel_.invokeMethod("first", {}, [&replies](const MethodReply& reply) {
        ++replies;
        EXPECT_TRUE(reply.value == EncodableValue("first"));
    });
    // Replies arrive in order, so once the second call is answered any duplicate of the first
    // would already have been delivered.
    EXPECT_TRUE(awaitCall(invokeMethodAsync(channel_, "second")).value == EncodableValue("second"));
    EXPECT_EQ(replies, 1);
}

TEST_F(ChannelAcrossThreads, HandlerRegisteredOnThePlatformThreadRunsThereAndPushesBack)
{
    // The plain overload binds to the registering thread.
    QMetaObject::invokeMethod(
        platformContext_.get(),
        [this] {
            channel_.setMethodCallHandler([](const MethodCall&, std::unique_ptr<MethodResult> result) {
                result->success(QThread::currentThread() == QCoreApplication::instance()->thread() ? "main"
                                                                                                   : "platform");
            });
        },
        Qt::BlockingQueuedConnection);
    EXPECT_TRUE(awaitCall(invokeMethodAsync(channel_, "where")).value == EncodableValue("platform"));

    // The other direction: the platform thread sends to a handler on this (main) thread and gets
    // its reply back on the platform thread.
    MethodChannel statsChannel(messenger_, "com.tavonix.app/stats");
    std::atomic<QThread*> handledOn = nullptr;
    statsChannel.setMethodCallHandler([&handledOn](const MethodCall& call, std::unique_ptr<MethodResult> result) {
        handledOn = QThread::currentThread();
        result->success(call.arguments());
    });
    std::atomic<QThread*> repliedOn = nullptr;
    std::atomic<bool> replied = false;
    QMetaObject::invokeMethod(platformContext_.get(), [&] {
        // 1 << 33 does not fit in 32 bits, so the argument goes through the 64-bit integer
        // encoding.
        statsChannel.invokeMethod("onStatsUpdate", EncodableMap{{"bytesSent", std::int64_t{1} << 33}},
                                  [&](const MethodReply& reply) {
                                      EXPECT_EQ(reply.kind, MethodReply::Kind::Success);
                                      repliedOn = QThread::currentThread();
                                      replied = true;
                                  });
    });
    waitUntil([&] { return replied.load(); });
    EXPECT_EQ(handledOn.load(), QThread::currentThread());
    // The reply callback runs on the thread that sent the call, here the platform thread, not on
    // the thread that handled it.
    EXPECT_EQ(repliedOn.load(), &platformThread_);
}

TEST_F(ChannelAcrossThreads, LinkedEndsShareAChannelNameInBothDirections)
{
    LinkedMessenger appEnd;
    LinkedMessenger nativeEnd;
    // Each end delivers what it sends to the other end's handlers, so one channel name serves both
    // directions.
    LinkedMessenger::link(appEnd, nativeEnd);
    const std::string channelName = "com.tavonix.app/stats";
    MethodChannel appChannel(appEnd, channelName);
    MethodChannel nativeChannel(nativeEnd, channelName);
    // The native end's handler runs on the platform thread because of the context given here.
    nativeEnd.setMessageHandler(
        channelName, MethodChannel::wrapCallHandler([](const MethodCall& call, std::unique_ptr<MethodResult> result) {
            result->success("native:" + call.method());
        }),
        platformContext_.get());
    std::atomic<bool> pushArrived = false;
    appChannel.setMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
        pushArrived = call.method() == "onStatsUpdate";
        result->success();
    });

    EXPECT_TRUE(awaitCall(invokeMethodAsync(appChannel, "getStats")).value == EncodableValue("native:getStats"));
    // A push from the platform thread to the app end. No reply callback is given, so only the
    // handler's run is awaited.
    QMetaObject::invokeMethod(platformContext_.get(), [&] { nativeChannel.invokeMethod("onStatsUpdate", {}); });
    waitUntil([&] { return pushArrived.load(); });
}

TEST_F(ChannelAcrossThreads, DestroyedContextMeansNoHandler)
{
    handleOnPlatformThread([](const MethodCall&, std::unique_ptr<MethodResult> result) { result->success(); });
    platformThread_.quit();
    platformThread_.wait();
    platformContext_.reset();
    // Once the handler's context object is destroyed, the send gets an empty reply (no handler)
    // rather than an error envelope.
    EXPECT_TRUE(sendRaw(StandardMethodCodec::instance().encodeMethodCall(MethodCall("startVpn"))).empty());
}

TEST_F(ChannelAcrossThreads, FinishedHandlerThreadMeansNoHandler)
{
    QMetaObject::invokeMethod(
        platformContext_.get(),
        [this] {
            channel_.setMethodCallHandler(
                [](const MethodCall&, std::unique_ptr<MethodResult> result) { result->success(); });
        },
        Qt::BlockingQueuedConnection);
    // While the platform thread runs, the handler bound to it answers.
    EXPECT_TRUE(awaitCall(invokeMethodAsync(channel_, "startVpn")).value.has_value());

    platformThread_.quit();
    platformThread_.wait();
    // After that thread has finished, the same call reports a missing handler instead of waiting.
    EXPECT_TRUE(awaitCall(invokeMethodAsync(channel_, "startVpn")).missingPlugin.has_value());
}

}  // namespace

int main(int argc, char** argv)
{
    // Created before any test, so the main thread has an application object for its event loops
    // and for the thread comparisons above.
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
