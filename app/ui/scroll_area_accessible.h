#pragma once

#include <QAccessibleWidget>
#include <QWidgetList>

class QAbstractScrollArea;

namespace tavonix::app {

// What assistive technology sees of a scroll area: its viewport, the container of each scroll bar
// that is shown, and the corner widget, as Qt's own interface lists them, with one difference: a
// child asked for by an index that no longer exists is no child. A screen reader reads the number
// of children, then each child by index over its bus, later; a scroll bar that went away in between
// (the card shrinks at disconnect and the vertical bar hides) made Qt's own interface read past the
// end of its list and crash the program.
class ScrollAreaAccessible : public QAccessibleWidget {
public:
    explicit ScrollAreaAccessible(QAbstractScrollArea* area);

    // Puts this interface in place of Qt's for every scroll area of the program. Once, at start.
    static void install();

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;

private:
    static QAccessibleInterface* create(const QString& className, QObject* object);
    QAbstractScrollArea* area() const;
    QWidgetList parts() const;
};

}  // namespace tavonix::app
