#pragma once

#include <QColor>
#include <QIcon>

namespace tavonix::app {

// The few icons the screens use, drawn with the painter so they need no icon theme and stay sharp at
// any pixel ratio.
class PaintedIcon {
public:
    static QIcon person(const QColor& color);
    static QIcon lock(const QColor& color);
    static QIcon googleLetter();
    static QIcon refresh(const QColor& color);
    static QIcon logout(const QColor& color);
    static QIcon servers(const QColor& color);
    static QIcon connections(const QColor& color);
    static QIcon coin();
    static QIcon warning(const QColor& color);
};

}  // namespace tavonix::app
