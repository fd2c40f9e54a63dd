#!/usr/bin/env python3
"""The setup code's switch to protected mode, seen from code32_start.

  setup_pm_test.py --loader loader16.bin --image bootimage --workdir D

The loader16 boot sector hands over a realmode_swtch hook and points
code32_start at a stub that halts. Once the stub has run, the registers must
show the state the setup promises: the hook called first (instead of the
setup's own interrupt and NMI switch-off), code selector 0x10, data
selectors 0x18, task register 0x20, an empty LDT and IDT, the 5-entry GDT,
ESI pointing at boot_params, the stack pointer turned linear, and EBX, ECX,
EBP and EDI cleared.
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

from bootqmp import Qmp

SETUP_SEG = 0x1000


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--loader", required=True)
    p.add_argument("--image", required=True)
    p.add_argument("--workdir", required=True)
    a = p.parse_args()
    qemu = shutil.which("qemu-system-x86_64")
    if not qemu:
        print("setup pm test: no QEMU; skipped")
        return 77
    os.makedirs(a.workdir, exist_ok=True)
    sock = os.path.join(a.workdir, "qmp.sock")
    disk = os.path.join(a.workdir, "disk.img")
    log_path = os.path.join(a.workdir, "serial.log")
    if os.path.exists(sock):
        os.unlink(sock)
    loader = bytearray(open(a.loader, "rb").read())
    struct.pack_into("<H", loader, 12, 1)                  # pm_test
    open(disk, "wb").write(bytes(loader) + open(a.image, "rb").read()[:0x4000])

    log = open(log_path, "wb")
    proc = subprocess.Popen([qemu, "-display", "none", "-no-reboot", "-m", "128M", "-accel", "tcg",
                             "-cpu", "qemu64", "-drive", "format=raw,file=" + disk,
                             "-serial", "stdio", "-monitor", "none",
                             "-qmp", "unix:%s,server=on,wait=off" % sock],
                            stdin=subprocess.DEVNULL, stdout=log,
                            stderr=open(os.path.join(a.workdir, "qemu.err"), "wb"),
                            start_new_session=True)
    errors = []
    regs = ""
    hdr = b""
    deadline = time.monotonic() + 60
    try:
        qmp = Qmp(sock, deadline)
        while not open(log_path, "rb").read().endswith(b"P"):
            if time.monotonic() > deadline or proc.poll() is not None:
                errors.append("code32_start was never reached")
                break
            time.sleep(0.2)
        time.sleep(0.2)
        qmp.cmd("stop")
        regs = qmp.cmd("human-monitor-command", **{"command-line": "info registers"})
        esi = int(re.search(r"\bESI=([0-9a-f]+)", regs).group(1), 16)
        out = qmp.cmd("human-monitor-command", **{"command-line": "xp /4bx 0x%x" % (esi + 0x202)})
        hdr = bytes(int(x, 16) for x in out.split(":", 1)[1].split())
    except (OSError, RuntimeError, ValueError, AttributeError) as e:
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

    serial = open(log_path, "rb").read().decode("latin-1")
    if not errors:
        r = dict((k, int(v, 16)) for k, v in re.findall(r"\b(E[A-Z]{2}|[CDEFGS]S|TR|LDT)\s*=\s*([0-9a-f]+)", regs))
        gdt = re.search(r"\bGDT=\s*([0-9a-f]+) ([0-9a-f]+)", regs)
        idt = re.search(r"\bIDT=\s*([0-9a-f]+) ([0-9a-f]+)", regs)
        check = lambda cond, what: cond or errors.append(what)
        check(serial.endswith("RP"), "the hook did not run right before the switch: %r" % serial[-40:])
        check(r["CS"] == 0x10, "CS 0x%x" % r["CS"])
        check(all(r[s] == 0x18 for s in ("DS", "ES", "FS", "GS", "SS")), "data selectors")
        check(r["TR"] == 0x20 and r["LDT"] == 0, "TR 0x%x, LDT 0x%x" % (r["TR"], r["LDT"]))
        check(gdt and int(gdt.group(2), 16) == 0x27, "GDT limit")
        check(idt and int(idt.group(1), 16) == 0 and int(idt.group(2), 16) == 0, "IDT not empty")
        check(hdr == b"HdrS" and SETUP_SEG * 16 <= r["ESI"] < SETUP_SEG * 16 + 0x10000,
              "ESI 0x%x does not point at boot_params" % r["ESI"])
        check(SETUP_SEG * 16 < r["ESP"] <= SETUP_SEG * 16 + 0x10000, "ESP 0x%x not linear" % r["ESP"])
        check(all(r[x] == 0 for x in ("EBX", "ECX", "EBP", "EDI")), "EBX, ECX, EBP, EDI not cleared")
    for e in errors:
        print("setup pm test: " + e)
    if errors:
        print(regs)
        return 1
    print("setup pm test: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
