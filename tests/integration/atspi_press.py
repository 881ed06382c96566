#!/usr/bin/python3
"""Presses a button of a running program the way a screen-reader user does: through the program's
accessibility tree on the AT-SPI bus (the button found by its accessible name among the showing
objects of the application whose process id is given), with the button's own press action.

    atspi_press.py PID NAME

Runs under the system's Python (python3-pyatspi) on the session bus it inherits. Exit status 0 when
the button was pressed, 1 when no showing, enabled button of that name was found."""
import sys

import pyatspi

BUTTON_ROLES = {pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX}


def application_of(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        application = desktop.getChildAtIndex(index)
        try:
            if application is not None and application.get_process_id() == pid:
                return application
        except Exception:  # an application that left while we looked
            continue
    return None


def find_button(accessible, name, depth=0):
    if accessible is None or depth > 40:
        return None
    try:
        states = accessible.getState()
        if not states.contains(pyatspi.STATE_SHOWING):
            return None
        if accessible.getRole() in BUTTON_ROLES and accessible.name == name and states.contains(pyatspi.STATE_ENABLED):
            return accessible
        for index in range(accessible.childCount):
            found = find_button(accessible.getChildAtIndex(index), name, depth + 1)
            if found is not None:
                return found
    except Exception:  # the tree changes while it is read
        return None
    return None


def main():
    pid, name = int(sys.argv[1]), sys.argv[2]
    application = application_of(pid)
    if application is None:
        print(f"no application with process id {pid} on the accessibility bus", file=sys.stderr)
        return 1
    for index in range(application.childCount):
        button = find_button(application.getChildAtIndex(index), name)
        if button is not None:
            button.queryAction().doAction(0)
            return 0
    print(f"no showing, enabled button {name!r}", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
