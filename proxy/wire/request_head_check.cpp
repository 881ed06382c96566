/*
 * Reports the first problem a RequestHead parse finds, copied into a string so it outlives the
 * input bytes.
 */
#include "wire/request_head_check.h"

#include "wire/request_head.h"

namespace tavonix::proxy {

std::optional<std::string> findHeadProblem(std::string_view head)
{
    const RequestHead parsed(head);
    if (parsed.fit())
        return std::nullopt;
    return std::string(parsed.problem());
}

}  // namespace tavonix::proxy
