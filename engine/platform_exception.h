#pragma once

#include "encodable_value.h"

#include <exception>
#include <optional>
#include <string>

namespace tavonix::engine {

// Thrown on the calling side when the native end answers a method call with an error.
struct PlatformException : std::exception {
    PlatformException() = default;
    explicit PlatformException(std::string code, std::optional<std::string> message = std::nullopt,
                               EncodableValue details = {});

    // The message when there is one, else the code.
    const char* what() const noexcept override;

    std::string code;
    std::optional<std::string> message;
    EncodableValue details;
};

}  // namespace tavonix::engine
