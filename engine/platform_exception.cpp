/*
 * Holds an error reply's code, optional message and details; what() prefers the message and falls
 * back to the code when there is no message.
 */
#include "platform_exception.h"

#include <utility>

namespace tavonix::engine {

PlatformException::PlatformException(std::string code, std::optional<std::string> message, EncodableValue details)
    : code(std::move(code)), message(std::move(message)), details(std::move(details))
{}

const char* PlatformException::what() const noexcept { return message ? message->c_str() : code.c_str(); }

}  // namespace tavonix::engine
