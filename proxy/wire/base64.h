#pragma once

#include <string>
#include <string_view>

namespace tavonix::proxy {

// Standard Base64 (RFC 4648 alphabet), padded with "=", no line breaks.
std::string base64Encode(std::string_view bytes);

}  // namespace tavonix::proxy
