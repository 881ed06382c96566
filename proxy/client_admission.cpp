/*
 * Admits a client while the number served is below the cap. A mutex shared by the listener threads
 * guards the refusal counter that keeps the log quiet during a flood.
 */
#include "client_admission.h"

#include <string>

namespace tavonix::proxy {

ClientAdmission::ClientAdmission(std::size_t maxClients, const ServerResources& server)
    : maxClients_(maxClients), server_(server)
{}

bool ClientAdmission::admit(std::size_t clientsServed)
{
    std::lock_guard lock(mutex_);
    if (clientsServed >= maxClients_) {
        // The post-increment tests the old value, so of three refusals in a row only the first is
        // logged.
        if (refusedSinceLastAdmitted_++ == 0) {
            server_.error("客户端连接数已达上限 " + std::to_string(maxClients_) + "，新的客户端连接将被直接关闭");
        }
        return false;
    }
    if (refusedSinceLastAdmitted_ > 0) {
        server_.info("客户端连接数已低于上限，恢复接受新连接 (期间关闭了 " + std::to_string(refusedSinceLastAdmitted_)
                     + " 个连接)");
        refusedSinceLastAdmitted_ = 0;
    }
    return true;
}

}  // namespace tavonix::proxy
