#!/usr/bin/python3
"""The real program read from outside over AT-SPI, as a screen reader or a desktop
automation tool reads it: every control of the main window found by role and name, and
the Actions log's entries after two loads pressed through the bus.

Run under tests/atspi/run-with-atspi.sh:
    test_main_window_atspi.py PROGRAM SETUP STATION_LINK
PROGRAM is a build of the program whose fixed station folder is STATION_LINK; the test
points that link at a fresh temporary folder filled by SETUP (korvanetest-setup)."""

import re
import shutil
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

from korvane_station import Station

WAIT_SECONDS = 30  # an upper bound for slow machines; every wait ends as soon as it holds

# (role, accessible name, shown in Operator mode) of every control of the main window.
CONTROLS = [
    ("list", "Actions", True),
    ("label", "Actions", True),
    *[("check box", f"Interface {n}", True) for n in (1, 2, 3)],
    *[("label", f"Interface {n}", True) for n in (1, 2, 3)],
    ("label", "Board Index", True),
    ("label", "Primary Address of Device", True),
    *[("text", f"Board Index, Interface {n}", True) for n in (1, 2, 3)],
    *[("text", f"Primary Address of Device, Interface {n}", True) for n in (1, 2, 3)],
    ("text", "Command Line 1", True),
    ("label", "Command Line 1", True),
    ("push button", "Load Test", True),
    ("push button", "Add/Find", False),
    ("push button", "Delete", False),
    ("list", "Test ID's", True),
    ("label", "Test ID's", True),
    ("text", "Test ID", True),
    ("label", "Test ID", True),
    ("push button", "Operator", True),
    ("push button", "Change Password", False),
    ("password text", "Stored password", False),
    ("password text", "Please Enter Password", False),
    ("label", "Please Enter Password", False),
    ("label", "Test Instructions", True),
    ("text", "Test Instructions", True),
    ("push button", "Enter Password", True),
    ("text", "Command Line 2", True),
    ("label", "Command Line 2", True),
    ("check box", "Card Installed", True),
    ("label", "Help", True),
]

failures = []
added_to_log = []  # one item per entry the log announced as added


def on_children_changed(event):
    source = event.source
    if event.type == "object:children-changed:add" and source is not None and \
            source.getRoleName() == "list" and source.name == "Actions":
        added_to_log.append(event.detail1)


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message)


def wait_for(what, probe, seconds=WAIT_SECONDS):
    deadline = time.monotonic() + seconds
    while True:
        try:
            result = probe()
        except SystemExit:
            raise
        except Exception:  # the program may still be putting itself on the bus
            result = None
        if result:
            return result
        while GLib.MainContext.default().iteration(False):  # deliver pending bus events
            pass
        if time.monotonic() > deadline:
            if seconds < WAIT_SECONDS:
                return None
            raise SystemExit(f"FAIL: gave up waiting for {what}")
        time.sleep(0.1)


def program_on_bus(child):
    if child.poll() is not None:
        raise SystemExit(f"FAIL: the program ended at start with status {child.returncode}")
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == child.pid:
            return app
    return None


def descendants(node):
    for child in node:
        if child is None:
            continue
        yield child
        yield from descendants(child)


def entries(log):
    log.clear_cache()
    return [log.getChildAtIndex(i).name for i in range(log.childCount)]


def press(button):
    action = button.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    action.doAction(names.index("Press"))


def check_controls(frame):
    found = {}
    for node in descendants(frame):
        found.setdefault((node.getRoleName(), node.name), node)
    for role, name, shown in CONTROLS:
        node = found.get((role, name))
        check(node is not None, f"no {role} named {name!r}")
        if node is not None:
            showing = node.getState().contains(pyatspi.STATE_SHOWING)
            check(showing == shown, f"{role} {name!r} showing is {showing}, expected {shown}")
    return found


def check_log(log, load_test):
    check(entries(log) == [], f"the log is not empty at start: {entries(log)}")
    press(load_test)
    wait_for("three log entries", lambda: len(entries(log)) == 3)
    press(load_test)
    wait_for("six log entries", lambda: len(entries(log)) == 6)
    # A reader hears of each new entry (the index Qt's bridge attaches is its own affair).
    wait_for("six announced additions", lambda: len(added_to_log) >= 6)
    check(len(added_to_log) == 6, f"{len(added_to_log)} additions announced, expected six")
    got = entries(log)
    header = re.compile(r"Input: Interface 1 IDN1 \d{1,2}:\d{2}:\d{2}( ?[AP]M)?")
    for group in (got[0:3], got[3:6]):
        check(header.fullmatch(group[0]) is not None, f"header entry {group[0]!r}")
        check(group[1:] == ["         *IDN?", "         *OPC?"], f"command entries {group[1:]}")
    for i in range(log.childCount):
        item = log.getChildAtIndex(i)
        check(item.getRoleName() == "list item", f"entry {i} has role {item.getRoleName()}")
        check(item.getIndexInParent() == i, f"entry {i} reports index {item.getIndexInParent()}")


def check_current_entry(frame, log):
    """The keys move the current entry; a reader finds it selected and focused."""
    # Keys go to the window the X server gives the input focus, which the window manager
    # does on its own time.
    wait_for("the window active", lambda: frame.getState().contains(pyatspi.STATE_ACTIVE))
    check(log.queryComponent().grabFocus(), "the log did not take the focus")
    wait_for("the focus in the log", lambda: log.getState().contains(pyatspi.STATE_FOCUSED))
    last = log.childCount - 1

    def states(i):
        log.clear_cache()
        return log.getChildAtIndex(i).getState()

    def last_selected_after_end():
        # The key goes through the X server's test extension, as a keyboard's would. The
        # registry's own key synthesis was seen to drop every key of a run on a loaded
        # machine while xdotool's reached the window. A key sent while the focus was still on
        # its way is lost; End again does no harm.
        subprocess.run(["xdotool", "key", "End"], check=True, timeout=WAIT_SECONDS)
        return wait_for("the End key", lambda: states(last).contains(pyatspi.STATE_SELECTED), 3)

    wait_for("the last entry selected", last_selected_after_end)
    check(states(last).contains(pyatspi.STATE_FOCUSED), "the current entry is not focused")
    check(not states(0).contains(pyatspi.STATE_SELECTED), "the top entry is selected too")


def main():
    program, setup, link = sys.argv[1:4]
    if shutil.which("xdotool") is None:
        print("missing xdotool: install xdotool")
        return 77  # skipped, as the runner does for its own tools
    station = Station(setup, link)
    pyatspi.Registry.registerEventListener(on_children_changed, "object:children-changed")
    child = subprocess.Popen([program])
    try:
        app = wait_for("the program on the accessibility bus", lambda: program_on_bus(child))
        frame = wait_for(
            "the main window",
            lambda: next((w for w in app if w is not None and w.name == "Korvane Test"), None))
        check(frame.getRoleName() == "frame", f"main window has role {frame.getRoleName()}")
        # The first activation has run once Operator mode shows on the mode button.
        wait_for("Operator mode",
                 lambda: any(n.name == "Operator" for n in descendants(frame)))
        found = check_controls(frame)
        log, load_test = found.get(("list", "Actions")), found.get(("push button", "Load Test"))
        if log is not None and load_test is not None:
            check_log(log, load_test)
            check_current_entry(frame, log)
        check(child.poll() is None, "the program ended during the test")
    finally:
        child.terminate()
        child.wait(timeout=WAIT_SECONDS)
        station.remove()
    print(f"{len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
