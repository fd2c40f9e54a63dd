#!/usr/bin/env python3
"""tools/ktest-run's verdict on console logs: each row is a log, the runner
options and whether the run passes."""
import os
import subprocess
import sys
import tempfile

RUN = sys.argv[1]
T = "[    0.123456] "

ROWS = [
    # (what, log lines, options, passes)
    ("clean run", ["ok a.x", "ok a.y", "2 passed, 0 failed"], [], True),
    ("time prefixes", [T + "ok a.x", T + "1 passed, 0 failed"], [], True),
    ("a FAIL line", ["ok a.x", "FAIL a.y: f.cpp:3 x", "1 passed, 1 failed"], [], False),
    ("no summary", ["ok a.x"], [], False),
    ("summary counts more than ran", ["ok a.x", "2 passed, 0 failed"], [], False),
    ("summary hides a failure", ["FAIL a.y: f.cpp:3 x", "ok a.x", "1 passed, 0 failed"], [], False),
    ("nothing selected", ["0 passed, 0 failed"], [], False),
    ("case after the summary", ["ok a.x", "1 passed, 0 failed", "ok a.y"], [], False),
    ("two summaries", ["ok a.x", "1 passed, 0 failed", "1 passed, 0 failed"], [], False),
    ("warning", ["WARNING: CPU: 0 PID: 0 at f.cpp:1 g+0x1/0x2", "ok a.x", "1 passed, 0 failed"], [], False),
    ("warning allowed", ["WARNING: CPU: 0 PID: 0 at f.cpp:1 g+0x1/0x2", "ok a.x", "1 passed, 0 failed"],
     ["--allow-warning"], True),
    ("oops", ["Oops: test: 0000 [#1] SMP NOPTI", "ok a.x", "1 passed, 0 failed"], [], False),
    ("panic", [T + "Kernel panic - not syncing: x"], ["--no-summary"], False),
    ("expected in order", ["Kernel panic - not syncing: Fatal exception", "Rebooting in 1 seconds.."],
     ["--no-summary", "--expect", "^Kernel panic - not syncing: Fatal exception$",
      "--expect", "^Rebooting in 1 seconds"], True),
    ("expected out of order", ["Rebooting in 1 seconds..", "Kernel panic - not syncing: Fatal exception"],
     ["--no-summary", "--expect", "^Kernel panic - not syncing", "--expect", "^Rebooting"], False),
    ("fatal case came back", ["Kernel BUG at f.cpp:3", "ok a.bug", "1 passed, 0 failed"],
     ["--no-summary", "--expect", "^Kernel BUG at"], False),
    ("expected FAIL line", ["FAIL a.y: f.cpp:3 x", "0 passed, 1 failed"],
     ["--expect", "^FAIL a\\.y: f\\.cpp:3 x$"], True),
]


def main():
    bad = 0
    with tempfile.TemporaryDirectory() as d:
        log = os.path.join(d, "console.log")
        for what, lines, opts, passes in ROWS:
            with open(log, "w") as f:
                f.write("\r\n".join(lines) + "\r\n")
            r = subprocess.run([RUN, "--prefix", "a.", "--log", log] + opts,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            if (r.returncode == 0) != passes:
                bad += 1
                print("%s: runner %s, should %s\n%s" % (what, "passed" if r.returncode == 0 else "failed",
                                                       "pass" if passes else "fail", r.stdout))
    print("%d passed, %d failed" % (len(ROWS) - bad, bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
