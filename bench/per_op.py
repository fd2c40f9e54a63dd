#!/usr/bin/env python3
"""Boot the test image with one on-request case ("ktest=bench.NAME") and print
the TSC cycles per operation of each "TAG: name ops cycles" line it prints
(KVM or TCG as tools/qemu-run chooses)."""
import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ktest_boot import boot_case  # noqa: E402


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--qemu-run", required=True)
    p.add_argument("--image", required=True)
    p.add_argument("--case", required=True, help='the case to run, e.g. "bench.vmalloc"')
    p.add_argument("--tag", required=True, help='the figure lines\' prefix, e.g. "vmalloc_bench"')
    p.add_argument("--title", required=True)
    p.add_argument("--mem", default="1G")
    p.add_argument("--timeout", type=float, default=900)
    a = p.parse_args()

    console, err = boot_case(a.qemu_run, a.image, a.case, a.mem, a.timeout)
    figs = re.findall(re.escape(a.tag) + r": (\S+) (\d+) (\d+)", console)
    if not figs:
        print("%s: the test image printed no figures:\n" % a.case + console[-4000:] + err[-2000:],
              file=sys.stderr)
        return 1
    print("%s, TSC cycles per operation (-m %s)" % (a.title, a.mem))
    for name, ops, cyc in figs:
        print("%-10s %12.0f" % (name, int(cyc) / int(ops)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
