/*
 * Guards the cached upstream address with a mutex, so sessions on any thread read, set and clear
 * it consistently.
 */
#include "upstream_address.h"

namespace tavonix::proxy {

std::optional<std::uint32_t> UpstreamAddress::known() const
{
    std::lock_guard lock(mutex_);
    return address_;
}

void UpstreamAddress::remember(std::uint32_t address)
{
    std::lock_guard lock(mutex_);
    address_ = address;
}

void UpstreamAddress::forget()
{
    std::lock_guard lock(mutex_);
    address_.reset();
}

}  // namespace tavonix::proxy
