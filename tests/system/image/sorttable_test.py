#!/usr/bin/env python3
"""The build's table sorter on a scrambled image: a copy of vmvorex whose
__ex_table is reversed (entries moved with their self-relative offsets
corrected) and whose main_extable_sort_needed is set comes out sorted,
with the same entries and the flag cleared.

  sorttable_test.py <sorttable> <vmvorex>
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_tables import sections, symbols  # noqa: E402


def file_offset(elf, addr):
    """File offset of a loaded address, from the section headers."""
    out = subprocess.run(["readelf", "-SW", elf], check=True, stdout=subprocess.PIPE, text=True).stdout
    for line in out.replace("[ ", "[").splitlines():
        p = line.split()
        if len(p) >= 6 and p[0].startswith("[") and p[2] == "PROGBITS":
            start, off, size = int(p[3], 16), int(p[4], 16), int(p[5], 16)
            if start and start <= addr < start + size:
                return off + addr - start
    raise SystemExit("address %#x not in the file" % addr)


def entries(img, off, addr, count):
    """(absolute insn, absolute fixup, data) of each entry."""
    out = []
    for i in range(count):
        insn, fixup, data = struct.unpack_from("<iii", img, off + 12 * i)
        out.append((addr + 12 * i + insn, addr + 12 * i + 4 + fixup, data))
    return out


def main():
    tool, elf = sys.argv[1], sys.argv[2]
    addr, size, _ = sections(elf)["__ex_table"]
    count = size // 12
    if count < 3:
        print("FAIL: too few entries to scramble (%d)" % count)
        return 1
    flag = symbols(elf)["main_extable_sort_needed"]
    with tempfile.TemporaryDirectory() as d:
        copy = os.path.join(d, "vmvorex")
        shutil.copy(elf, copy)
        img = bytearray(open(copy, "rb").read())
        off, flag_off = file_offset(copy, addr), file_offset(copy, flag)
        original = entries(img, off, addr, count)

        # Reverse the table: entry i moves to slot count-1-i.
        for i, (insn, fixup, data) in enumerate(reversed(original)):
            at = addr + 12 * i
            struct.pack_into("<iii", img, off + 12 * i, insn - at, fixup - (at + 4), data)
        struct.pack_into("<I", img, flag_off, 1)
        open(copy, "wb").write(img)

        subprocess.run([tool, copy], check=True)
        img = open(copy, "rb").read()
        result = entries(img, off, addr, count)
        errors = []
        if [e[0] for e in result] != sorted(e[0] for e in result):
            errors.append("not sorted by instruction address")
        if sorted(result) != sorted(original):
            errors.append("entries changed")
        if struct.unpack_from("<I", img, flag_off)[0] != 0:
            errors.append("main_extable_sort_needed not cleared")
    for e in errors:
        print("FAIL:", e)
    print("%d entries" % count)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
