#!/usr/bin/python3
"""What a screen reader sees of one program, through AT-SPI (pyatspi), run as its own
process on the test desktop's session bus (the suite itself needs nothing beyond the
standard library).

    atspi_probe.py tree <pid>                     the tree as JSON lines, one per element
    atspi_probe.py do <pid> <role> <name> <action>  invokes the action of the first shown
                                                  element with that role and name
    atspi_probe.py watch <pid> <seconds>          prints the children-changed and state-changed
                                                  events of the program as they come:
                                                  "add|remove <role> <name>",
                                                  "state <state> 0|1 <role> <name>"
"""

import json
import sys

import pyatspi


def application(pid):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def describe(node, path):
    states = sorted(pyatspi.stateToString(s) for s in node.getState().getStates())
    try:
        action = node.queryAction()
        actions = [action.getName(i) for i in range(action.nActions)]
    except NotImplementedError:
        actions = []
    return {"path": path, "role": node.getRoleName(), "name": node.name, "states": states, "actions": actions}


def walk(node, path=()):
    yield node, list(path)
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child, path + (i,))


def main():
    command, pid = sys.argv[1], int(sys.argv[2])
    app = application(pid)
    if app is None:
        print("no application with pid %d on the accessibility bus" % pid, file=sys.stderr)
        return 2
    if command == "watch":
        from gi.repository import GLib

        def changed(event):
            if event.host_application is None or event.host_application.get_process_id() != pid:
                return
            child = event.any_data
            kind = event.type.minor or event.type.detail1
            print("%s %s %s" % (kind, child.getRoleName() if child else "?", child.name if child else "?"))
            sys.stdout.flush()
        def state(event):
            if event.host_application is None or event.host_application.get_process_id() != pid:
                return
            source = event.source
            print("state %s %d %s %s" % (event.type.minor, event.detail1,
                                         source.getRoleName() if source else "?", source.name if source else "?"))
            sys.stdout.flush()
        # Qt reports removals only to a listener of state changes too, as screen readers are.
        pyatspi.Registry.registerEventListener(changed, "object:children-changed")
        pyatspi.Registry.registerEventListener(state, "object:state-changed")
        print("watching")
        sys.stdout.flush()
        GLib.timeout_add(int(float(sys.argv[3]) * 1000), pyatspi.Registry.stop)
        pyatspi.Registry.start()
        return 0
    if command == "tree":
        for node, path in walk(app):
            print(json.dumps(describe(node, path)))
        return 0
    role, name, wanted = sys.argv[3:6]
    for node, path in walk(app):
        d = describe(node, path)
        # Menu items are offered whether or not their menu is open, as screen readers use them.
        shown = "showing" in d["states"] or role == "menu item"
        if d["role"] == role and d["name"] == name and shown:
            action = node.queryAction()
            for i in range(action.nActions):
                if action.getName(i).lower() == wanted.lower():
                    print("did %s on %s %r at %s" % (action.getName(i), role, name, path))
                    sys.stdout.flush()
                    return 0 if action.doAction(i) else 1
            print("%s %r has no action %r: %s" % (role, name, wanted, d["actions"]), file=sys.stderr)
            return 1
    print("no shown %s %r" % (role, name), file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
