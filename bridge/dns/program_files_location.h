#pragma once

#include "dns/install_location.h"

namespace tavonix::bridge {

// The running program's module file (GetModuleFileNameW, short names made long) and the Program
// Files folder of its own bitness (SHGetKnownFolderPath with FOLDERID_ProgramFiles).
class ProgramFilesLocation : public InstallLocation {
public:
    std::optional<std::filesystem::path> programImage() override;
    std::optional<std::filesystem::path> programFilesFolder() override;
};

}  // namespace tavonix::bridge
