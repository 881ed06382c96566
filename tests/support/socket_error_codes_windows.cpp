/*
 * Answers the two socket error codes with the Winsock values Windows uses.
 */
#include "socket_error_codes.h"

#include <winsock2.h>

namespace tavonix::testing {

int addressInUseError() { return WSAEADDRINUSE; }
int connectionRefusedError() { return WSAECONNREFUSED; }

}  // namespace tavonix::testing
