#pragma once

#include <QString>

#include <optional>

namespace tavonix::runner {

// The local socket name on which the running instance of this user listens. None when no place of
// the user's own can hold it (Linux without a runtime folder and without a usable home): the program
// then runs without the instance check rather than put the name where others could take it.
std::optional<QString> instanceServerName();

}  // namespace tavonix::runner
