#pragma once

#include <QString>
#include <QWidget>

namespace tavonix::app {

// Every change of an accessible name or description is an event that a screen reader reads back over
// its bus, later, on our event loop. Views that repaint every second set them only when they change.
inline void setAccessibleNameIfChanged(QWidget* widget, const QString& name)
{
    if (widget->accessibleName() != name)
        widget->setAccessibleName(name);
}

inline void setAccessibleDescriptionIfChanged(QWidget* widget, const QString& description)
{
    if (widget->accessibleDescription() != description)
        widget->setAccessibleDescription(description);
}

}  // namespace tavonix::app
