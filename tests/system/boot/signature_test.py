#!/usr/bin/env python3
"""A loader that reads only part of the setup code: the setup finds no
signature, says so on the screen and halts without touching the serial port.

  signature_test.py --runner R --image I --log L --workdir D

Builds a copy of the image whose setup_sects stops just before the
signature, boots it and reads the VGA text screen through QMP.
"""
import argparse
import os
import subprocess
import sys
import time

from bootqmp import Qmp, screen_text

MESSAGE = "No setup signature found..."


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--runner", required=True)
    p.add_argument("--image", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--workdir", required=True)
    a = p.parse_args()
    os.makedirs(a.workdir, exist_ok=True)
    sock = os.path.join(a.workdir, "qmp.sock")
    short = os.path.join(a.workdir, "bootimage-short")
    for f in (sock, a.log):
        if os.path.exists(f):
            os.unlink(f)

    img = open(a.image, "rb").read()
    sig = img.rfind(b"\x55\xaa\x5a\x5a", 0x26c, 0x4000)
    if sig < 0 or sig // 512 < 2:
        print("signature test: no setup signature in %s" % a.image)
        return 1
    sects = sig // 512 - 1            # the sectors after the boot sector end before it
    out = bytearray(img[:(sects + 1) * 512]) + img[0x4000:]
    out[0x1f1] = sects
    open(short, "wb").write(out)

    deadline = time.monotonic() + 90
    cmd = [a.runner, "--image", short, "--serial-log", a.log, "--quiet", "--cpu", "qemu64",
           "--cmdline", "earlyprintk=serial", "--timeout", "100",
           "--", "-qmp", "unix:%s,server=on,wait=off" % sock]
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL)
    errors = []
    lines = []
    try:
        qmp = Qmp(sock, deadline)
        while time.monotonic() < deadline:
            lines = screen_text(qmp)
            if MESSAGE in lines:
                break
            time.sleep(0.5)
        else:
            errors.append("%r not on the screen" % MESSAGE)
        time.sleep(1)
    except (OSError, RuntimeError, ValueError) as e:
        errors.append("QMP: %s" % e)
    finally:
        proc.terminate()
        proc.wait(timeout=60)
    with open(a.log, "rb") as f:
        log = f.read()
    if log.strip():
        errors.append("the serial console got output: %r" % log[-200:])
    for e in errors:
        print("signature test: " + e)
    if errors:
        print("\n".join(l for l in lines if l))
        return 1
    print("signature test: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
