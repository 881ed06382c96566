#pragma once

#include <filesystem>

namespace tavonix::runner {

// Linux: makes `folder` with mode 0700 (and its missing parents likewise), or accepts an existing one
// only when it is a real folder (not a link) of this user, closing it to others. false when it is
// not this user's or cannot be made.
bool ensurePrivateFolder(const std::filesystem::path& folder);

}  // namespace tavonix::runner
