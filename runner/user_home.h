#pragma once

#include <filesystem>
#include <optional>

namespace tavonix::runner {

// Linux: the user's home folder, from HOME when that names an existing folder by a full path, else
// the account's home in the password database. None when neither is a usable folder: callers then
// go without what they would keep there rather than fall back on a relative or shared place.
std::optional<std::filesystem::path> userHomeFolder();

}  // namespace tavonix::runner
