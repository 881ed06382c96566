#pragma once

#include <filesystem>
#include <optional>

namespace tavonix::runner {

// Linux: the folder that stands in for the user's runtime folder while XDG_RUNTIME_DIR is unset,
// "tavonix-runtime" in the user's cache folder, never the shared /tmp, where another user could take
// a name first. None when the user has no usable home. Only the path; see ensurePrivateFolder.
std::optional<std::filesystem::path> runtimeFolderStandIn();

// Before Qt starts: with XDG_RUNTIME_DIR unset, makes the stand-in (private to the user) and points
// XDG_RUNTIME_DIR at it, so that Qt and everything it starts use that instead of making
// /tmp/runtime-<user>. Leaves a set XDG_RUNTIME_DIR alone. Nothing on Windows.
void provideRuntimeFolder();

}  // namespace tavonix::runner
