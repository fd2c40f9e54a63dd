#!/usr/bin/env python3
"""Make a firmware-table fixture from a Vorex boot.

  dump_tables.py --qemu-run tools/qemu-run --image build/bootimage
                 --machine pc|q35 [--efi] --out FILE

Boots the image under QEMU with a QMP socket, waits for the kernel's command
line on the console, then reads guest memory with QMP "pmemsave": the BIOS
data area, the EBDA and the root pointer's paragraph (SeaBIOS), or the root
pointer found in RAM (OVMF), the RSDT and XSDT and every table they list.
The fixture is a sequence of chunks (see load_fixture in the tests):

  "VXFW0001" u32 count u32 0 u64 rsdp
  count x { u64 phys u32 len u32 0 bytes[len] padded to 8 }
"""
import argparse
import json
import os
import socket
import struct
import subprocess
import tempfile
import time


def qmp(sock_path):
    s = socket.socket(socket.AF_UNIX)
    for _ in range(100):
        try:
            s.connect(sock_path)
            break
        except OSError:
            time.sleep(0.1)
    f = s.makefile("rw")
    json.loads(f.readline())
    def cmd(name, **args):
        f.write(json.dumps({"execute": name, "arguments": args}) + "\n")
        f.flush()
        while True:
            r = json.loads(f.readline())
            if "return" in r or "error" in r:
                return r
    cmd("qmp_capabilities")
    return cmd


def checksum_ok(b):
    return sum(b) & 0xff == 0


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--qemu-run", required=True)
    p.add_argument("--image", required=True)
    p.add_argument("--machine", required=True)
    p.add_argument("--efi", action="store_true")
    p.add_argument("--out", required=True)
    a = p.parse_args()

    work = tempfile.mkdtemp(prefix="dump_tables.")
    sock = os.path.join(work, "qmp.sock")
    log = os.path.join(work, "serial.log")
    mem = "256M"
    cmd = [a.qemu_run, "--image", a.image, "--mem", mem, "--cmdline", "earlyprintk=serial,ttyS0,115200", "--serial-log", log, "--quiet",
           "--timeout", "300"]
    if a.efi:
        cmd.append("--efi")
    cmd += ["--", "-M", a.machine, "-qmp", "unix:%s,server=on,wait=off" % sock]
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 240
        while time.monotonic() < deadline:
            if os.path.exists(log) and b"Kernel command line" in open(log, "rb").read():
                break
            time.sleep(0.5)
        else:
            raise SystemExit("no boot")
        q = qmp(sock)

        def read(pa, n):
            path = os.path.join(work, "m.bin")
            r = q("pmemsave", val=pa, size=n, filename=path)
            if "error" in r:
                raise SystemExit(r)
            return open(path, "rb").read()

        chunks = []
        rsdp = None
        if not a.efi:
            bda = read(0x400, 0x100)
            chunks.append((0x400, bda))
            ebda = struct.unpack_from("<H", bda, 0x0e)[0] << 4
            if ebda:
                chunks.append((ebda, read(ebda, 1024)))
            fseg = read(0xe0000, 0x20000)
            for off in range(0, len(fseg), 16):
                if fseg[off:off + 8] == b"RSD PTR " and checksum_ok(fseg[off:off + 20]):
                    rsdp = 0xe0000 + off
                    break
        else:
            ram = read(0, 256 << 20)
            # The ACPI 2.0 root pointer (the one the EFI stub hands over).
            off = ram.find(b"RSD PTR ")
            while off >= 0:
                if (checksum_ok(ram[off:off + 20]) and ram[off + 15] >= 2
                        and checksum_ok(ram[off:off + 36])):
                    rsdp = off
                    break
                off = ram.find(b"RSD PTR ", off + 1)
        if rsdp is None:
            raise SystemExit("no root pointer")
        rp = read(rsdp, 36)
        chunks.append((rsdp, rp if rp[15] >= 2 else rp[:20]))
        rsdt = struct.unpack_from("<I", rp, 16)[0]
        xsdt = struct.unpack_from("<Q", rp, 24)[0] if rp[15] >= 2 else 0
        tables = set()
        for root, esz in ((rsdt, 4), (xsdt, 8)):
            if not root:
                continue
            n = struct.unpack_from("<I", read(root, 36), 4)[0]
            body = read(root, n)
            chunks.append((root, body))
            for i in range(36, n - esz + 1, esz):
                t = struct.unpack_from("<I" if esz == 4 else "<Q", body, i)[0]
                if t:
                    tables.add(t)
        for t in sorted(tables):
            n = struct.unpack_from("<I", read(t, 36), 4)[0]
            if n > 0x10000:  # the big AML tables are of no use here
                continue
            chunks.append((t, read(t, n)))
        out = bytearray(b"VXFW0001" + struct.pack("<IIQ", len(chunks), 0, rsdp))
        for pa, data in chunks:
            out += struct.pack("<QII", pa, len(data), 0) + data
            out += b"\0" * (-len(out) % 8)
        open(a.out, "wb").write(out)
        print("%s: %d chunks, rsdp %#x" % (a.out, len(chunks), rsdp))
    finally:
        proc.terminate()
        proc.wait()


if __name__ == "__main__":
    main()
