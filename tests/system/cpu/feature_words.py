#!/usr/bin/env python3
"""The capability words the kernel read from CPUID against the machine's own
feature words (QMP qom-get "feature-words" of the CPU):

  feature_words.py --qemu-run R --image I --workdir D --cpu MODEL [--cmdline WORDS]
                   [--differ LEAF.SUB:REG:MASK]...

The test image prints "cpuid word W leaf L.S REG V" for each CPUID-sourced
word. They must equal the machine's words, except for bits the kernel itself
decides: la57 (paging levels in use), the bits that mirror CR4 (OSXSAVE,
OSPKE), and the ones named with --differ (what "clearcpuid=" switched off),
which must differ exactly.
"""
import argparse
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "boot"))
from bootqmp import Qmp  # noqa: E402

WORD = re.compile(r"cpuid word (\d+) leaf 0x([0-9a-f]{8})\.(\d+) (E[A-D]X) 0x([0-9a-f]{8})")
# Bits the kernel decides or the CPU mirrors from CR4: (leaf, subleaf, reg) -> mask.
KERNEL_BITS = {
    (0x7, 0, "ECX"): (1 << 16) | (1 << 4),   # la57, OSPKE
    (0x1, 0, "ECX"): 1 << 27,                # OSXSAVE
}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--qemu-run", required=True)
    p.add_argument("--image", required=True)
    p.add_argument("--workdir", required=True)
    p.add_argument("--cpu", required=True)
    p.add_argument("--machine", default="q35")
    p.add_argument("--cmdline", default="")
    p.add_argument("--differ", action="append", default=[])
    a = p.parse_args()
    os.makedirs(a.workdir, exist_ok=True)
    sock = os.path.join(a.workdir, "qmp.sock")
    log = os.path.join(a.workdir, "console.log")
    for f in (sock, log):
        if os.path.exists(f):
            os.unlink(f)
    cmdline = "earlyprintk=serial,ttyS0,115200 console=ttyS0 ktest=cpu.feature_words " + a.cmdline
    deadline = time.monotonic() + 240
    proc = subprocess.Popen([a.qemu_run, "--image", a.image, "--serial-log", log, "--quiet",
                             "--cpu", a.cpu, "--cmdline", cmdline, "--timeout", "240",
                             "--", "-machine", a.machine, "-qmp", "unix:%s,server=on,wait=off" % sock],
                            stdin=subprocess.DEVNULL)
    words, qwords, errors = {}, {}, []
    text = ""
    try:
        # The words are the CPU model's: read them first, the guest may end
        # the run as soon as its cases are done.
        qmp = Qmp(sock, deadline)
        cpu = qmp.cmd("query-cpus-fast")[0]["qom-path"]
        for w in qmp.cmd("qom-get", path=cpu, property="feature-words"):
            key = (w["cpuid-input-eax"], w.get("cpuid-input-ecx", 0), w["cpuid-register"])
            qwords[key] = qwords.get(key, 0) | w["features"]
    except (OSError, RuntimeError, ValueError, KeyError, IndexError) as e:
        errors.append("QMP: %s" % e)
    try:
        while time.monotonic() < deadline:
            text = open(log, "rb").read().decode("utf-8", "replace") if os.path.exists(log) else ""
            if re.search(r"\d+ passed, \d+ failed", text) or proc.poll() is not None:
                break
            time.sleep(0.2)
        text = open(log, "rb").read().decode("utf-8", "replace") if os.path.exists(log) else ""
        for m in WORD.finditer(text):
            words[(int(m.group(2), 16), int(m.group(3)), m.group(4))] = int(m.group(5), 16)
    finally:
        proc.terminate()
        proc.wait(timeout=60)

    if not words:
        errors.append("no cpuid word lines on the console")
    differ = {}
    for d in a.differ:
        leaf, reg, mask = d.split(":")
        l, s = leaf.split(".")
        differ[(int(l, 0), int(s), reg)] = int(mask, 0)
    for key, val in sorted(words.items()):
        want = qwords.get(key, 0)
        ignore = KERNEL_BITS.get(key, 0)
        diff = (val ^ want) & ~ignore
        if diff != differ.get(key, 0):
            errors.append("leaf 0x%x.%d %s: kernel 0x%08x, machine 0x%08x (differ 0x%08x, expected 0x%08x)"
                          % (key[0], key[1], key[2], val, want, diff, differ.get(key, 0)))
    for e in errors:
        print("feature_words: " + e)
    print("feature_words: %s (%d words)" % ("failed" if errors else "passed", len(words)))
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
