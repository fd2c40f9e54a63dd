#!/usr/bin/env python3
"""Boot the boot image under OVMF and check what the EFI stub and the kernel
print on the serial console, and what the stub handed the kernel.

Modes:
  kernel  OVMF loads the image through QEMU's -kernel (command line as the
          image's load options, an -initrd through the firmware's LoadFile2
          RAM-disk device path);
  disk    a FAT disk whose \\EFI\\BOOT\\BOOTX64.EFI is the image, booted by the
          firmware's boot manager (no load options);
  shell   a FAT disk with the image as \\vorex.efi started from startup.nsh by
          the firmware's shell with the given command line (the shell passes
          the whole line, image path first, as load options).

--expect-line TEXT must appear as a whole console line (a kernel log line
after its time stamp), --expect REGEX
somewhere in a line; all must be seen, in the order given. --ramdisk FILE...
and --memory-cmdline TEXT then read guest memory (repeatedly, until the stub
has handed over) and check that the boot-parameter block the stub built names
a RAM disk of exactly those files' bytes, concatenated, and that command line.
QEMU always ends with this script; KVM is used when it runs the firmware,
otherwise the run is repeated under TCG.
"""
import argparse
import json
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

OVMF_CODE = "/usr/share/OVMF/OVMF_CODE.fd"
OVMF_VARS = "/usr/share/OVMF/OVMF_VARS.fd"
ANSI = re.compile(rb"\x1b\[[0-9;=?]*[A-Za-z]")
# The time stamp that starts every kernel log line.
KLOG_TIME = re.compile(r"^\[ *\d+\.\d{6}\] ")
MEM_MIB = 256


def kvm_usable():
    """Same choice as tools/qemu-run: VOREX_QEMU_ACCEL=kvm|tcg decides, else
    KVM backed by the processor's virtualization extensions."""
    forced = os.environ.get("VOREX_QEMU_ACCEL")
    if forced in ("kvm", "tcg"):
        return forced == "kvm"
    try:
        fd = os.open("/dev/kvm", os.O_RDWR | os.O_CLOEXEC)
    except OSError:
        return False
    os.close(fd)
    return any(os.path.isdir("/sys/module/" + m) for m in ("kvm_intel", "kvm_amd"))


def fat_disk(workdir, files):
    disk = os.path.join(workdir, "efi.img")
    size = sum(os.path.getsize(src) for src, _ in files) * 2 + 8 * 1024 * 1024
    with open(disk, "wb") as f:
        f.truncate(max(size, 32 * 1024 * 1024))
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    subprocess.run(["mkfs.vfat", "-n", "VOREXEFI", disk], check=True, stdout=subprocess.DEVNULL)
    made = set()
    for src, dest in files:
        parts = dest.strip("/").split("/")
        for i in range(1, len(parts)):
            d = "::/" + "/".join(parts[:i])
            if d not in made:
                subprocess.run(["mmd", "-i", disk, d], check=True, env=env)
                made.add(d)
        subprocess.run(["mcopy", "-i", disk, src, "::/" + "/".join(parts)], check=True, env=env)
    return disk


def corrupted_copy(image, workdir):
    """A copy of the image whose compressed payload lost its XZ magic."""
    data = bytearray(open(image, "rb").read())
    setup_size = (data[0x1f1] + 1) * 512
    payload = setup_size + int.from_bytes(data[0x248:0x24c], "little")
    assert data[payload:payload + 6] == b"\xfd7zXZ\x00", "payload not found"
    data[payload] ^= 0xff
    path = os.path.join(workdir, "bootimage-bad")
    open(path, "wb").write(data)
    return path


def without_pe_signature(image, workdir):
    """A copy the firmware cannot load as a PE image: it falls back to the
    boot-protocol loader, which enters through the EFI hand-over entry."""
    data = bytearray(open(image, "rb").read())
    pe = int.from_bytes(data[0x3c:0x40], "little")
    assert data[pe:pe + 4] == b"PE\0\0", "PE header not found"
    data[pe:pe + 2] = b"XX"
    path = os.path.join(workdir, "bootimage-nope")
    open(path, "wb").write(data)
    return path


