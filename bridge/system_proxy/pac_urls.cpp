/*
 * Builds the PAC URLs from one web base: TAVONIX_WEB_BASE when it is set and non-empty, otherwise
 * the deployment default.
 */
#include "system_proxy/pac_urls.h"

#include "deployment_defaults.h"

#include <cstdlib>

namespace tavonix::bridge {

std::string serviceWebBase()
{
    const char* overridden = std::getenv("TAVONIX_WEB_BASE");
    std::string base = overridden != nullptr && *overridden != '\0' ? overridden : deployment::kDefaultWebBase;
    // Every trailing slash is removed, so a base ending in "//" still joins "/app/..." with
    // exactly one slash.
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}

std::string routePacUrl() { return serviceWebBase() + "/app/route.pac"; }

std::string alternatePacUrl() { return serviceWebBase() + "/app/macos.pac"; }

}  // namespace tavonix::bridge
