#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""What a screen reader sees of KestVPN, read over the AT-SPI bus.

  atspi_probe.py unnamed               every showing window's focusable controls
                                       without a name ("window: role [path]"),
                                       then a line "checked N"
  atspi_probe.py values TITLE          the window's texts as "description=name"
                                       lines (the status window's values)
  atspi_probe.py act TITLE NAME ACTION runs the action (Press, Toggle) of the
                                       control called NAME in the window
  atspi_probe.py check TITLE NAME      checks the first control called NAME that
                                       is not checked yet, by its Toggle action
                                       (a segment, when a button of the window
                                       bears the same word)
  atspi_probe.py showing TITLE NAME    exits 0 when a control called NAME shows
                                       (any of them, when several bear the name)
  atspi_probe.py focused               the name of the control with the focus

Exits 2 when KestVPN is not on the bus (yet), 1 when asked for what is not there.
"""
import sys

import pyatspi

APP = "KestVPN"
LABEL_ROLES = {pyatspi.ROLE_LABEL, pyatspi.ROLE_STATIC}


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == APP:
            return app
    sys.exit(2)


def showing(obj):
    return obj.getState().contains(pyatspi.STATE_SHOWING)


def windows(title=None):
    app = application()
    for i in range(app.childCount):
        window = app.getChildAtIndex(i)
        if window is not None and showing(window) and (title is None or window.name == title):
            yield window


def walk(obj, path=""):
    for i in range(obj.childCount):
        child = obj.getChildAtIndex(i)
        if child is None:
            continue
        where = f"{path}/{child.getRoleName()}"
        yield child, where
        yield from walk(child, where)


def spoken(obj):
    """What a screen reader says a control is: the label tied to it (a
    labelled-by relation, which is how a combo box is named: its own name is
    its value), else its name."""
    labels = []
    for relation in obj.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            labels += [relation.getTarget(i).name for i in range(relation.getNTargets())]
    label = " ".join(text for text in labels if text).strip()
    return label.rstrip(":\uff1a").strip() if label else obj.name.strip()


def unnamed():
    checked = 0
    missing = []
    for window in windows():
        for obj, where in walk(window):
            state = obj.getState()
            if not (state.contains(pyatspi.STATE_FOCUSABLE) and state.contains(pyatspi.STATE_SHOWING)):
                continue
            if obj.getRole() in LABEL_ROLES:  # text, not a control: it says what it shows
                continue
            checked += 1
            if not spoken(obj):
                missing.append(f"{window.name}: {obj.getRoleName()} [{where}]")
    for line in missing:
        print(line)
    print(f"checked {checked}")
    return 1 if missing else 0


def values(title):
    found = False
    for window in windows(title):
        found = True
        for obj, _ in walk(window):
            if obj.getRole() in LABEL_ROLES and obj.description:
                print(f"{obj.description}={obj.name}")
    return 0 if found else 1


def find(title, name, unchecked=False):
    for window in windows(title):
        for obj, _ in walk(window):
            if obj.name != name or obj.getRole() in LABEL_ROLES:
                continue
            if unchecked and obj.getState().contains(pyatspi.STATE_CHECKED):
                continue
            return obj
    return None


def any_showing(title, name):
    for window in windows(title):
        for obj, _ in walk(window):
            if obj.name == name and obj.getRole() not in LABEL_ROLES and showing(obj):
                return True
    return False


def act(title, name, action, unchecked=False):
    obj = find(title, name, unchecked)
    if obj is None:
        return 1
    actions = obj.queryAction()
    for i in range(actions.nActions):
        if actions.getName(i) == action:
            actions.doAction(i)
            return 0
    print("actions: " + ", ".join(actions.getName(i) for i in range(actions.nActions)))
    return 1


def focused():
    for window in windows():
        for obj, _ in walk(window):
            if obj.getState().contains(pyatspi.STATE_FOCUSED) and obj.getRole() not in LABEL_ROLES:
                print(spoken(obj))
                return 0
    return 1


def main(argv):
    if len(argv) >= 1 and argv[0] == "unnamed":
        return unnamed()
    if argv == ["focused"]:
        return focused()
    if len(argv) == 2 and argv[0] == "values":
        return values(argv[1])
    if len(argv) == 4 and argv[0] == "act":
        return act(argv[1], argv[2], argv[3])
    if len(argv) == 3 and argv[0] == "check":
        return act(argv[1], argv[2], "Toggle", unchecked=True)
    if len(argv) == 3 and argv[0] == "showing":
        return 0 if any_showing(argv[1], argv[2]) else 1
    print(__doc__, file=sys.stderr)
    return 64


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
