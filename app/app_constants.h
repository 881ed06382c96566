#pragma once

#include "tavonix_version.h"

#include <QString>

// Identity of this build as the service sees it in statistics and update checks.
class AppConstants {
public:
  static constexpr const char* platform = "windows";
  static constexpr int version = tavonix::version::kServiceNumber;

  // "windows(2)": platform name with the version number in brackets.
  static QString getPlatformWithVersion();
};
