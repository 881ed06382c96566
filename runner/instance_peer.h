#pragma once

class QLocalSocket;

namespace tavonix::runner {

// Whether the process at the other end of a connected local socket runs as this process's user:
// another user's program may have taken the instance's name, and must hear nothing. Linux asks the
// socket (SO_PEERCRED); Windows the pipe's server process and its token.
bool peerRunsAsThisUser(const QLocalSocket& connected);

}  // namespace tavonix::runner
