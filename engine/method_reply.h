#pragma once

#include "encodable_value.h"

#include <optional>
#include <string>

namespace tavonix::engine {

// A decoded answer to a method call. An empty reply on the wire means NotImplemented.
struct MethodReply {
    enum class Kind { Success, Error, NotImplemented };

    Kind kind = Kind::NotImplemented;
    EncodableValue value;
    std::string code;
    std::optional<std::string> message;
    EncodableValue details;
};

}  // namespace tavonix::engine
