/*
 * what() returns the stored message's characters, which stay valid while the exception lives.
 */
#include "missing_plugin_exception.h"

#include <utility>

namespace tavonix::engine {

MissingPluginException::MissingPluginException(std::string message) : message(std::move(message)) {}

const char* MissingPluginException::what() const noexcept { return message.c_str(); }

}  // namespace tavonix::engine
