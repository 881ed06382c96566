#include "ui/toggle_switch_accessible.h"

#include "ui/toggle_switch.h"

namespace tavonix::app {

ToggleSwitchAccessible::ToggleSwitchAccessible(ToggleSwitch* toggleSwitch)
    : QAccessibleWidget(toggleSwitch, QAccessible::CheckBox)
{}

void ToggleSwitchAccessible::install()
{
    // Qt keeps every factory it is given and asks each of them for each new interface.
    static const bool installed = [] {
        QAccessible::installFactory(&ToggleSwitchAccessible::create);
        return true;
    }();
    (void)installed;
}

QAccessibleInterface* ToggleSwitchAccessible::create(const QString& className, QObject* object)
{
    if (className != QLatin1String(ToggleSwitch::staticMetaObject.className()))
        return nullptr;
    auto* toggleSwitch = qobject_cast<ToggleSwitch*>(object);
    return toggleSwitch ? new ToggleSwitchAccessible(toggleSwitch) : nullptr;
}

ToggleSwitch* ToggleSwitchAccessible::toggleSwitch() const { return static_cast<ToggleSwitch*>(widget()); }

QAccessible::State ToggleSwitchAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.checkable = true;
    state.checked = toggleSwitch()->isChecked();
    state.pressed = toggleSwitch()->isDown();
    return state;
}

QStringList ToggleSwitchAccessible::actionNames() const
{
    QStringList names;
    if (toggleSwitch()->isEnabled())
        names << toggleAction();
    return names + QAccessibleWidget::actionNames();
}

void ToggleSwitchAccessible::doAction(const QString& actionName)
{
    // Voice control and switch access may name the action "Press" as well.
    if (actionName == toggleAction() || actionName == pressAction()) {
        toggleSwitch()->click();  // does nothing while the switch is disabled, as a click with the mouse
        return;
    }
    QAccessibleWidget::doAction(actionName);
}

}  // namespace tavonix::app
