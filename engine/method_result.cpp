/*
 * Routes each of the three answers through one atomic claim, so only the first answer reaches the
 * subclass hook.
 */
#include "method_result.h"

#include <iostream>

namespace tavonix::engine {

void MethodResult::success(const EncodableValue& value)
{
    if (claimAnswer("success")) {
        answerSuccess(value);
    }
}

void MethodResult::error(const std::string& code, const std::string& message, const EncodableValue& details)
{
    if (claimAnswer("error")) {
        answerError(code, message, details);
    }
}

void MethodResult::notImplemented()
{
    if (claimAnswer("notImplemented")) {
        answerNotImplemented();
    }
}

bool MethodResult::claimAnswer([[maybe_unused]] const char* what)
{
    // exchange returns the previous value, so exactly one caller, even across threads, sees false.
    if (!answered_.exchange(true)) {
        return true;
    }
#ifndef NDEBUG
    std::cerr << "MethodResult: second answer (" << what << ") ignored" << std::endl;
#endif
    return false;
}

}  // namespace tavonix::engine
