#pragma once

#include <filesystem>
#include <optional>

namespace tavonix::bridge {

// Where the program's own image lies, against the one folder whose contents only administrators can
// change. Starting the program with administrator rights is safe only from there: anywhere the user
// can write, any program running as the user could replace the image or a library beside it, and
// the next consent prompt would run that code as administrator.
class InstallLocation {
public:
    virtual ~InstallLocation() = default;

    // The running program's file; none when the system cannot tell.
    virtual std::optional<std::filesystem::path> programImage() = 0;
    // The system's Program Files folder; none when the system cannot tell.
    virtual std::optional<std::filesystem::path> programFilesFolder() = 0;

    // true only when the image lies inside the Program Files folder (any depth; names compared
    // without regard to ASCII case, as Windows does). Whatever cannot be told counts as no.
    bool onlyAdministratorsCanChangeProgram();

    static bool liesInside(const std::filesystem::path& file, const std::filesystem::path& folder);
};

}  // namespace tavonix::bridge
