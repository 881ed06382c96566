/*
 * Hands the socket's descriptor, the pipe handle, to pipeServerRunsAsThisUser with the system's
 * queries.
 */
#include "instance_peer.h"

#include "pipe_owner_queries.h"

#include <QLocalSocket>

namespace tavonix::runner {

bool peerRunsAsThisUser(const QLocalSocket& connected)
{
    return pipeServerRunsAsThisUser(reinterpret_cast<void*>(connected.socketDescriptor()), PipeOwnerQueries::system());
}

}  // namespace tavonix::runner
