/*
 * Decides whether the program image lies below the Program Files folder by comparing normalized
 * path elements. Both paths come from the virtual programImage and programFilesFolder, and
 * onlyAdministratorsCanChangeProgram answers no when either is missing or when the test fails.
 */
#include "dns/install_location.h"

#include <algorithm>
#include <vector>

namespace tavonix::bridge {

namespace {

using Name = std::filesystem::path::string_type;

// Names only; an empty element (a trailing separator) says nothing about the place.
std::vector<Name> namesOf(const std::filesystem::path& path)
{
    std::vector<Name> names;
    // lexically_normal drops "." and folds ".." as text, so a path that climbs back out of the
    // folder is not counted as inside it.
    for (const std::filesystem::path& element : path.lexically_normal()) {
        if (!element.empty())
            names.push_back(element.native());
    }
    return names;
}

template <typename Char>
Char foldAsciiCase(Char c)
{
    // Only A to Z are folded; every other character is compared exactly.
    return c >= Char('A') && c <= Char('Z') ? Char(c - Char('A') + Char('a')) : c;
}

bool sameName(const Name& a, const Name& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](auto x, auto y) { return foldAsciiCase(x) == foldAsciiCase(y); });
}

}  // namespace

bool InstallLocation::liesInside(const std::filesystem::path& file, const std::filesystem::path& folder)
{
    // Relative paths could mean anything: only full ones count.
    if (!file.is_absolute() || !folder.is_absolute())
        return false;
    const std::vector<Name> fileNames = namesOf(file);
    const std::vector<Name> folderNames = namesOf(folder);
    // The file must have more elements than the folder, so the folder itself, or an empty folder
    // path, never counts.
    if (folderNames.empty() || fileNames.size() <= folderNames.size())
        return false;
    // Whole elements are compared as a prefix, so a sibling folder whose name merely begins with
    // the folder's name does not match.
    return std::equal(folderNames.begin(), folderNames.end(), fileNames.begin(), sameName);
}

bool InstallLocation::onlyAdministratorsCanChangeProgram()
{
    const std::optional<std::filesystem::path> image = programImage();
    const std::optional<std::filesystem::path> folder = programFilesFolder();
    return image && folder && liesInside(*image, *folder);
}

}  // namespace tavonix::bridge
