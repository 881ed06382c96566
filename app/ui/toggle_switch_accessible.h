#pragma once

#include <QAccessibleWidget>

namespace tavonix::app {

class ToggleSwitch;

// What assistive technology sees of a ToggleSwitch: a check box whose one action, "Toggle", is a
// click. Qt's own button interface toggles a checkable button without clicking it, so the switch
// would change its look and nothing else: what the switch means happens on its click.
class ToggleSwitchAccessible : public QAccessibleWidget {
public:
    explicit ToggleSwitchAccessible(ToggleSwitch* toggleSwitch);

    // Puts this interface in place of Qt's for every ToggleSwitch. Installing it again does nothing.
    static void install();

    QAccessible::State state() const override;
    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;

private:
    static QAccessibleInterface* create(const QString& className, QObject* object);
    ToggleSwitch* toggleSwitch() const;
};

}  // namespace tavonix::app
