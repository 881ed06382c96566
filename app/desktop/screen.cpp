/*
 * Classifies the window as tablet-sized when its shorter side is at least 600 logical pixels.
 */
#include "desktop/screen.h"

#include <algorithm>

namespace tavonix::app {

bool Screen::isTabletSize() const
{
    constexpr double kTabletShortestSide = 600.0;
    return std::min(getWidth(), getHeight()) >= kTabletShortestSide;
}

}  // namespace tavonix::app
