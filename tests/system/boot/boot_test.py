#!/usr/bin/env python3
"""One boot test: run tools/qemu-run on an image, then check the console log.

  boot_test.py --runner R --image I --log L [--require TEXT]... -- <qemu-run options>

--require texts must appear in the log in the given order ("\\n" in a text
matches a line end, carriage returns are ignored). The exit status is
qemu-run's (77 = skipped) unless a required text is missing.
"""
import argparse
import subprocess
import sys


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--runner", required=True)
    p.add_argument("--image", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--require", action="append", default=[])
    p.add_argument("rest", nargs=argparse.REMAINDER)
    a = p.parse_args()
    rest = a.rest[1:] if a.rest[:1] == ["--"] else a.rest

    cmd = [a.runner, "--image", a.image, "--serial-log", a.log, "--quiet"] + rest
    rc = subprocess.call(cmd, stdin=subprocess.DEVNULL)
    if rc != 0:
        print("boot test: qemu-run exited with %d" % rc)
        return rc
    with open(a.log, "rb") as f:
        log = f.read().decode("utf-8", "replace").replace("\r", "")
    pos = 0
    for text in a.require:
        text = text.replace("\\n", "\n")
        at = log.find(text, pos)
        if at < 0:
            print("boot test: %r not found in the console log (after offset %d)" % (text, pos))
            print(log[-2000:])
            return 1
        pos = at + len(text)
    print("boot test: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
