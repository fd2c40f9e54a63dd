#!/usr/bin/env python3
"""Boot the test image with "ktest=bench.vmalloc" and print vmalloc+vfree
cycles per operation (TSC cycles; KVM or TCG as tools/qemu-run chooses)."""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--qemu-run", required=True)
    p.add_argument("--image", required=True)
    p.add_argument("--mem", default="1G")
    p.add_argument("--timeout", type=float, default=900)
    a = p.parse_args()

    # The console goes to a log: --quiet keeps it off standard output.
    work = tempfile.mkdtemp(prefix="bench_vmalloc.")
    log = os.path.join(work, "console.log")
    cmd = [a.qemu_run, "--image", a.image, "--mem", a.mem, "--quiet", "--timeout", str(a.timeout),
           "--serial-log", log,
           "--cmdline", "earlyprintk=serial,ttyS0,115200 console=ttyS0 ktest=bench.vmalloc"]
    out = subprocess.run(cmd, capture_output=True, text=True, stdin=subprocess.DEVNULL)
    console = ""
    if os.path.exists(log):
        with open(log, "rb") as f:
            console = f.read().decode("utf-8", "replace")
    shutil.rmtree(work, ignore_errors=True)
    figs = re.findall(r"vmalloc_bench: (\S+) (\d+) (\d+)", console)
    if not figs:
        print("bench/vmalloc: the test image printed no figures:\n" + console[-4000:] + out.stderr[-2000:],
              file=sys.stderr)
        return 1
    print("vmalloc+vfree, TSC cycles per operation (-m %s)" % a.mem)
    for name, ops, cyc in figs:
        print("%-10s %12.0f" % (name, int(cyc) / int(ops)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
