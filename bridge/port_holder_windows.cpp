#include "port_holder.h"

#include <windows.h>

namespace tavonix::bridge {

std::uint32_t currentProcessId() { return static_cast<std::uint32_t>(::GetCurrentProcessId()); }

// The Windows table lookup is not there yet: the message then names no program.
std::unique_ptr<PortHolderLookup> systemPortHolderLookup() { return nullptr; }

}  // namespace tavonix::bridge
