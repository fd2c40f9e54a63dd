#!/usr/bin/env python3
"""Boot the test image with the fatal case reports.die and check the oops
report, the panic that follows it, the restart that ends QEMU (-no-reboot),
and that addr2line resolves the report's addresses to source lines.

  die_case.py --qemu-run tools/qemu-run --image build/test/bootimage
              --vmvorex build/test/vmvorex [--timeout S]
"""
import argparse
import re
import subprocess
import sys
import tempfile
import os

TIME_PREFIX = re.compile(r"^\[\s*\d+\.\d+\] ")

# In order, each on a line of its own.
REPORT = [
    r"^Oops: test: 0000 \[#1\] SMP NOPTI$",
    r"^CPU: 0 UID: 0 PID: 0 Comm: swapper/0 Not tainted \S+ #1 NONE $",
    r"^RIP: 0010:0x[0-9a-f]{16}$",
    r"^Code: ([0-9a-f]{2} ){42}<[0-9a-f]{2}>( [0-9a-f]{2}){21}$",
    r"^RSP: 0018:[0-9a-f]{16} EFLAGS: [0-9a-f]{8}$",
    r"^RAX: [0-9a-f]{16} RBX: [0-9a-f]{16} RCX: [0-9a-f]{16}$",
    r"^CR2: [0-9a-f]{16} CR3: [0-9a-f]{16} CR4: [0-9a-f]{16}$",
    r"^Call Trace:$",
    r"^ <TASK>$",
    r"^ </TASK>$",
    r"^Modules linked in:$",
    r"^---\[ end trace 0000000000000000 \]---$",
    r"^Kernel panic - not syncing: Fatal exception$",
    r"^Kernel Offset: disabled$",
    r"^Rebooting in 1 seconds\.\.$",
]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--qemu-run", required=True)
    p.add_argument("--image", required=True)
    p.add_argument("--vmvorex", required=True)
    p.add_argument("--timeout", type=float, default=240)
    a = p.parse_args()

    with tempfile.TemporaryDirectory(prefix="die_case.") as work:
        log = os.path.join(work, "ttyS0.log")
        run = subprocess.run(
            [a.qemu_run, "--image", a.image, "--quiet", "--serial-log", log, "--timeout", str(a.timeout),
             "--cmdline", "earlyprintk=serial,ttyS0,115200 console=ttyS0 ktest=reports.die"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            timeout=a.timeout + 60)
        with open(log, "rb") as f:
            out = [TIME_PREFIX.sub("", l.rstrip("\r"), count=1)
                   for l in f.read().decode("utf-8", "replace").split("\n")]
    err = run.stderr.decode("utf-8", "replace")
    problems = []

    # The restart ends QEMU by itself (status 0), not the case runner's
    # debug exit and not the timeout.
    if run.returncode != 0 or "QEMU exited (status 0)" not in err:
        problems.append("QEMU did not end through the restart: " + err.strip().splitlines()[-1]
                        if err.strip() else "QEMU did not end through the restart")

    i = 0
    for line in out:
        if i < len(REPORT) and re.search(REPORT[i], line):
            i += 1
    if i < len(REPORT):
        problems.append("no line matching %r (in order)" % REPORT[i])
    for line in out:
        if re.match(r"^(ok |\d+ passed)", line):
            problems.append("the fatal case came back: %r" % line)

    # Addresses of the report: the RIP and the reliable trace entries.
    rip = [l.split(":", 2)[2] for l in out if l.startswith("RIP: ")][:1]
    trace, inside = [], False
    for l in out:
        if l == " <TASK>":
            inside = True
        elif l == " </TASK>":
            break
        elif inside and re.match(r"^ 0x[0-9a-f]+$", l):
            trace.append(l.strip())
    if not rip or not trace:
        problems.append("no RIP or no reliable trace entries")
    else:
        # Trace entries are return addresses: look up their call instruction.
        calls = ["0x%x" % (int(t, 16) - 1) for t in trace]
        res = subprocess.run(["addr2line", "-e", a.vmvorex] + rip + calls,
                             capture_output=True, text=True).stdout.split("\n")
        where = [r for r in res if r]
        if len(where) != 1 + len(trace):
            problems.append("addr2line gave %d lines for %d addresses" % (len(where), 1 + len(trace)))
        for addr, loc in zip(rip + trace, where):
            if not re.search(r"\.(cpp|h|S):\d+", loc):
                problems.append("%s does not resolve to a source line: %r" % (addr, loc))
        if where and "tests/kernel/reports/reports_cases.cpp" not in where[0]:
            problems.append("RIP is not in the case: %r" % where[0])
        if not any("tests/kernel/ktest.cpp" in w for w in where[1:]):
            problems.append("the trace does not pass the case runner: %r" % where[1:])
        if not any("init/main.cpp" in w for w in where[1:]):
            problems.append("the trace does not reach start_kernel: %r" % where[1:])

    for pr in problems:
        print(pr)
    if problems:
        print("---- ttyS0 ----\n" + "\n".join(out))
        print("---- qemu-run ----\n" + err)
    print("1 passed, 0 failed" if not problems else "0 passed, 1 failed")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
