#!/usr/bin/env python3
"""Write the payload the in-kernel decompression cases expect, compressed as
gzip and as XZ (LZMA2 with an 8 MiB dictionary, CRC64 check)."""
import gzip
import lzma
import sys


def payload(n):
    # Same bytes as payload_byte() in decompress_cases.cpp.
    out = bytearray(n)
    x = 12345
    for i in range(n):
        x = (x * 1103515245 + 12345) & 0xffffffff
        if i % 4096 < 300:
            out[i] = 0x7a if (i // 4096) % 3 else 0
        elif i % 97 < 60:
            out[i] = ord("the quick brown fox jumps over the lazy dog "[i % 44])
        else:
            out[i] = (x >> 24) & 0xff
    return bytes(out)


def main():
    n, gz_path, xz_path = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    data = payload(n)
    with open(gz_path, "wb") as f:
        f.write(gzip.compress(data, mtime=0))
    with open(xz_path, "wb") as f:
        f.write(lzma.compress(data, format=lzma.FORMAT_XZ, check=lzma.CHECK_CRC64,
                              filters=[{"id": lzma.FILTER_LZMA2, "dict_size": 8 << 20}]))


if __name__ == "__main__":
    main()
