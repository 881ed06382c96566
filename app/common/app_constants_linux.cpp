/*
 * Sets the platform name to "linux", which selects this build's service identity and update
 * manifest.
 */
#include "common/app_constants.h"

namespace tavonix::app {

const char* const AppConstants::platform = "linux";

}  // namespace tavonix::app
