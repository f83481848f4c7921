#!/usr/bin/python3
# What a screen reader sees of a running program, through AT-SPI (python3-pyatspi).
#   atspi_tree.py dump APP SECONDS
#       every node of APP's windows, one JSON object a line: depth, role, name, showing,
#       value (for value controls); waits up to SECONDS for APP to appear on the bus
#   atspi_tree.py press APP BUTTON EXPECT SECONDS
#       presses the showing button named BUTTON through its accessible action, then waits
#       until a showing node named EXPECT is there; exit status 0 when it came
import json
import sys
import time

import pyatspi


def application(name, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == name and app.childCount > 0:
                return app
        time.sleep(0.3)
    return None


def nodes(acc, depth=0):
    try:
        states = acc.getState()
        node = {"depth": depth, "role": acc.getRoleName(), "name": acc.name,
                "showing": states.contains(pyatspi.STATE_SHOWING)}
        try:
            node["value"] = acc.queryValue().currentValue
        except NotImplementedError:
            pass
        yield acc, node
        for i in range(min(acc.childCount, 2000)):
            child = acc.getChildAtIndex(i)
            if child is not None and depth < 40:
                yield from nodes(child, depth + 1)
    except Exception:  # a node that went away while it was read
        return


def main():
    command, app_name = sys.argv[1], sys.argv[2]
    seconds = float(sys.argv[-1])
    app = application(app_name, seconds)
    if app is None:
        print(f"{app_name} is not on the accessibility bus", file=sys.stderr)
        return 2
    if command == "dump":
        for _, node in nodes(app):
            print(json.dumps(node, ensure_ascii=False))
        return 0
    button, expect = sys.argv[3], sys.argv[4]
    pressed = False
    for acc, node in nodes(app):
        if node["showing"] and node["name"] == button and node["role"] in ("push button", "page tab"):
            action = acc.queryAction()
            for i in range(action.nActions):
                if action.getName(i) == "Press":
                    pressed = action.doAction(i)
                    break
            break
    if not pressed:
        print(f"no button {button} to press", file=sys.stderr)
        return 1
    deadline = time.time() + seconds
    while time.time() < deadline:
        if any(n["showing"] and n["name"] == expect for _, n in nodes(app)):
            return 0
        time.sleep(0.3)
    print(f"{expect} did not come after pressing {button}", file=sys.stderr)
    return 1


sys.exit(main())
