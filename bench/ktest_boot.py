"""Boot the test image with one on-request case ("ktest=bench.NAME") and
return its console text (KVM or TCG as tools/qemu-run chooses)."""
import os
import shutil
import subprocess
import tempfile


def boot_case(qemu_run, image, case, mem, timeout):
    # The console goes to a log: --quiet keeps it off standard output.
    work = tempfile.mkdtemp(prefix="bench_%s." % case.replace(".", "_"))
    log = os.path.join(work, "console.log")
    cmd = [qemu_run, "--image", image, "--mem", mem, "--quiet", "--timeout", str(timeout),
           "--serial-log", log,
           "--cmdline", "earlyprintk=serial,ttyS0,115200 console=ttyS0 ktest=" + case]
    out = subprocess.run(cmd, capture_output=True, text=True, stdin=subprocess.DEVNULL)
    console = ""
    if os.path.exists(log):
        with open(log, "rb") as f:
            console = f.read().decode("utf-8", "replace")
    shutil.rmtree(work, ignore_errors=True)
    return console, out.stderr
