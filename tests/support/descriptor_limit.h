#pragma once

namespace tavonix::testing {

// Lets this process, and the Squid it starts afterwards, open as many sockets as the system allows
// it: a thousand tunnels take four thousand of them here. Nothing to do where there is no such limit.
void raiseOpenFileLimit();

}  // namespace tavonix::testing
