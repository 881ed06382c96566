#pragma once

#include <QString>

namespace tavonix::runner {

// The local socket name on which the running instance of this user listens.
QString instanceServerName();

}  // namespace tavonix::runner
