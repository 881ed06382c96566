#pragma once

#include <filesystem>

namespace tavonix::runner {

// The folder that holds the running program (symbolic links resolved), whatever the working folder.
std::filesystem::path programDirectory();

}  // namespace tavonix::runner
