#pragma once

#include "encodable_value.h"

#include <string>
#include <utility>

namespace tavonix::engine {

// A decoded request on a method channel: the method's name and its arguments.
class MethodCall {
public:
    MethodCall(std::string method, EncodableValue arguments = {})
        : method_(std::move(method)), arguments_(std::move(arguments))
    {}

    const std::string& method() const { return method_; }
    const EncodableValue& arguments() const { return arguments_; }

private:
    std::string method_;
    EncodableValue arguments_;
};

}  // namespace tavonix::engine
