#!/usr/bin/python3
"""The real program loading a test into an instrument behind a LAN/GPIB gateway: board 0
of a fresh station is a vxi11 board on the VXI-11 test gateway (tests/vxi11) on loopback;
over AT-SPI the test checks "Card Installed" and presses Load Test, as an operator would,
and then reads the gateway's bus record.

Run under tests/atspi/run-with-atspi.sh:
    test_vxi11_atspi.py PROGRAM SETUP STATION_LINK GATEWAY
PROGRAM is a build of the program whose fixed station folder is STATION_LINK, SETUP fills
the station (korvanetest-setup), GATEWAY is the test gateway (vxi11_test_server)."""

import os
import subprocess
import sys
import tempfile

import pyatspi

import test_main_window_atspi as base
from korvane_station import Station


def start_gateway(gateway, record):
    server = subprocess.Popen([gateway, "--record", record], stdout=subprocess.PIPE, text=True)
    ports = server.stdout.readline().split()
    if len(ports) != 2:
        server.kill()
        raise SystemExit("FAIL: the VXI-11 test gateway did not start")
    return server, int(ports[0])


def point_board0_at(station, portmapper):
    # Interface 1 of a new station is board 0, primary address 1.
    with open(os.path.join(station.folder, "GpibBoards.ini"), "w", encoding="ascii") as f:
        f.write("[Board0]\r\nDriver=vxi11\r\nHost=127.0.0.1\r\n"
                f"PortmapperPort={portmapper}\r\nTimeout=3000\r\n")


def bus_lines(record):
    try:
        with open(record, encoding="latin-1") as f:
            return [line.rstrip("\n") for line in f if not line.startswith("#")]
    except FileNotFoundError:
        return []


def mapped(pid, name):
    with open(f"/proc/{pid}/maps", encoding="latin-1") as f:
        return any(name in line for line in f)


def toggle(check_box):
    action = check_box.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    action.doAction(names.index("Toggle") if "Toggle" in names else names.index("Press"))


def main():
    program, setup, link, gateway = sys.argv[1:5]
    station = Station(setup, link)
    record = os.path.join(tempfile.mkdtemp(prefix="korvane-vxi11-"), "bus.txt")
    server, portmapper = start_gateway(gateway, record)
    point_board0_at(station, portmapper)
    child = subprocess.Popen([program])
    try:
        app = base.wait_for("the program on the accessibility bus",
                            lambda: base.program_on_bus(child))
        frame = base.wait_for(
            "the main window",
            lambda: next((w for w in app if w is not None and w.name == "Korvane Test"), None))
        base.wait_for("Operator mode",
                      lambda: any(n.name == "Operator" for n in base.descendants(frame)))
        found = {}
        for node in base.descendants(frame):
            found.setdefault((node.getRoleName(), node.name), node)
        card = found[("check box", "Card Installed")]
        log, load_test = found[("list", "Actions")], found[("push button", "Load Test")]
        base.check(not card.getState().contains(pyatspi.STATE_CHECKED),
                   "Card Installed is checked in a new station")
        # The LAN drivers and Qt Network come only with the first load on a LAN board.
        for name in ("korvanetest-lan.so", "libQt6Network"):
            base.check(not mapped(child.pid, name), f"{name} is loaded before any load")
        toggle(card)
        base.wait_for("Card Installed checked",
                      lambda: card.getState().contains(pyatspi.STATE_CHECKED))
        base.press(load_test)
        base.wait_for("three log entries", lambda: len(base.entries(log)) == 3)
        expected = ["IFC", "1: *IDN?<LF>{EOI}", "1: *OPC?<LF>{EOI}"]
        base.wait_for("the test's two lines on the gateway's bus",
                      lambda: len(bus_lines(record)) >= 3)
        base.check(bus_lines(record) == expected, f"bus record {bus_lines(record)}")
        base.check(mapped(child.pid, "korvanetest-lan.so"), "the LAN driver module is not loaded")
        dialogs = [w.name for w in app if w is not None and w.name != "Korvane Test"]
        base.check(dialogs == [], f"windows besides the main one: {dialogs}")
        base.check(child.poll() is None, "the program ended during the test")
    finally:
        child.terminate()
        child.wait(timeout=base.WAIT_SECONDS)
        server.kill()
        server.wait()
        station.remove()
    print(f"{len(base.failures)} failure(s)")
    return 1 if base.failures else 0


if __name__ == "__main__":
    sys.exit(main())
