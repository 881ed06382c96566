#pragma once

#include "server_resources.h"

#include <cstddef>
#include <mutex>

namespace tavonix::proxy {

// Decides, on the listener threads, whether one more client can be served. While the cap is reached
// every new client is closed at once; the first refusal and the end of such a period are logged,
// with the number of clients refused, so a flood of connections cannot flood the log as well.
class ClientAdmission {
public:
    ClientAdmission(std::size_t maxClients, const ServerResources& server);

    bool admit(std::size_t clientsServed);

private:
    const std::size_t maxClients_;
    const ServerResources& server_;
    std::mutex mutex_;
    std::size_t refusedSinceLastAdmitted_ = 0;
};

}  // namespace tavonix::proxy
