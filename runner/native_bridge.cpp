#include "native_bridge.h"

#include "bridge/channels/setup_method_channels.h"
#include "bridge/channels/shutdown_bridge.h"
#include "bridge/platform/local_time_text.h"
#include "bridge/restore/change_recording_proxy_config.h"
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

NativeBridge::NativeBridge(engine::QtBinaryMessenger& messenger, SystemChangeRecord& record,
                           bridge::SystemBackends backends, bridge::LogSink log)
    : record_(record), restoringRights_(restoringRightsOf(backends)), platformContext_(std::make_unique<QObject>()),
      log_(std::move(log))
{
    platformThread_.setObjectName(QStringLiteral("platform"));
    platformContext_->moveToThread(&platformThread_);
    platformThread_.start();
    channels_ =
        bridge::setupMethodChannels(messenger, log_, platformContext_.get(), recordingChanges(std::move(backends)));
    // Which adapters a reset would hand back, kept for a run that ends without its teardown.
    channels_->vpnHandler->setDnsResetDueListener(
        [this](const std::vector<std::string>& adapters) { record_.setDnsAdapters(adapters); });
    if (!record_.isEmpty())
        runOnPlatformThread([this] { restoreAfterUncleanExit(); });
}

NativeBridge::NativeBridge(engine::QtBinaryMessenger& messenger, SystemChangeRecord& record, bridge::LogSink log)
    : NativeBridge(messenger, record, bridge::makeSystemBackends(log), log)
{}

NativeBridge::~NativeBridge()
{
    logWithTime(log_, "主窗口关闭，正在停止本地代理并恢复系统设置");
    // Queued behind any call still waiting on the platform thread, so that call finishes first.
    runOnPlatformThread([this] { bridge::shutdownBridge(*channels_); });
    platformThread_.quit();
    platformThread_.wait();
    channels_.reset();
    logWithTime(log_, "本地代理已停止，系统设置已恢复");
}

bridge::SystemBackends NativeBridge::recordingChanges(bridge::SystemBackends backends)
{
    backends.proxyConfig = std::make_unique<ChangeRecordingProxyConfig>(std::move(backends.proxyConfig), record_);
    return backends;
}

void NativeBridge::runOnPlatformThread(const std::function<void()>& task)
{
    QMetaObject::invokeMethod(platformContext_.get(), task, Qt::BlockingQueuedConnection);
}

void NativeBridge::restoreAfterUncleanExit()
{
    logWithTime(log_, "检测到上次运行未正常结束，系统代理/DNS可能仍指向本地代理，正在恢复");
    if (restoreRecordedChanges(record_, channels_->vpnHandler->systemSettings(), log_, restoringRights_))
        logWithTime(log_, "上次运行遗留的系统代理和DNS设置已重置");
    else
        bridge::logError(log_, "[" + bridge::currentLocalTimeText()
                                   + "] 重置上次运行遗留的系统设置失败，下次启动时将再次尝试");
}

}  // namespace tavonix::runner
