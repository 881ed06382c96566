/*
 * Formats a std::tm as the fixed asctime-style text with English day and month names and wraps it
 * in the log's opening lines; startBannerNow uses the current local time.
 */
#include "start_banner.h"

#include "bridge/platform/local_time_text.h"

#include <array>
#include <cstdio>

namespace tavonix::runner {

namespace {

constexpr std::array<const char*, 7> kWeekdays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The fixed 24-character form: "Sat Mar 29 09:29:13 2025".
std::string fixedWidthTime(const std::tm& time)
{
    char text[64];
    // The modulo keeps a tm_wday or tm_mon above its range inside the tables; %2d pads day 5 to "
    // 5", which keeps the width fixed.
    std::snprintf(text, sizeof text, "%s %s %2d %02d:%02d:%02d %d", kWeekdays.at(time.tm_wday % 7),
                  kMonths.at(time.tm_mon % 12), time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec,
                  time.tm_year + 1900);
    return text;
}

}  // namespace

std::string startBanner(const std::tm& localTime)
{
    return "\n\n=== Application started at " + fixedWidthTime(localTime) + "\n===\n";
}

std::string startBannerNow() { return startBanner(bridge::currentLocalTime()); }

}  // namespace tavonix::runner
