#include "program_location.h"

#include <windows.h>

#include <string>

namespace tavonix::runner {

std::optional<std::filesystem::path> programDirectory()
{
    // Long paths are allowed: grow the buffer until the whole name fits.
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, name.data(), DWORD(name.size()));
        if (length == 0)
            return std::nullopt;
        if (length < name.size()) {
            name.resize(length);
            const std::filesystem::path program(name);
            if (!program.is_absolute())
                return std::nullopt;
            return program.parent_path();
        }
        name.resize(name.size() * 2);
    }
}

}  // namespace tavonix::runner
