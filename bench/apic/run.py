#!/usr/bin/env python3
"""Boot the test image with "ktest=bench.apic" and print TSC cycles per
self-IPI round trip (send to self, handler counted; KVM or TCG as
tools/qemu-run chooses)."""
import argparse
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from ktest_boot import boot_case  # noqa: E402


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--qemu-run", required=True)
    p.add_argument("--image", required=True)
    p.add_argument("--mem", default="512M")
    p.add_argument("--timeout", type=float, default=600)
    a = p.parse_args()

    console, err = boot_case(a.qemu_run, a.image, "bench.apic", a.mem, a.timeout)
    figs = re.findall(r"apic_bench: (\S+) (\d+) (\d+)", console)
    if not figs:
        print("bench/apic: the test image printed no figures:\n" + console[-4000:] + err[-2000:],
              file=sys.stderr)
        return 1
    print("local APIC, TSC cycles per operation")
    for name, ops, cyc in figs:
        print("%-10s %12.0f" % (name, int(cyc) / int(ops)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
