/*
 * Windows-only elevation check, answered by the UAC token test.
 */
#include "bridge_front.h"

#include "dns/uac_elevation.h"

namespace tavonix::bridge {

bool processIsElevated() { return UacElevation::tokenIsElevated(); }

}  // namespace tavonix::bridge
