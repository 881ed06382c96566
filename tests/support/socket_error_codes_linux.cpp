/*
 * Answers the two socket error codes with the errno values Linux uses.
 */
#include "socket_error_codes.h"

#include <cerrno>

namespace tavonix::testing {

int addressInUseError() { return EADDRINUSE; }
int connectionRefusedError() { return ECONNREFUSED; }

}  // namespace tavonix::testing
