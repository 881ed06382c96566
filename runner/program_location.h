#pragma once

#include <filesystem>
#include <optional>

namespace tavonix::runner {

// The folder that holds the running program (symbolic links resolved), whatever the working folder.
// None when the system cannot tell: the module and the assets are loaded from this folder, and no
// other folder (the working folder least of all) may stand in for it.
std::optional<std::filesystem::path> programDirectory();

}  // namespace tavonix::runner
