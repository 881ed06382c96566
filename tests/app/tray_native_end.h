#pragma once

// Shared by the tray, statistics, sign-in and update tests: a native end of the VPN and statistics
// channels whose answers each test scripts (real codec over a linked pair of messengers, calls
// recorded in arrival order across both channels), fake window and tray plug-ins that record what
// the module asked of them, and helpers to turn the event loop.
#include "engine/encodable_value.h"
#include "engine/linked_messenger.h"
#include "engine/method_channel.h"
#include "engine/plugins/deep_links.h"
#include "engine/plugins/handler_list.h"
#include "engine/plugins/tray_icon.h"
#include "engine/plugins/url_launcher.h"
#include "engine/plugins/window_manager.h"

#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "event_loop_turns.h"
#include "scripted_connection_state.h"

namespace tavonix::app {

namespace testsupport {

using namespace std::chrono_literals;

class ScriptedNativeEnd {
public:
    using Answer = std::function<void(tavonix::engine::MethodResult&)>;

    ScriptedNativeEnd()
    {
        tavonix::engine::LinkedMessenger::link(appEnd, nativeEnd_);
        serve(vpn_, "vpn:");
        serve(stats_, "stats:");
    }

    // `key` is "vpn:METHOD" or "stats:METHOD".
    void answer(const std::string& key, Answer answer) { answers_[key] = std::move(answer); }
    void answerValue(const std::string& key, tavonix::engine::EncodableValue value)
    {
        answer(key, [value](tavonix::engine::MethodResult& result) { result.success(value); });
    }
    // Answers a method of the VPN channel with what `value` gives at each call.
    void answerVpnWith(const std::string& method, std::function<tavonix::engine::EncodableValue()> value)
    {
        answer("vpn:" + method, [value](tavonix::engine::MethodResult& result) { result.success(value()); });
    }
    // A call from the native side to the module on the statistics channel (the once-a-second push).
    void pushStats(const std::string& method, tavonix::engine::EncodableValue arguments)
    {
        stats_.invokeMethod(method, std::move(arguments));
    }
    int count(const std::string& key) const
    {
        int n = 0;
        for (const std::string& call : calls)
            n += call == key ? 1 : 0;
        return n;
    }

    tavonix::engine::LinkedMessenger appEnd;
    std::vector<std::string> calls;
    std::vector<tavonix::engine::EncodableValue> arguments;  // of each call, in the order of `calls`
    std::function<void(const std::string&)> onCall;          // e.g. to interleave with plug-in calls

private:
    void serve(tavonix::engine::MethodChannel& channel, std::string prefix)
    {
        channel.setMethodCallHandler([this, prefix](const tavonix::engine::MethodCall& call,
                                                    std::unique_ptr<tavonix::engine::MethodResult> result) {
            const std::string key = prefix + call.method();
            calls.push_back(key);
            arguments.push_back(call.arguments());
            if (onCall)
                onCall(key);
            const auto found = answers_.find(key);
            if (found == answers_.end())
                result->notImplemented();
            else
                found->second(*result);
        });
    }

    tavonix::engine::LinkedMessenger nativeEnd_;
    tavonix::engine::MethodChannel vpn_{nativeEnd_, "com.tavonix.app/vpn"};
    tavonix::engine::MethodChannel stats_{nativeEnd_, "com.tavonix.app/stats"};
    std::map<std::string, Answer> answers_;
};

// The window plug-in as a record of what was asked: each operation appends its name to `journal`.
class FakeWindowManager : public tavonix::engine::plugins::WindowManager {
public:
    explicit FakeWindowManager(std::vector<std::string>& journal) : journal_(journal) {}

    QCoro::Task<> ensureInitialized() override
    {
        journal_.push_back("window:ensureInitialized");
        co_return;
    }
    void setResizable(bool resizable) override
    {
        resizable_ = resizable;
        journal_.push_back("window:setResizable");
    }
    bool isResizable() const override { return resizable_; }
    void setPreventClose(bool prevent) override
    {
        preventClose_ = prevent;
        journal_.push_back("window:setPreventClose");
    }
    bool isPreventClose() const override { return preventClose_; }
    QCoro::Task<> waitUntilReadyToShow(tavonix::engine::plugins::WindowOptions options) override
    {
        lastOptions = options;
        journal_.push_back("window:waitUntilReadyToShow");
        co_return;
    }
    void show() override
    {
        visible_ = true;
        journal_.push_back("window:show");
    }
    void focus() override { journal_.push_back("window:focus"); }
    void hide() override
    {
        visible_ = false;
        journal_.push_back("window:hide");
    }
    bool isVisible() const override { return visible_; }
    QCoro::Task<> destroy() override
    {
        visible_ = false;
        journal_.push_back("window:destroy");
        co_return;
    }
    void addListener(tavonix::engine::plugins::WindowListener* listener) override { listener_ = listener; }
    void removeListener(tavonix::engine::plugins::WindowListener* listener) override
    {
        if (listener_ == listener)
            listener_ = nullptr;
    }

