/*
 * Always held: nothing is taken, so nothing is released.
 */
#include "instance_name_claim.h"

namespace tavonix::runner {

InstanceNameClaim::InstanceNameClaim(const QString&) : held_(true) {}

InstanceNameClaim::~InstanceNameClaim() = default;

}  // namespace tavonix::runner
