/*
 * Supplies the two paths InstallLocation compares: the running module's file and the Program Files
 * folder. Both are turned into their long forms, so a short name such as PROGRA~1 still compares
 * equal.
 */
#include "dns/program_files_location.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

namespace tavonix::bridge {

namespace {

std::optional<std::wstring> moduleFileName()
{
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        // A length equal to the buffer size means the name was cut off, so the buffer doubles from
        // MAX_PATH until the name fits.
        const DWORD length = GetModuleFileNameW(nullptr, name.data(), DWORD(name.size()));
        if (length == 0)
            return std::nullopt;
        if (length < name.size()) {
            name.resize(length);
            return name;
        }
        name.resize(name.size() * 2);
    }
}

// "PROGRA~1" is the same folder as "Program Files"; compare the long forms.
std::wstring longForm(const std::wstring& name)
{
    // Asked first for the size needed; on failure the name is kept as it was given.
    const DWORD needed = GetLongPathNameW(name.c_str(), nullptr, 0);
    if (needed == 0)
        return name;
    std::wstring longName(needed, L'\0');
    const DWORD length = GetLongPathNameW(name.c_str(), longName.data(), needed);
    // A length at or past the size asked for means the result no longer fits, so the original name
    // is kept.
    if (length == 0 || length >= needed)
        return name;
    longName.resize(length);
    return longName;
}

}  // namespace

std::optional<std::filesystem::path> ProgramFilesLocation::programImage()
{
    const std::optional<std::wstring> name = moduleFileName();
    if (!name)
        return std::nullopt;
    return std::filesystem::path(longForm(*name));
}

std::optional<std::filesystem::path> ProgramFilesLocation::programFilesFolder()
{
    PWSTR folder = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_ProgramFiles, 0, nullptr, &folder);
    std::optional<std::filesystem::path> path;
    if (SUCCEEDED(result) && folder)
        path = std::filesystem::path(longForm(folder));
    // Freed on both paths; CoTaskMemFree accepts a null pointer.
    CoTaskMemFree(folder);
    return path;
}

}  // namespace tavonix::bridge
