#!/usr/bin/env python3
"""Boot the test image with "ktest=bench.slab" and print kmalloc+kfree cycles
per operation for every size class, hot pairs and batches of 512, beside a
bare free list (the floor), and page-sized requests beside the page
allocator (TSC cycles; KVM or TCG as tools/qemu-run chooses)."""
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
    p.add_argument("--mem", default="1G")
    p.add_argument("--timeout", type=float, default=900)
    a = p.parse_args()

    console, err = boot_case(a.qemu_run, a.image, "bench.slab", a.mem, a.timeout)
    figs = {}
    for kind, what, ops, cyc in re.findall(r"slab_bench: (\w+) (\w+) (\d+) (\d+)", console):
        figs[(kind, what)] = int(cyc) / int(ops)
    if not figs or re.search(r"slab_bench: .*failed|no memory", console):
        print("bench/slab: the test image printed no (or failed) figures:\n" + console[-4000:] + err[-2000:],
              file=sys.stderr)
        return 1

    print("kmalloc+kfree, TSC cycles per operation (-m %s)" % a.mem)
    print("%-10s %12s %12s" % ("size", "hot pair", "batch 512"))
    print("%-10s %12.0f %12.0f" % ("free list", figs.get(("floor", "pair"), 0), figs.get(("floor", "batch"), 0)))
    sizes = sorted({int(w) for k, w in figs if k == "pair"})
    for s in sizes:
        print("%-10d %12.0f %12.0f" % (s, figs[("pair", str(s))], figs.get(("batch", str(s)), 0)))
    print()
    print("page-sized requests, TSC cycles per allocation+free")
    print("%-10s %12s %12s" % ("order", "kmalloc", "page alloc"))
    for o in sorted({int(w) for k, w in figs if k == "buddy"}):
        print("%-10d %12.0f %12.0f" % (o, figs.get(("kmalloc", str(o)), 0), figs[("buddy", str(o))]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
