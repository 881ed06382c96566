#pragma once

#include <ctime>
#include <string>

namespace tavonix::runner {

// The lines that open each run in the log: two empty lines, then
// "=== Application started at Sat Mar 29 09:29:13 2025" and "===". English names whatever the
// user's locale, so the log reads the same everywhere.
std::string startBanner(const std::tm& localTime);
std::string startBannerNow();

}  // namespace tavonix::runner
