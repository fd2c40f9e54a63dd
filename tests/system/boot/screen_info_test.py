#!/usr/bin/env python3
"""What the setup code leaves in boot_params after setting a video mode,
read from guest memory through QMP once the kernel has started: the screen
description and the memory sizes from the BIOS (the guest has 512 MiB).

  screen_info_test.py --runner R --image I --log L --workdir D --mode MODE

MODE 0x311 is 640x480 with 16 bits per pixel (5:6:5 colour fields); 0x301
is 640x480 with a palette, whose colour fields all take the DAC width;
0x0f07 is VGA text 80x60; 0xffff ("normal") is VGA text 80x25, recorded as
the mode actually set, 0x0f00.
"""
import argparse
import os
import struct
import subprocess
import sys
import time

from bootqmp import Qmp

BANNER = b"Kernel command line: "

# screen_info: offset, format, name
FIELDS = [(0x07, "B", "orig_video_cols"), (0x0e, "B", "orig_video_lines"), (0x0f, "B", "orig_video_isVGA"), (0x12, "H", "lfb_width"), (0x14, "H", "lfb_height"),
          (0x16, "H", "lfb_depth"), (0x18, "I", "lfb_base"), (0x1c, "I", "lfb_size"),
          (0x24, "H", "lfb_linelength"), (0x26, "8B", "colours"), (0x32, "H", "pages"),
          (0x34, "H", "vesa_attributes")]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--runner", required=True)
    p.add_argument("--image", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--workdir", required=True)
    p.add_argument("--mode", required=True)
    a = p.parse_args()
    os.makedirs(a.workdir, exist_ok=True)
    sock = os.path.join(a.workdir, "qmp.sock")
    dump = os.path.join(a.workdir, "low.bin")
    for f in (sock, dump, a.log):
        if os.path.exists(f):
            os.unlink(f)
    mode = int(a.mode, 0)
    deadline = time.monotonic() + 120
    proc = subprocess.Popen([a.runner, "--image", a.image, "--serial-log", a.log, "--quiet",
                             "--cpu", "qemu64", "--cmdline", "earlyprintk=serial vga=" + a.mode,
                             "--timeout", "120", "--", "-qmp", "unix:%s,server=on,wait=off" % sock],
                            stdin=subprocess.DEVNULL)
    errors = []
    try:
        qmp = Qmp(sock, deadline)
        while time.monotonic() < deadline and proc.poll() is None:
            if os.path.exists(a.log) and BANNER in open(a.log, "rb").read():
                break
            time.sleep(0.2)
        qmp.cmd("stop")
        # The setup segment of a -kernel boot and what follows it.
        qmp.cmd("pmemsave", val=0x10000, size=0x10000, filename=dump)
    except (OSError, RuntimeError, ValueError) as e:
        errors.append("QMP: %s" % e)
    finally:
        proc.terminate()
        proc.wait(timeout=60)
    if errors:
        print("screen_info test: " + errors[0])
        return 1

    mem = open(dump, "rb").read()
    # boot_params is the block whose copy of the header ("HdrS" at 0x202) is
    # not the setup header itself.
    spots = [i - 0x202 for i in range(len(mem)) if mem.startswith(b"HdrS", i) and i != 0x202]
    if not spots:
        print("screen_info test: boot_params not found in the setup segment")
        return 1
    bp = mem[spots[0]:spots[0] + 4096]
    si = {name: struct.unpack_from("<" + fmt, bp, off) for off, fmt, name in FIELDS}
    si = {k: v[0] if len(v) == 1 else v for k, v in si.items()}
    vid_mode = struct.unpack_from("<H", bp, 0x1fa)[0]

    check = lambda cond, what: cond or errors.append(what)
    e820_entries, alt_mem_k = bp[0x1e8], struct.unpack_from("<I", bp, 0x1e0)[0]
    ext_mem_k = struct.unpack_from("<H", bp, 0x02)[0]
    check(e820_entries > 0, "no E820 entries")
    # KiB above 1 MiB, less what the BIOS keeps at the top of memory.
    check(500 * 1024 < alt_mem_k <= 511 * 1024, "alt_mem_k %d" % alt_mem_k)
    check(ext_mem_k == 0xfc00, "ext_mem_k 0x%x" % ext_mem_k)
    if mode >> 8 == 0x0f or mode == 0xffff:
        lines = {0xffff: 25, 0x0f07: 60}[mode]
        check(vid_mode == (0x0f00 if mode == 0xffff else mode), "vid_mode 0x%x" % vid_mode)
        check((si["orig_video_cols"], si["orig_video_lines"]) == (80, lines),
              "text size %dx%d" % (si["orig_video_cols"], si["orig_video_lines"]))
        check(si["orig_video_isVGA"] == 1, "not marked as VGA")
        for e in errors:
            print("screen_info test: " + e)
        print("screen_info test: %s" % ("failed" if errors else "passed"))
        return 1 if errors else 0
    check(vid_mode == mode, "vid_mode 0x%x, not 0x%x" % (vid_mode, mode))
    check(si["orig_video_isVGA"] == 0x23, "not marked as a linear frame buffer")
    check((si["lfb_width"], si["lfb_height"]) == (640, 480), "resolution")
    check(si["lfb_base"] and si["lfb_base"] % 0x1000 == 0, "frame buffer base 0x%x" % si["lfb_base"])
    check(si["lfb_size"] >= 640 * 480 * 2 // 0x10000, "frame buffer size %d" % si["lfb_size"])
    check(si["vesa_attributes"] & 0x99 == 0x99, "mode attributes 0x%x" % si["vesa_attributes"])
    if mode == 0x311:
        check(si["lfb_depth"] == 16 and si["lfb_linelength"] == 1280, "depth and line length")
        check(si["colours"] == (5, 11, 6, 5, 5, 0, 0, 0), "colour fields %r" % (si["colours"],))
    else:
        check(si["lfb_depth"] == 8 and si["lfb_linelength"] == 640, "depth and line length")
        width = si["colours"][0]
        check(width in (6, 8) and si["colours"] == (width, 0) * 4,
              "palette colour fields %r" % (si["colours"],))
    for e in errors:
        print("screen_info test: " + e)
    if errors:
        print(si)
        return 1
    print("screen_info test: passed %r" % (si,))
    return 0


if __name__ == "__main__":
    sys.exit(main())
