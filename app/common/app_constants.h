#pragma once

#include "tavonix_version.h"

#include <QString>

namespace tavonix::app {

// Identity of this build as the service sees it in statistics and update checks.
class AppConstants {
public:
    // The system this build is for ("windows", "linux"): the service offers each its own download.
    static const char* const platform;
    static constexpr int version = tavonix::version::kServiceNumber;

    // "windows(2)" / "linux(2)": platform name with the version number in brackets.
    static QString getPlatformWithVersion();
    // The service's update manifest for this build's system: "app/windows.jsonx", "app/linux.jsonx".
    static QString updateManifestPath();
};

}  // namespace tavonix::app
