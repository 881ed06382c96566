/*
 * Runs the bridge on its own "platform" thread. A plain QObject moved onto that thread is the
 * target of blocking queued calls, so each caller waits until its task has run there. Construction
 * starts the thread, builds the BridgeFront with that context, and restores leftovers of an
 * unclean exit. Destruction queues shutDown, stops and joins the thread, then frees the bridge.
 */
#include "native_bridge.h"

#include "bridge/platform/local_time_text.h"
#include "engine/qt_binary_messenger.h"

#include <QMetaObject>

#include <utility>

namespace tavonix::runner {

namespace {

void logWithTime(const bridge::LogSink& log, const std::string& note)
{
    bridge::logInfo(log, "[" + bridge::currentLocalTimeText() + "] " + note);
}

}  // namespace

NativeBridge::NativeBridge(engine::QtBinaryMessenger& messenger, bridge::LogSink log)
    : log_(std::move(log)), platformContext_(std::make_unique<QObject>())
{
    platformThread_.setObjectName(QStringLiteral("platform"));
    // Moved before start, so its queued calls are handled by the new thread's event loop.
    platformContext_->moveToThread(&platformThread_);
    platformThread_.start();
    bridge_ = std::make_unique<bridge::BridgeFront>(messenger, platformContext_.get(), log_);
    // The restore is blocking, so construction does not return until it has finished.
    if (bridge_->hasLeftoverChanges())
        runOnPlatformThread([this] { restoreAfterUncleanExit(); });
}

NativeBridge::~NativeBridge()
{
    logWithTime(log_, "主窗口关闭，正在停止本地代理并恢复系统设置");
    // Queued behind any call still waiting on the platform thread, so that call finishes first.
    runOnPlatformThread([this] { bridge_->shutDown(); });
    // quit ends the thread's loop after the queued shutDown; wait joins it, so nothing still runs
    // on that thread when the bridge is freed below.
    platformThread_.quit();
    platformThread_.wait();
    bridge_.reset();
    logWithTime(log_, "本地代理已停止，系统设置已恢复");
}

void NativeBridge::runOnPlatformThread(const std::function<void()>& task)
{
    // Blocks the caller until the task returns; with a blocking queued connection a call from the
    // platform thread itself would deadlock.
    QMetaObject::invokeMethod(platformContext_.get(), task, Qt::BlockingQueuedConnection);
}

void NativeBridge::restoreAfterUncleanExit()
{
    logWithTime(log_, "检测到上次运行未正常结束，系统代理/DNS可能仍指向本地代理，正在恢复");
    // A failed restore is only logged; construction carries on.
    if (bridge_->restoreLeftoverChanges())
        logWithTime(log_, "上次运行遗留的系统代理和DNS设置已重置");
    else
        bridge::logError(log_, "[" + bridge::currentLocalTimeText()
                                   + "] 重置上次运行遗留的系统设置失败，下次启动时将再次尝试");
}

}  // namespace tavonix::runner
