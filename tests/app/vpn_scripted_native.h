#pragma once

// A native end of the VPN channel whose answers each test scripts, speaking the real codec over a
// linked pair of Qt messengers. Calls are answered on the test thread, in arrival order.
#include "engine/linked_messenger.h"
#include "engine/method_channel.h"
#include "scripted_connection_state.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tavonix::app {

namespace testsupport {

class VpnScriptedNative {
public:
    using Answer = std::function<void(const tavonix::engine::MethodCall&, tavonix::engine::MethodResult&)>;

    VpnScriptedNative()
    {
        tavonix::engine::LinkedMessenger::link(appEnd, nativeEnd_);
        channel_.setMethodCallHandler(
            [this](const tavonix::engine::MethodCall& call, std::unique_ptr<tavonix::engine::MethodResult> result) {
                calls_.push_back(call);
                const auto found = answers_.find(call.method());
                if (found == answers_.end())
                    result->notImplemented();
                else
                    found->second(call, *result);
            });
    }

    void answer(const std::string& method, Answer answer) { answers_[method] = std::move(answer); }
    void answerValue(const std::string& method, tavonix::engine::EncodableValue value)
    {
        answer(method, [value](const tavonix::engine::MethodCall&, tavonix::engine::MethodResult& result) {
            result.success(value);
        });
    }
    void answerError(const std::string& method, const std::string& code, const std::string& message)
    {
        answer(method, [=](const tavonix::engine::MethodCall&, tavonix::engine::MethodResult& result) {
            result.error(code, message);
        });
    }
    // Answers a method of the VPN channel with what `value` gives at each call.
    void answerVpnWith(const std::string& method, std::function<tavonix::engine::EncodableValue()> value)
    {
        answer(method, [value](const tavonix::engine::MethodCall&, tavonix::engine::MethodResult& result) {
            result.success(value());
        });
    }
    // Answers in turn with these values; the last one repeats.
    void answerInTurn(const std::string& method, std::vector<tavonix::engine::EncodableValue> values)
    {
        auto next = std::make_shared<std::size_t>(0);
        answer(method, [values, next](const tavonix::engine::MethodCall&, tavonix::engine::MethodResult& result) {
            result.success(values[std::min(*next, values.size() - 1)]);
            ++*next;
        });
    }

    int count(const std::string& method) const
    {
        int calls = 0;
        for (const auto& call : calls_)
            calls += call.method() == method ? 1 : 0;
        return calls;
    }
    const std::vector<tavonix::engine::MethodCall>& calls() const { return calls_; }

    tavonix::engine::LinkedMessenger appEnd;

private:
    tavonix::engine::LinkedMessenger nativeEnd_;
    tavonix::engine::MethodChannel channel_{nativeEnd_, "com.tavonix.app/vpn"};
    std::map<std::string, Answer> answers_;
    std::vector<tavonix::engine::MethodCall> calls_;
};

}  // namespace testsupport

}  // namespace tavonix::app