def qemu_command(args, workdir, accel):
    if args.corrupt_payload or args.handover:
        args = argparse.Namespace(**vars(args))
        if args.corrupt_payload:
            args.image = corrupted_copy(args.image, workdir)
        if args.handover:
            args.image = without_pe_signature(args.image, workdir)
    vars_copy = os.path.join(workdir, "OVMF_VARS.fd")
    shutil.copyfile(OVMF_VARS, vars_copy)
    cmd = ["qemu-system-x86_64", "-display", "none", "-no-reboot", "-m", "%dM" % MEM_MIB,
           "-accel", accel, "-net", "none", "-serial", "stdio", "-monitor", "none",
           "-qmp", "unix:%s,server=on,wait=off" % os.path.join(workdir, "qmp"),
           "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + OVMF_CODE,
           "-drive", "if=pflash,format=raw,unit=1,file=" + vars_copy]
    if args.mode == "kernel":
        cmd += ["-kernel", args.image, "-append", args.cmdline]
        if args.initrd:
            cmd += ["-initrd", args.initrd]
    elif args.mode == "disk":
        cmd += ["-drive", "format=raw,file=" + fat_disk(workdir, [(args.image, "EFI/BOOT/BOOTX64.EFI")])]
    else:
        script = os.path.join(workdir, "startup.nsh")
        with open(script, "w", newline="") as f:
            f.write("fs0:\r\n\\vorex.efi %s\r\n" % args.cmdline)
        files = [(args.image, "vorex.efi"), (script, "startup.nsh")]
        files += [tuple(spec.split("=", 1)) for spec in args.file]
        cmd += ["-drive", "format=raw,file=" + fat_disk(workdir, files)]
    return cmd


def stop(proc):
    if proc.poll() is None:
        try:
            os.killpg(proc.pid, signal.SIGTERM)
            proc.wait(timeout=5)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            proc.wait()


def qmp_pmemsave(path, out):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(path)
    f = s.makefile("rw")
    json.loads(f.readline())  # greeting
    for cmd in ({"execute": "qmp_capabilities"},
                {"execute": "pmemsave", "arguments": {"val": 0, "size": MEM_MIB << 20, "filename": out}}):
        f.write(json.dumps(cmd) + "\n")
        f.flush()
        while True:
            reply = json.loads(f.readline())
            if "return" in reply:
                break
            if "error" in reply:
                raise RuntimeError("QMP: %s" % reply["error"])
    s.close()


def stub_boot_params(mem):
    """Pages holding a boot_params block the stub handed over: the "EL64"
    loader signature, a system table, memory-map descriptors of version 1
    and an E820 table already built. (Code that compares with "EL64" can
    put the signature at the same page offset.)"""
    pos = mem.find(b"EL64")
    while pos >= 0:
        page = pos - 0x1c0
        if page >= 0 and page % 4096 == 0 and 0 < mem[page + 0x1e8] <= 128 and \
                mem[page + 0x1c4:page + 0x1c8] != b"\0\0\0\0" and \
                int.from_bytes(mem[page + 0x1cc:page + 0x1d0], "little") == 1:
            yield page
        pos = mem.find(b"EL64", pos + 1)


def check_memory(dump_path, ramdisk, cmdline):
    """None while the stub has not handed over yet, else an error text or ""."""
    mem = open(dump_path, "rb").read()
    le = lambda o: int.from_bytes(mem[o:o + 4], "little")
    pages = list(stub_boot_params(mem))
    if not pages:
        return None
    for page in pages:
        if ramdisk is not None:
            addr = le(page + 0x218) | le(page + 0x0c0) << 32
            size = le(page + 0x21c) | le(page + 0x0c4) << 32
            if size != len(ramdisk):
                return "boot_params at %#x: ramdisk size %d, expected %d" % (page, size, len(ramdisk))
            if mem[addr:addr + size] != ramdisk:
                return "boot_params at %#x: ramdisk at %#x does not hold the given bytes" % (page, addr)
            print("efi_boot: boot_params at %#x: ramdisk %#x+%d matches" % (page, addr, size))
        if cmdline is not None:
            addr = le(page + 0x228) | le(page + 0x0c8) << 32
            end = mem.find(b"\0", addr)
            got = mem[addr:end].decode("utf-8", "replace")
            if got != cmdline:
                return "boot_params at %#x: command line %r, expected %r" % (page, got, cmdline)
            print("efi_boot: boot_params at %#x: command line %r" % (page, got))
    return ""