    // What the window does when the user presses its close button with prevent-close set.
    void pressCloseButton()
    {
        if (listener_) {
            listener_->onWindowEvent(QStringLiteral("close"));
            listener_->onWindowClose();
        }
    }

    std::optional<tavonix::engine::plugins::WindowOptions> lastOptions;

private:
    std::vector<std::string>& journal_;
    bool resizable_ = true;
    bool preventClose_ = false;
    bool visible_ = false;
    tavonix::engine::plugins::WindowListener* listener_ = nullptr;
};

class FakeTrayIcon : public tavonix::engine::plugins::TrayIcon {
public:
    explicit FakeTrayIcon(std::vector<std::string>& journal) : journal_(journal) {}

    QCoro::Task<> setIcon(const QString& title, const QString& path) override
    {
        if (failSetIcon)
            throw std::runtime_error("no notification area");
        this->title = title;
        iconPath = path;
        journal_.push_back("tray:setIcon");
        co_return;
    }
    QCoro::Task<> setToolTip(const QString& text) override
    {
        toolTip = text;
        co_return;
    }
    QCoro::Task<> showMessage(const QString& title, const QString& text) override
    {
        messages.emplace_back(title, text);
        co_return;
    }
    QCoro::Task<> setContextMenu(tavonix::engine::plugins::TrayMenu items) override
    {
        menu = std::move(items);
        ++menuBuilds;
        co_return;
    }
    QCoro::Task<> popUpContextMenu() override
    {
        journal_.push_back("tray:popUp");
        co_return;
    }
    QCoro::Task<> destroy() override { co_return; }
    bool isAvailable() const override { return available; }
    void addListener(tavonix::engine::plugins::TrayIconListener* listener) override { listener_ = listener; }
    void removeListener(tavonix::engine::plugins::TrayIconListener*) override { listener_ = nullptr; }

    void sendEvent(const QString& name)
    {
        if (listener_)
            listener_->onTrayIconEvent(name);
    }
    // Label and enabled state of every entry ("-" for a separator).
    std::vector<std::pair<QString, bool>> entries() const
    {
        std::vector<std::pair<QString, bool>> shown;
        for (const auto& item : menu)
            shown.emplace_back(item.isSeparator ? QStringLiteral("-") : item.label, item.enabled);
        return shown;
    }
    void pick(const QString& label)
    {
        for (auto& item : menu)
            if (!item.isSeparator && item.label == label && item.onClick)
                item.onClick();
    }

    bool failSetIcon = false;
    bool available = true;  // whether the desktop has a notification area
    QString title;
    QString iconPath;
    QString toolTip;
    std::vector<std::pair<QString, QString>> messages;  // title and text of each notice, in order
    tavonix::engine::plugins::TrayMenu menu;
    int menuBuilds = 0;

private:
    std::vector<std::string>& journal_;
    tavonix::engine::plugins::TrayIconListener* listener_ = nullptr;
};

class FakeDeepLinks : public tavonix::engine::plugins::DeepLinks {
public:
    QCoro::Task<std::optional<QUrl>> initialLink() override
    {
        ++initialLinkRequests;
        co_return initial;
    }
    tavonix::engine::plugins::StreamSubscription subscribe(LinkHandler onLink, ErrorHandler onError) override
    {
        errorHandler_ = std::move(onError);
        return links_.add(std::move(onLink));
    }
    void deliver(const QUrl& link) { links_.notify(link); }
    void deliverError(const QString& error)
    {
        if (errorHandler_)
            errorHandler_(error);
    }
    bool hasSubscribers() const { return !links_.empty(); }

    std::optional<QUrl> initial;
    int initialLinkRequests = 0;

private:
    tavonix::engine::plugins::HandlerList<QUrl> links_;
    ErrorHandler errorHandler_;
};

class FakeUrlLauncher : public tavonix::engine::plugins::UrlLauncher {
public:
    QCoro::Task<bool> launchUrl(QUrl url) override
    {
        opened.push_back(url);
        co_return true;
    }
    std::vector<QUrl> opened;
};

}  // namespace testsupport

}  // namespace tavonix::app
