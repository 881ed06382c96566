#!/usr/bin/python3
"""What a screen reader does to a program while it runs: it listens to every accessibility event on the
AT-SPI bus and, for each one, reads back the object's name, role, description, state, parent and
children over D-Bus, as Orca does to keep its model of the screen. Each read is a call the program
answers on its event loop, later than the event that caused it, often after the object is gone.

Between events it also walks the whole tree of every application a few times a second, as a reader's
review mode or a test driver that looks for a control by role and name does.

Runs under the system's Python (python3-pyatspi) on the session bus it inherits; prints one line when
it listens and the number of events it read when it is ended with SIGTERM."""
import signal
import sys

import pyatspi
from gi.repository import GLib

events_read = 0


def read_back(accessible, depth):
    accessible.name, accessible.description, accessible.getRoleName(), accessible.getState()
    parent = accessible.parent
    if parent is not None:
        parent.name
    if depth > 0:
        accessible.getRelationSet()
        for index in range(min(accessible.childCount, 60)):
            child = accessible.getChildAtIndex(index)
            if child is not None:
                read_back(child, depth - 1)


def on_event(event):
    global events_read
    events_read += 1
    try:
        if event.source is not None:
            read_back(event.source, 2)
    except Exception:  # objects vanish between the event and the read; a reader shrugs
        pass


def walk_every_application():
    try:
        desktop = pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            application = desktop.getChildAtIndex(index)
            if application is not None:
                read_back(application, 30)
    except Exception:
        pass
    return True  # again at the next tick


def stop(*_):
    pyatspi.Registry.stop()


def main():
    signal.signal(signal.SIGTERM, stop)
    pyatspi.Registry.registerEventListener(
        on_event, "object:state-changed", "object:property-change", "object:children-changed",
        "object:text-changed", "object:visible-data-changed", "object:selection-changed", "focus:", "window:")
    GLib.timeout_add(300, walk_every_application)
    print("listening", flush=True)
    pyatspi.Registry.start()
    print(f"events read: {events_read}", flush=True)


if __name__ == "__main__":
    sys.exit(main())
