#include "runtime_folder.h"

#include "private_folder.h"
#include "user_home.h"

#include <cstdlib>

namespace tavonix::runner {

namespace {

std::optional<std::filesystem::path> userCacheFolder()
{
    const char* cacheHome = std::getenv("XDG_CACHE_HOME");
    if (cacheHome && *cacheHome == '/')
        return std::filesystem::path(cacheHome);
    if (const auto home = userHomeFolder())
        return *home / ".cache";
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> runtimeFolderStandIn()
{
    const auto cache = userCacheFolder();
    if (!cache)
        return std::nullopt;
    return *cache / "tavonix-runtime";
}

void provideRuntimeFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime)
        return;
    const auto folder = runtimeFolderStandIn();
    // Without one Qt falls back on /tmp as before; the instance check then runs without a name.
    if (!folder || !ensurePrivateFolder(*folder))
        return;
    // Before any thread exists: nothing reads the environment meanwhile.
    ::setenv("XDG_RUNTIME_DIR", folder->c_str(), 1);
}

}  // namespace tavonix::runner
