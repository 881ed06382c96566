#pragma once

namespace tavonix::testing {

// The platform's codes as the engine writes them in its log lines.
int addressInUseError();
int connectionRefusedError();

}  // namespace tavonix::testing
