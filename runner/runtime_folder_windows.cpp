/*
 * On Windows, runtimeFolderStandIn gives no path and provideRuntimeFolder does nothing.
 */
#include "runtime_folder.h"

namespace tavonix::runner {

std::optional<std::filesystem::path> runtimeFolderStandIn() { return std::nullopt; }

void provideRuntimeFolder() {}

}  // namespace tavonix::runner
