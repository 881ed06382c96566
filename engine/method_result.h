#pragma once

#include "encodable_value.h"

#include <atomic>
#include <string>

namespace tavonix::engine {

// The answer slot handed to a native method handler. It takes exactly one answer: a second one is
// ignored (and reported in debug builds) so a caller never sees two replies to one call.
class MethodResult {
public:
    MethodResult() = default;
    MethodResult(const MethodResult&) = delete;
    MethodResult& operator=(const MethodResult&) = delete;
    virtual ~MethodResult() = default;

    void success(const EncodableValue& value = {});
    // An empty message travels as null.
    void error(const std::string& code, const std::string& message = {}, const EncodableValue& details = {});
    void notImplemented();

    bool isAnswered() const { return answered_.load(); }

protected:
    virtual void answerSuccess(const EncodableValue& value) = 0;
    virtual void answerError(const std::string& code, const std::string& message, const EncodableValue& details) = 0;
    virtual void answerNotImplemented() = 0;

private:
    bool claimAnswer(const char* what);

    std::atomic<bool> answered_{false};
};

}  // namespace tavonix::engine
