#!/usr/bin/env python3
"""Builds a boot image that enters the decompressor through its 64-bit entry:
setup (0x4000 bytes), then the test loader (loader64.S, 64 KiB) at
code32_start, then the protected-mode image.

  make_loader64_image.py <bootimage> <loader.bin> <out> [la57] [at=ADDRESS]

With "la57" the loader enters with 5-level paging when the processor has it;
at=ADDRESS loads the image there instead of at 16 MiB; "stale" leaves a
non-zero sentinel and stale fields in boot_params; "poison" fills the
64 KiB after the copied image with 0xff.
"""
import struct
import sys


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
    total = len(loader) + len(pm)
    struct.pack_into("<I", setup, 0x1f4, (total + 15) // 16)   # syssize
    open(sys.argv[3], "wb").write(bytes(setup) + bytes(loader) + pm)


if __name__ == "__main__":
    main()
