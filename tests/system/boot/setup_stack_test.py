#!/usr/bin/env python3
"""The setup code's stack when a loader enters it with SS different from DS.

  setup_stack_test.py --loader loader16.bin --image bootimage --workdir D
                      [--heap-end N] [--old-cmdline OFFSET | --cmdline-ptr ADDRESS]

Boots a disk made of the loader16 boot sector and the image's setup under
BIOS. The loader asks for the video menu, so the setup waits at its prompt;
the test then samples the processor's registers through QMP. Samples taken
on the setup's own stack must show SS = DS = 0x1000 and a stack pointer just
below the expected stack end: the end of the setup image plus 0x400 without
a heap, heap_end_ptr plus 0x400 with one (0xfffc when that wraps 16 bits).
With --old-cmdline the loader hands over the command line through the old
protocol at that offset; the serial console it names must come up. With
--cmdline-ptr at or above 1 MiB the setup cannot read the line: it counts
"debug" as given and sets up no serial port, so its messages appear on the
screen only.
"""
import argparse
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import time

from bootqmp import Qmp, screen_text

SETUP_SEG = 0x1000
PRESS = "Press <ENTER> to see video modes available"
ANCIENT = "WARNING: Ancient bootloader, some functionality may be limited!"
DEBUG = "early console in setup code"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--loader", required=True)
    p.add_argument("--image", required=True)
    p.add_argument("--workdir", required=True)
    p.add_argument("--heap-end", type=lambda v: int(v, 0), default=0)
    p.add_argument("--old-cmdline", type=lambda v: int(v, 0), default=0)
    p.add_argument("--cmdline-ptr", type=lambda v: int(v, 0), default=0)
    a = p.parse_args()
    qemu = shutil.which("qemu-system-x86_64")
    if not qemu:
        print("setup stack test: no QEMU; skipped")
        return 77
    os.makedirs(a.workdir, exist_ok=True)
    sock = os.path.join(a.workdir, "qmp.sock")
    disk = os.path.join(a.workdir, "disk.img")
    log_path = os.path.join(a.workdir, "serial.log")
    if os.path.exists(sock):
        os.unlink(sock)

    img = open(a.image, "rb").read()
    loader = bytearray(open(a.loader, "rb").read())
    struct.pack_into("<HHI", loader, 4, a.heap_end, a.old_cmdline, a.cmdline_ptr)
    open(disk, "wb").write(bytes(loader) + img[:0x4000])
    # The image's own heap_end_ptr is the end of the setup image + 0x200.
    end = (a.heap_end or struct.unpack_from("<H", img, 0x224)[0] - 0x200) + 0x400
    end = (end if end <= 0xffff else 0) & 0xfffc or 0xfffc

    log = open(log_path, "wb")
    proc = subprocess.Popen([qemu, "-display", "none", "-no-reboot", "-m", "128M", "-accel", "tcg",
                             "-cpu", "qemu64", "-drive", "format=raw,file=" + disk,
                             "-serial", "stdio", "-monitor", "none",
                             "-qmp", "unix:%s,server=on,wait=off" % sock],
                            stdin=subprocess.DEVNULL, stdout=log,
                            stderr=open(os.path.join(a.workdir, "qemu.err"), "wb"),
                            start_new_session=True)
    errors = []
    samples = []
    shown = ""
    # Generous: a loaded machine under TCG can take long to reach the menu.
    deadline = time.monotonic() + 180
    try:
        qmp = Qmp(sock, deadline)

        def console():
            if a.cmdline_ptr:
                return "\n".join(screen_text(qmp))
            return open(log_path, "rb").read().decode("latin-1")

        while PRESS not in console():
            if time.monotonic() > deadline or proc.poll() is not None:
                errors.append("the setup never reached its video menu")
                break
            time.sleep(0.2)
        for _ in range(40):
            if errors:
                break
            qmp.cmd("stop")
            regs = qmp.cmd("human-monitor-command", **{"command-line": "info registers"})
            qmp.cmd("cont")
            r = dict((k, int(v, 16)) for k, v in re.findall(r"\b(CS|SS|DS|ESP)\s*=\s*([0-9a-f]+)", regs))
            if r.get("DS") == SETUP_SEG:
                samples.append(r)
            time.sleep(0.05)
        shown = console()
    except (OSError, RuntimeError, ValueError) as e:
        errors.append("QMP: %s" % e)
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGTERM)
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
        log.close()

    own = [s for s in samples if s.get("SS") == SETUP_SEG]
    if not errors and not own:
        errors.append("no sample on the setup's stack (SS = DS): %r" % samples[:5])
    for s in own:
        if not end - 0x300 < s["ESP"] <= end:
            errors.append("stack pointer 0x%x not just below the stack end 0x%x" % (s["ESP"], end))
            break
    serial = open(log_path, "rb").read().decode("latin-1")
    if (ANCIENT in shown) != (not a.heap_end):
        errors.append("the no-heap warning was %s" % ("missing" if not a.heap_end else "printed"))
    if a.cmdline_ptr and (DEBUG not in shown or serial.strip()):
        errors.append("an unreadable command line must count as \"debug\" and set up no serial port")
    for e in errors:
        print("setup stack test: " + e)
    if errors:
        print(shown[-1000:])
        return 1
    print("setup stack test: passed (stack end 0x%x, %d samples)" % (end, len(own)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
