#pragma once

#include "encodable_value.h"
#include "method_channel.h"
#include "missing_plugin_exception.h"
#include "platform_exception.h"

#include <QCoroTask>

#include <string>

namespace tavonix::engine {

// The calling side's method call: resumes on the calling thread with the reply's value, or throws
// PlatformException on an error reply and MissingPluginException when nothing implements the method.
QCoro::Task<EncodableValue> invokeMethodAsync(MethodChannel& channel, const std::string& method,
                                              EncodableValue arguments = {});

}  // namespace tavonix::engine
