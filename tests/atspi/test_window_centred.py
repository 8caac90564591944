#!/usr/bin/python3
"""The real program under a window manager: the main window's frame, title bar included,
stands at the centre of the whole screen.

Run under tests/atspi/run-with-atspi.sh --window-manager:
    test_window_centred.py PROGRAM SETUP STATION_LINK"""

import re
import subprocess
import sys
import time

from korvane_station import Station

WAIT_SECONDS = 30  # an upper bound for slow machines; the wait ends as soon as it holds


def geometry(*args):
    """(left, top, width, height) as xwininfo reports it, or None while there is no window."""
    run = subprocess.run(["xwininfo", *args], capture_output=True, text=True)
    if run.returncode != 0:
        return None
    values = {}
    for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
        match = re.search(rf"{key}:\s+(-?\d+)", run.stdout)
        if not match:
            return None
        values[key] = int(match.group(1))
    return tuple(values.values())


def frame_of(client):
    """The client area grown by the frame the manager put around it, or None before that."""
    run = subprocess.run(["xprop", "-name", "Korvane Test", "_NET_FRAME_EXTENTS"],
                         capture_output=True, text=True)
    match = re.search(r"=\s*(\d+), (\d+), (\d+), (\d+)", run.stdout)
    if run.returncode != 0 or not match or not client:
        return None
    left, right, top, bottom = (int(g) for g in match.groups())
    return (client[0] - left, client[1] - top, client[2] + left + right, client[3] + top + bottom)


def centred(frame, screen):
    left, top, width, height = frame
    return abs(2 * left + width - screen[2]) <= 1 and abs(2 * top + height - screen[3]) <= 1


def main():
    program, setup, link = sys.argv[1:4]
    station = Station(setup, link)
    child = subprocess.Popen([program])
    try:
        screen = geometry("-root")
        deadline = time.monotonic() + WAIT_SECONDS
        frame = client = None
        # Framed: the manager's frame is larger than the client area; then centred.
        while time.monotonic() < deadline and child.poll() is None:
            client = geometry("-name", "Korvane Test")
            frame = frame_of(client)
            if client and frame and frame[3] > client[3] and centred(frame, screen):
                break
            time.sleep(0.1)
        print(f"screen {screen}, frame {frame}, client area {client}")
        if child.poll() is not None:
            print(f"FAIL: the program ended with status {child.returncode}")
            return 1
        if not (client and frame and frame[3] > client[3]):
            print("FAIL: the window was never framed by the window manager")
            return 1
        if not centred(frame, screen):
            print("FAIL: the frame is not centred on the screen")
            return 1
        return 0
    finally:
        child.terminate()
        child.wait(timeout=WAIT_SECONDS)
        station.remove()


if __name__ == "__main__":
    sys.exit(main())
