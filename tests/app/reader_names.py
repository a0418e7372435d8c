"""What a screen reader on Linux is told of the program's settings window, read through AT-SPI as
Orca reads it: every combo box and push button of the application with the given process id, as
JSON lines {"role": "list" | "button", "name": ..., "x": ..., "y": ...} (position within the
window). Run with the system's Python, which has the GObject bindings, and with the program's
D-Bus session in DBUS_SESSION_BUS_ADDRESS: reader_names.py PID SECONDS."""
import json
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

ROLES = {Atspi.Role.COMBO_BOX: "list", Atspi.Role.PUSH_BUTTON: "button"}


def application(pid):
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(index)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def controls(node, found, depth=0):
    if depth > 20:
        return
    role = ROLES.get(node.get_role())
    if role:
        if node.get_state_set().contains(Atspi.StateType.SHOWING):
            box = node.get_extents(Atspi.CoordType.WINDOW)
            found.append({"role": role, "name": node.get_name(), "x": box.x, "y": box.y})
        return  # a list's own parts (its edit field and popup) are not what a reader names it by
    for index in range(node.get_child_count()):
        child = node.get_child_at_index(index)
        if child is not None:
            controls(child, found, depth + 1)


def main():
    pid, seconds = int(sys.argv[1]), float(sys.argv[2])
    deadline = time.monotonic() + seconds
    while True:
        found = []
        app = application(pid)
        if app is not None:
            controls(app, found)
        if any(c["role"] == "list" for c in found) or time.monotonic() > deadline:
            break
        time.sleep(0.2)
    for control in found:
        print(json.dumps(control, ensure_ascii=False))
    return 0 if found else 1


if __name__ == "__main__":
    sys.exit(main())
