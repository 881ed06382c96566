/*
 * Finds the program's folder by reading /proc/self/exe, the link that points at the running
 * executable.
 */
#include "program_location.h"

#include <system_error>

namespace tavonix::runner {

std::optional<std::filesystem::path> programDirectory()
{
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !program.is_absolute())
        return std::nullopt;
    return program.parent_path();
}

}  // namespace tavonix::runner
