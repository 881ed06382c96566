#pragma once

#include <QString>

namespace tavonix::app {

// Moves between the three routes. Every move replaces the current screen: there is no way back.
class Navigator {
public:
    virtual ~Navigator() = default;
    virtual void replaceWith(const QString& route) = 0;
};

}  // namespace tavonix::app