def run(args, accel):
    workdir = tempfile.mkdtemp(prefix="efi_boot.")
    proc = None
    log = open(args.log, "ab") if args.log else None
    try:
        cmd = qemu_command(args, workdir, accel)
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, start_new_session=True)
        wants = list(args.checks)
        memory = args.ramdisk is not None or args.memory_cmdline is not None
        ramdisk = b"".join(open(p, "rb").read() for p in args.ramdisk) if args.ramdisk is not None else None
        qmp = os.path.join(workdir, "qmp")
        dump = os.path.join(workdir, "mem.dump")
        buf = b""
        deadline = time.monotonic() + args.timeout
        next_dump = 0
        fd = proc.stdout.fileno()
        while True:
            if not wants and memory and time.monotonic() >= next_dump and os.path.exists(qmp):
                # Until the stub has handed over, its block is not complete yet.
                qmp_pmemsave(qmp, dump)
                err = check_memory(dump, ramdisk, args.memory_cmdline)
                if err:
                    return 1, err
                if err == "":
                    memory = False
                next_dump = time.monotonic() + 1
            if not wants and not memory:
                return 0, "all expected output and memory contents seen"
            left = deadline - time.monotonic()
            if left <= 0:
                what = repr(wants[0][1]) if wants else "the EFI stub's boot_params in memory"
                return 1, "timeout after %ss waiting for %s" % (args.timeout, what)
            ready, _, _ = select.select([fd], [], [], min(left, 0.5))
            if not ready:
                continue
            data = os.read(fd, 65536)
            if not data:
                return 1, "QEMU exited first"
            if log:
                log.write(data)
                log.flush()
            buf += data
            if b"KVM internal error" in buf:
                return None, "KVM cannot run the firmware"
            while b"\n" in buf:
                line, buf = buf.split(b"\n", 1)
                text = ANSI.sub(b"", line).decode("utf-8", "replace").rstrip("\r")
                if wants:
                    kind, want = wants[0]
                    if (kind == "line" and want in (text, KLOG_TIME.sub("", text, 1))) or (kind == "regex" and re.search(want, text)):
                        wants.pop(0)
    finally:
        if proc:
            stop(proc)
        if log:
            log.close()
        shutil.rmtree(workdir, ignore_errors=True)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--image", required=True)
    p.add_argument("--mode", choices=("kernel", "disk", "shell"), default="kernel")
    p.add_argument("--cmdline", default="")
    p.add_argument("--initrd")
    p.add_argument("--file", action="append", default=[], help="SRC=DEST onto the FAT disk (shell mode)")
    p.add_argument("--random-file", action="append", default=[],
                   help="PATH=BYTES: create PATH with that many random bytes first")
    p.add_argument("--expect-line", dest="checks", action="append", type=lambda t: ("line", t), default=[])
    p.add_argument("--expect", dest="checks", action="append", type=lambda t: ("regex", t))
    p.add_argument("--ramdisk", nargs="*", help="files whose concatenation the RAM disk must be")
    p.add_argument("--memory-cmdline", help="command line boot_params must point to")
    p.add_argument("--corrupt-payload", action="store_true", help="boot a copy with a damaged payload")
    p.add_argument("--handover", action="store_true",
                   help="boot a copy without PE signature, through the firmware's hand-over path")
    p.add_argument("--timeout", type=float, default=180)
    p.add_argument("--log")
    args = p.parse_args()

    if not os.path.isfile(args.image):
        raise SystemExit("efi_boot: no image at %s" % args.image)
    for spec in args.random_file:
        path, size = spec.rsplit("=", 1)
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        with open(path, "wb") as f:
            f.write(os.urandom(int(size)))
    if args.log:
        open(args.log, "wb").close()

    result, reason = None, ""
    if kvm_usable():
        result, reason = run(args, "kvm")
        if result is None:
            print("efi_boot: %s; running under TCG" % reason, file=sys.stderr)
    if result is None:
        result, reason = run(args, "tcg")
    print("efi_boot: %s" % reason, file=sys.stderr)
    return result


if __name__ == "__main__":
    sys.exit(main())
