/*
 * Replaces Qt's accessible interface for plain scroll areas. The factory installed once answers
 * only the two scroll area class names. Each query rebuilds the list of visible parts, so counts,
 * indexes and hit tests all reflect the widget as it is at that moment.
 */
#include "ui/scroll_area_accessible.h"

#include <QAbstractScrollArea>
#include <QScrollBar>

namespace tavonix::app {

// Reported with the Client role.
ScrollAreaAccessible::ScrollAreaAccessible(QAbstractScrollArea* area) : QAccessibleWidget(area, QAccessible::Client) {}

void ScrollAreaAccessible::install() { QAccessible::installFactory(&ScrollAreaAccessible::create); }

// Only the two class names Qt itself answers with its scroll area interface: item views, text
// editors and the other subclasses keep the interfaces Qt made for them.
QAccessibleInterface* ScrollAreaAccessible::create(const QString& className, QObject* object)
{
    if (className != QLatin1String("QScrollArea") && className != QLatin1String("QAbstractScrollArea"))
        return nullptr;
    auto* area = qobject_cast<QAbstractScrollArea*>(object);
    // Returning null lets Qt fall back to its own interface.
    return area ? new ScrollAreaAccessible(area) : nullptr;
}

QAbstractScrollArea* ScrollAreaAccessible::area() const { return static_cast<QAbstractScrollArea*>(widget()); }

QWidgetList ScrollAreaAccessible::parts() const
{
    // The order is fixed: viewport, horizontal bar container, vertical bar container, corner. Any
    // hidden entry drops out and shifts the indexes after it.
    QWidgetList parts;
    if (!area())
        return parts;
    if (QWidget* viewport = area()->viewport())
        parts.append(viewport);
    for (const QScrollBar* bar : {area()->horizontalScrollBar(), area()->verticalScrollBar()}) {
        // The bar's parent container is listed rather than the bar itself.
        if (bar && bar->isVisible() && bar->parentWidget())
            parts.append(bar->parentWidget());
    }
    if (QWidget* corner = area()->cornerWidget(); corner && corner->isVisible())
        parts.append(corner);
    return parts;
}

int ScrollAreaAccessible::childCount() const { return static_cast<int>(parts().size()); }

QAccessibleInterface* ScrollAreaAccessible::child(int index) const
{
    const QWidgetList current = parts();
    if (index < 0 || index >= current.size())
        return nullptr;
    return QAccessible::queryAccessibleInterface(current.at(index));
}

int ScrollAreaAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    if (!child || !child->object())
        return -1;
    // A child that is not a current part, or not a widget, gives -1.
    return static_cast<int>(parts().indexOf(qobject_cast<QWidget*>(child->object())));
}

QAccessibleInterface* ScrollAreaAccessible::childAt(int x, int y) const
{
    if (!area() || !area()->isVisible())
        return nullptr;
    for (QWidget* part : parts()) {
        // x and y are screen coordinates, so each part's rectangle is mapped to global coordinates
        // first. The first part containing the point wins.
        if (QRect(part->mapToGlobal(QPoint(0, 0)), part->size()).contains(x, y))
            return QAccessible::queryAccessibleInterface(part);
    }
    return nullptr;
}

}  // namespace tavonix::app
