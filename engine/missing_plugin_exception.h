#pragma once

#include <exception>
#include <string>

namespace tavonix::engine {

// Thrown on the calling side when nothing on the other end implements the method.
struct MissingPluginException : std::exception {
    MissingPluginException() = default;
    explicit MissingPluginException(std::string message);

    const char* what() const noexcept override;

    std::string message;
};

}  // namespace tavonix::engine
