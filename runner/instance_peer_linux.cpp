/*
 * Compares the peer's user ID from SO_PEERCRED with this process's effective user ID; a failed
 * query answers false.
 */
#include "instance_peer.h"

#include <QLocalSocket>

#include <sys/socket.h>
#include <unistd.h>

namespace tavonix::runner {

bool peerRunsAsThisUser(const QLocalSocket& connected)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(static_cast<int>(connected.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0
           && peer.uid == ::geteuid();
}

}  // namespace tavonix::runner
