#!/usr/bin/env python3
"""Boot the test image with the case traps.wait_nmi, inject an NMI through
QMP once the case waits for one, then press a key (which ends the wait),
and check the console: the given lines in order, none of the forbidden
ones.

  nmi_inject.py --qemu-run tools/qemu-run --image build/test/bootimage
                [--cmdline WORDS] --expect REGEX... [--forbid REGEX...] [--timeout S]
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "boot"))
from bootqmp import Qmp  # noqa: E402

TIME_PREFIX = re.compile(r"^\[\s*\d+\.\d+\] ")
WAITING = "traps: waiting for NMI"


def lines(path):
    try:
        with open(path, "rb") as f:
            text = f.read().decode("utf-8", "replace")
    except OSError:
        return []
    return [TIME_PREFIX.sub("", l.rstrip("\r"), count=1) for l in text.split("\n")]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--qemu-run", required=True)
    p.add_argument("--image", required=True)
    p.add_argument("--cmdline", default="")
    p.add_argument("--expect", action="append", default=[])
    p.add_argument("--forbid", action="append", default=[])
    p.add_argument("--timeout", type=float, default=240)
    a = p.parse_args()

    problems = []
    with tempfile.TemporaryDirectory(prefix="nmi_inject.") as work:
        log = os.path.join(work, "ttyS0.log")
        sock = os.path.join(work, "qmp.sock")
        deadline = time.monotonic() + a.timeout
        cmd = [a.qemu_run, "--image", a.image, "--quiet", "--serial-log", log, "--timeout", str(a.timeout),
               "--cmdline", ("earlyprintk=serial,ttyS0,115200 console=ttyS0 ktest=traps.wait_nmi " +
                             a.cmdline).strip(),
               "--", "-qmp", "unix:%s,server=on,wait=off" % sock]
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        try:
            qmp = Qmp(sock, deadline)
            while WAITING not in lines(log):
                if proc.poll() is not None or time.monotonic() > deadline:
                    problems.append("the case never waited for an NMI")
                    break
                time.sleep(0.2)
            else:
                qmp.cmd("inject-nmi")
                try:
                    qmp.cmd("send-key", keys=[{"type": "qcode", "data": "a"}])
                except (OSError, RuntimeError, ValueError):
                    pass  # the NMI may have ended the run already (a panic)
            # The run ends by itself: the case runner's exit or the panic's restart.
            proc.wait(timeout=max(1, deadline - time.monotonic()) + 30)
        except (OSError, RuntimeError, ValueError, subprocess.TimeoutExpired) as e:
            problems.append("run: %s" % e)
        finally:
            if proc.poll() is None:
                proc.terminate()
                proc.wait(timeout=60)
        err = proc.stderr.read().decode("utf-8", "replace")
        out = lines(log)

    i = 0
    for line in out:
        if i < len(a.expect) and re.search(a.expect[i], line):
            i += 1
    if i < len(a.expect):
        problems.append("no line matching %r (in order)" % a.expect[i])
    for f in a.forbid:
        for line in out:
            if re.search(f, line):
                problems.append("forbidden line: %r" % line)

    for pr in problems:
        print(pr)
    if problems:
        print("---- ttyS0 ----\n" + "\n".join(out[-80:]))
        print("---- qemu-run ----\n" + err[-2000:])
    print("1 passed, 0 failed" if not problems else "0 passed, 1 failed")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
