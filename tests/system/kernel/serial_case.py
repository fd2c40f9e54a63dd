#!/usr/bin/env python3
"""Boot the kernel with a command line and check what each serial port shows.

  serial_case.py --qemu-run tools/qemu-run --image build/bootimage
                 --cmdline "..." [--ttyS0 REGEX]... [--ttyS1 REGEX]...
                 [--not-ttyS0 REGEX]... [--pci-serial SLOT] [--timeout S]
                 [--mem SIZE]

Each --ttyS0/--ttyS1 pattern must match a line of that port's output, in the
given order. With --pci-serial the second port is a PCI serial card in
that slot of bus 0 (e.g. "05.0") instead of the second legacy UART; the
--ttyS1 patterns then apply to the card. The run ends as soon as every pattern has been seen (or at the
timeout); QEMU is stopped through qemu-run, which leaves nothing behind.
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time


def lines(path):
    try:
        with open(path, "rb") as f:
            data = f.read().decode("utf-8", "replace")
    except FileNotFoundError:
        return []
    return [l.rstrip("\r") for l in data.split("\n")]


def match_in_order(text_lines, patterns):
    """Index of the first pattern not found (in order), or None when all are."""
    i = 0
    for line in text_lines:
        if i < len(patterns) and re.search(patterns[i], line):
            i += 1
    return None if i == len(patterns) else i


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--qemu-run", required=True)
    p.add_argument("--image", required=True)
    p.add_argument("--cmdline", required=True)
    p.add_argument("--ttyS0", action="append", default=[])
    p.add_argument("--ttyS1", action="append", default=[])
    p.add_argument("--not-ttyS0", action="append", default=[])
    p.add_argument("--pci-serial")
    p.add_argument("--timeout", type=float, default=120)
    p.add_argument("--mem", help="guest RAM (qemu-run's default when not given)")
    a = p.parse_args()

    work = tempfile.mkdtemp(prefix="serial_case.")
    log0 = os.path.join(work, "ttyS0.log")
    log1 = os.path.join(work, "ttyS1.log")
    if a.pci_serial:
        second = ["-chardev", "file,id=pciser,path=" + log1,
                  "-device", "pci-serial,chardev=pciser,addr=" + a.pci_serial]
    else:
        second = ["-serial", "file:" + log1]
    cmd = [a.qemu_run, "--image", a.image, "--cmdline", a.cmdline,
           "--serial-log", log0, "--quiet", "--timeout", str(a.timeout + 30)]
    if a.mem:
        cmd += ["--mem", a.mem]
    cmd += ["--"] + second
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    deadline = time.monotonic() + a.timeout
    try:
        while time.monotonic() < deadline and proc.poll() is None:
            if (match_in_order(lines(log0), a.ttyS0) is None and
                    match_in_order(lines(log1), a.ttyS1) is None):
                break
            time.sleep(0.2)
    finally:
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
        try:
            _, err = proc.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            _, err = proc.communicate()

    out0, out1 = lines(log0), lines(log1)
    shutil.rmtree(work, ignore_errors=True)
    ok = True
    for name, out, pats in (("ttyS0", out0, a.ttyS0), ("ttyS1", out1, a.ttyS1)):
        missing = match_in_order(out, pats)
        if missing is not None:
            print("%s: no line matching %r (in order)" % (name, pats[missing]))
            ok = False
    for pat in a.not_ttyS0:
        hit = [l for l in out0 if re.search(pat, l)]
        if hit:
            print("ttyS0: unexpected line %r" % hit[0])
            ok = False
    if not ok:
        print("---- ttyS0 ----\n" + "\n".join(out0))
        print("---- ttyS1 ----\n" + "\n".join(out1))
        print("---- qemu-run ----\n" + err.decode("utf-8", "replace"))
    print("1 passed, 0 failed" if ok else "0 passed, 1 failed")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
