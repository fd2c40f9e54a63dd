#!/usr/bin/env python3
"""The setup code's video menu driven over the keyboard.

  menu_test.py --runner R --image I --log L --workdir D

Boots with "vga=ask", presses Enter at the menu prompt, asks for a "scan",
then picks menu entry 5, the sixth visible mode: VGA 80x34, 480 scan lines
with the display ending after 34 rows of the 14-point font (476 lines).
Checks both listings on the serial console and the height of the screen the
kernel is left with.
"""
import argparse
import os
import subprocess
import sys
import time

from bootqmp import Qmp

PRESS = "Press <ENTER> to see video modes available, <SPACE> to continue, or wait 30 sec\n"
HEADER = "Mode: Resolution:  Type: "
PROMPT = "Enter a video mode or \"scan\" to scan for additional modes: "
BANNER = "Kernel command line: "


def log_text(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace").replace("\r", "")
    except FileNotFoundError:
        return ""


def wait_for(path, text, count, deadline, proc):
    while time.monotonic() < deadline:
        if log_text(path).count(text) >= count:
            return True
        if proc.poll() is not None:
            return False
        time.sleep(0.2)
    return False


def ppm_size(path):
    with open(path, "rb") as f:
        fields = []
        while len(fields) < 3:
            line = f.readline()
            if not line.startswith(b"#"):
                fields += line.split()
    return int(fields[1]), int(fields[2])


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--runner", required=True)
    p.add_argument("--image", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--workdir", required=True)
    a = p.parse_args()
    os.makedirs(a.workdir, exist_ok=True)
    sock = os.path.join(a.workdir, "qmp.sock")
    shot = os.path.join(a.workdir, "screen.ppm")
    for f in (sock, shot, a.log):
        if os.path.exists(f):
            os.unlink(f)
    deadline = time.monotonic() + 150
    cmd = [a.runner, "--image", a.image, "--serial-log", a.log, "--quiet", "--cpu", "qemu64",
           "--cmdline", "earlyprintk=serial vga=ask", "--timeout", "150",
           "--", "-qmp", "unix:%s,server=on,wait=off" % sock]
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL)
    errors = []
    try:
        qmp = Qmp(sock, deadline)
        steps = [(PRESS, 1, "\r"), (PROMPT, 1, "scan\r"), (PROMPT, 2, "5\r")]
        for text, n, keys in steps:
            if not wait_for(a.log, text, n, deadline, proc):
                errors.append("no %r (occurrence %d) on the console" % (text, n))
                break
            qmp.keys(keys)
        if not errors:
            if wait_for(a.log, BANNER, 1, deadline, proc):
                qmp.cmd("screendump", filename=shot)
                w, h = ppm_size(shot)
                if h != 476:
                    errors.append("screen is %dx%d, not the 476 lines of 80x34" % (w, h))
            else:
                errors.append("the kernel did not start after the menu")
    except (OSError, RuntimeError, ValueError) as e:
        errors.append("QMP: %s" % e)
    finally:
        # The run has no end of its own: stop it once the screen is checked.
        proc.terminate()
        proc.wait(timeout=60)
    log = log_text(a.log)
    # Two listings, the first with the VGA text modes.
    listing = log.split(PROMPT)
    if len(listing) < 3 or HEADER not in listing[0] or HEADER not in listing[1]:
        errors.append("the mode list was not shown twice")
    else:
        for row in ("0 F00   80x25      VGA   ", "5 F06   80x34      VGA   "):
            if row not in listing[0]:
                errors.append("menu row %r missing" % row)
    if "Undefined video mode" in log or "System halted" in log:
        errors.append("the chosen mode was refused or the boot halted")
    for e in errors:
        print("menu test: " + e)
    if errors:
        print(log[-3000:])
        return 1
    print("menu test: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
