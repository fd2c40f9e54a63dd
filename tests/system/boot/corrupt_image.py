#!/usr/bin/env python3
"""Writes a copy of a boot image whose compressed payload is damaged.

  corrupt_image.py {magic|data} <bootimage> <out>

magic: the XZ magic bytes are overwritten; data: bytes in the middle of the
compressed stream are inverted. The payload is found through the setup
header (payload_offset at 0x248, payload_length at 0x24c, relative to the
protected-mode image at (setup_sects + 1) * 512).
"""
import struct
import sys


def main():
    kind, src, dst = sys.argv[1:4]
    img = bytearray(open(src, "rb").read())
    setup = (img[0x1f1] + 1) * 512
    off, length = struct.unpack_from("<II", img, 0x248)
    start = setup + off
    if img[start:start + 6] != b"\xfd7zXZ\x00":
        sys.exit("corrupt_image: no XZ stream at the payload offset")
    if kind == "magic":
        img[start:start + 6] = b"NOTXZ!"
    elif kind == "data":
        mid = start + length // 2
        for i in range(mid, min(mid + 16, start + length - 16)):
            img[i] ^= 0xff
    else:
        sys.exit("corrupt_image: kind is magic or data")
    open(dst, "wb").write(img)


if __name__ == "__main__":
    main()
