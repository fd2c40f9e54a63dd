#!/usr/bin/env python3
"""Boot the test image with "ktest=bench.traps" and print TSC cycles per
fixed-up kernel page fault and per claimed int3 (KVM or TCG as
tools/qemu-run chooses), beside the host's SIGSEGV handler round trip."""
import argparse
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from ktest_boot import boot_case  # noqa: E402


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--qemu-run", required=True)
    p.add_argument("--image", required=True)
    p.add_argument("--host", required=True)
    p.add_argument("--mem", default="512M")
    p.add_argument("--timeout", type=float, default=900)
    a = p.parse_args()

    console, err = boot_case(a.qemu_run, a.image, "bench.traps", a.mem, a.timeout)
    figs = re.findall(r"traps_bench: (\S+) (\d+) (\d+)", console)
    if not figs:
        print("bench/traps: the test image printed no figures:\n" + console[-4000:] + err[-2000:],
              file=sys.stderr)
        return 1
    host = subprocess.run([a.host], capture_output=True, text=True).stdout
    figs += re.findall(r"(host_sigsegv) (\d+) (\d+)", host)
    print("trap round trips, TSC cycles each (guest under QEMU; host natively)")
    for name, ops, cyc in figs:
        print("%-14s %12.0f" % (name, int(cyc) / int(ops)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
