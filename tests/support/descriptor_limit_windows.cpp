#include "descriptor_limit.h"

namespace tavonix::testing {

// Winsock sockets are not counted against a per-process limit.
void raiseOpenFileLimit() {}

}  // namespace tavonix::testing
