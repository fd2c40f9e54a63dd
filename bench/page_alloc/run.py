#!/usr/bin/env python3
"""Page-allocator figures side by side, from one run:

  the allocation loops in the test image, booted under QEMU with
  "ktest=bench.page_alloc" (TSC cycles; KVM or TCG as tools/qemu-run
  chooses, and labelled so: under TCG the figures are emulation speed);
  the same loops over the same allocator sources built for the host;
  the host kernel's mmap+munmap with MAP_POPULATE of 4 KiB and 2 MiB.

Nanoseconds are cycles over the host's TSC rate (which the guest's TSC
runs at under KVM, and which TCG's counter follows). Figures only; nothing
here passes or fails on speed.
"""
import argparse
import importlib.machinery
import importlib.util
import os
import re
import shutil
import subprocess
import sys
import tempfile

LINE = re.compile(r"pa_bench: (\S+) (\d+) (\d+)\s*$")


def figures(text):
    out = {}
    for line in text.splitlines():
        m = LINE.search(line)
        if m:
            out[m.group(1)] = (int(m.group(2)), int(m.group(3)))
    return out


def accel(qemu_run):
    loader = importlib.machinery.SourceFileLoader("qemu_run", qemu_run)
    spec = importlib.util.spec_from_loader("qemu_run", loader)
    mod = importlib.util.module_from_spec(spec)
    loader.exec_module(mod)
    return "kvm" if mod.kvm_usable() else "tcg"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--qemu-run", required=True)
    p.add_argument("--image", required=True)
    p.add_argument("--host", required=True)
    p.add_argument("--mem", default="1G")
    p.add_argument("--timeout", type=float, default=900)
    a = p.parse_args()

    host = subprocess.run([a.host], check=True, capture_output=True, text=True).stdout
    tsc = re.search(r"host_tsc_hz: (\d+)", host)
    hz = float(tsc.group(1)) if tsc else 0.0
    hostfig = figures(host)

    mode = accel(a.qemu_run)
    work = tempfile.mkdtemp(prefix="bench_page_alloc.")
    log = os.path.join(work, "console.log")
    cmd = [a.qemu_run, "--image", a.image, "--mem", a.mem, "--quiet", "--timeout", str(a.timeout),
           "--serial-log", log,
           "--cmdline", "earlyprintk=serial,ttyS0,115200 console=ttyS0 ktest=bench.page_alloc"]
    run = subprocess.run(cmd, capture_output=True, text=True, stdin=subprocess.DEVNULL)
    with open(log, "rb") as f:
        console = f.read().decode("utf-8", "replace")
    shutil.rmtree(work, ignore_errors=True)
    guest = figures(console)
    if not guest:
        print("bench/page_alloc: the test image printed no figures:\n" + console[-4000:]
              + run.stderr[-2000:], file=sys.stderr)

    def cell(fig, name):
        if name not in fig:
            return "%22s" % "-"
        ops, cyc = fig[name]
        per = cyc / ops
        ns = per / hz * 1e9 if hz else 0.0
        return "%10.0f cyc %8.1f ns" % (per, ns)

    print("Page allocator, per allocation+free (host TSC %.3f GHz)" % (hz / 1e9))
    print("%-16s %24s %24s" % ("", "Vorex (%s, -m %s)" % (mode.upper(), a.mem), "Vorex built on host"))
    for name in ("order0-single", "order0-batch64", "order9-single", "order9-batch64"):
        print("%-16s %24s %24s" % (name, cell(guest, name), cell(hostfig, name)))
    print("Host kernel, per mmap+munmap with MAP_POPULATE")
    for name, label in (("mmap-populate-4k", "4 KiB"), ("mmap-populate-2m", "2 MiB")):
        print("%-16s %24s" % (label, cell(hostfig, name)))
    if mode == "tcg":
        print("(TCG: the Vorex column is software emulation, not machine speed)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
