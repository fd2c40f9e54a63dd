#!/usr/bin/env python3
"""Builds a boot image that enters the decompressor through its 64-bit entry:
setup (0x4000 bytes), then the test loader (loader64.S, 64 KiB) at
code32_start, then the protected-mode image.

  make_loader64_image.py <bootimage> <loader.bin> <out> [la57] [at=ADDRESS]

With "la57" the loader enters with 5-level paging when the processor has it;
at=ADDRESS loads the image there instead of at 16 MiB; "stale" leaves a
non-zero sentinel and stale fields in boot_params; "poison" fills the
64 KiB after the copied image with 0xff; map=NAME replaces the firmware
memory map with one of the crafted maps below.
"""
import struct
import sys


LOADER_BASE = 0x100000
MAP_BLOB = 0x8000
RAM, RESERVED, ACPI = 1, 2, 3


def put_map(loader, entries, count, ext):
    """The blob loader64 copies into boot_params: flag, count, record
    address, pad, 128 table entries, then a setup_data record of type 1
    holding the extension entries."""
    table = entries[:128]
    struct.pack_into("<IIII", loader, MAP_BLOB, 1, count, 0, 0)
    for i, (addr, size, typ) in enumerate(table):
        struct.pack_into("<QQI", loader, MAP_BLOB + 16 + 20 * i, addr, size, typ)
    if ext:
        rec = MAP_BLOB + 16 + 20 * 128
        rec = (rec + 7) & ~7
        struct.pack_into("<I", loader, MAP_BLOB + 8, LOADER_BASE + rec)
        struct.pack_into("<QII", loader, rec, 0, 1, 20 * len(ext))
        for i, (addr, size, typ) in enumerate(ext):
            struct.pack_into("<QQI", loader, rec + 16 + 20 * i, addr, size, typ)
        if rec + 16 + 20 * len(ext) > len(loader):
            sys.exit("crafted map too large")


# Maps for a 512 MiB machine: RAM only where the machine has it.
def map_unsorted():
    return ([(0x100000, 0x1fee0000, RAM), (0xfffc0000, 0x40000, RESERVED),
             (0x8000000, 0x100000, RESERVED),        # a hole inside RAM
             (0x9fc00, 0x400, RESERVED), (0, 0x9fc00, RAM), (0, 0x9fc00, RAM),
             (0x1ff00000, 0x200000, ACPI),           # overlaps the end of RAM
             (0x5000, 0, RAM)], 8, [])


def map_count200():
    # 128 entries: low RAM, then 1 MiB pieces of RAM with reserved gaps,
    # except where the kernel image lies (16 to 21 MiB), which stays RAM
    # (no whole free 2 MiB block appears there).
    entries = [(0, 0x9fc00, RAM)]
    addr = 0x100000
    while len(entries) < 128:
        if 0x1000000 <= addr < 0x1500000:
            entries.append((addr, 0x100000, RAM))
        else:
            entries.append((addr, 0xf0000, RAM))
            entries.append((addr + 0xf0000, 0x10000, RESERVED))
        addr += 0x100000
    return (entries[:128], 200, [])


def map_extended():
    # 128 entries in the block, the rest of RAM in 200 more in the extension.
    entries = [(0, 0x9fc00, RAM)]
    addr = 0x100000
    while len(entries) < 128:
        entries.append((addr, 0x80000, RAM))
        addr += 0x80000
    ext = []
    while len(ext) < 199:
        ext.append((addr, 0x80000, RAM if len(ext) % 2 == 0 else RESERVED))
        addr += 0x80000
    ext.append((addr, 0x1ffe0000 - addr, RAM))
    return (entries, 128, ext)


def map_empty():
    return ([], 0, [])


# For a q35 machine with 6 GiB (RAM below 2 GiB and from 4 GiB to 8 GiB):
# a hole inside DMA32 and one inside Normal that leaves a 128 MiB section
# without memory and cuts the next one short.
def map_holes():
    G, M = 1 << 30, 1 << 20
    return ([(0, 0x9fc00, RAM), (0x9fc00, 0x400, RESERVED), (0xf0000, 0x10000, RESERVED),
             (M, G - M, RAM), (G, 64 * M, RESERVED), (G + 64 * M, G - 64 * M - 0x21000, RAM),
             (2 * G - 0x21000, 0x21000, RESERVED), (0xfffc0000, 0x40000, RESERVED),
             (4 * G, G, RAM), (5 * G + 130 * M, 3 * G - 130 * M, RAM)], 10, [])


CRAFTED_MAPS = {"unsorted": map_unsorted, "count200": map_count200,
                "extended": map_extended, "empty": map_empty,
                "holes": map_holes}


def main():
    img = open(sys.argv[1], "rb").read()
    loader = bytearray(open(sys.argv[2], "rb").read())
    setup_size = (img[0x1f1] + 1) * 512
    setup = bytearray(img[:setup_size])
    pm = img[setup_size:]
    if len(loader) != 0x10000:
        sys.exit("loader must be 64 KiB, is %d bytes" % len(loader))
    struct.pack_into("<I", loader, 8, len(pm))           # image_size
    opts = sys.argv[4:]
    struct.pack_into("<I", loader, 12, 1 if "la57" in opts else 0)  # want_la57
    struct.pack_into("<I", loader, 20, 1 if "stale" in opts else 0)  # stale_params
    struct.pack_into("<I", loader, 24, 1 if "poison" in opts else 0)  # poison
    for o in opts:
        if o.startswith("at="):
            struct.pack_into("<I", loader, 16, int(o[3:], 0))        # target
    for o in opts:
        if o.startswith("map="):
            put_map(loader, *CRAFTED_MAPS[o[4:]]())
    total = len(loader) + len(pm)
    struct.pack_into("<I", setup, 0x1f4, (total + 15) // 16)   # syssize
    open(sys.argv[3], "wb").write(bytes(setup) + bytes(loader) + pm)


if __name__ == "__main__":
    main()
