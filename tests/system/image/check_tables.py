#!/usr/bin/env python3
"""The tables of a linked kernel image, as readelf, objcopy and nm see them:
__ex_table sorted by instruction address and main_extable_sort_needed
cleared (nothing left for boot to sort), __bug_table writable with records
of the four flag forms pointing at UD2 instructions, and no test symbols.

  check_tables.py <vmvorex>
"""
import os
import struct
import subprocess
import sys
import tempfile

BUG_FLAGS = {0x0, 0x901, 0x903, 0x909}


def run(*cmd):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, text=True).stdout


def sections(elf):
    """name -> (address, size, flags)"""
    out = {}
    for line in run("readelf", "-SW", elf).splitlines():
        line = line.replace("[ ", "[")
        parts = line.split()
        if len(parts) >= 8 and parts[0].startswith("[") and parts[0].endswith("]") and parts[2] in ("PROGBITS", "NOBITS"):
            out[parts[1]] = (int(parts[3], 16), int(parts[5], 16), parts[7] if not parts[7].isdigit() else "")
    return out


def symbols(elf):
    out = {}
    for line in run("nm", elf).splitlines():
        parts = line.split()
        if len(parts) == 3:
            out[parts[2]] = int(parts[0], 16)
    return out


def section_bytes(elf, name):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "s.bin")
        subprocess.run(["objcopy", "-O", "binary", "--only-section=" + name, elf, path], check=True)
        with open(path, "rb") as f:
            return f.read()


def main():
    elf = sys.argv[1]
    errors = []
    secs = sections(elf)
    syms = symbols(elf)

    # Exception table: read-only, sorted, flag cleared.
    if "__ex_table" not in secs:
        errors.append("no __ex_table section")
    else:
        addr, size, flags = secs["__ex_table"]
        if "W" in flags:
            errors.append("__ex_table is writable (flags %s)" % flags)
        data = section_bytes(elf, "__ex_table") if size else b""
        if len(data) != size or size % 12:
            errors.append("__ex_table: %d bytes, expected a multiple of 12" % len(data))
        insns = []
        for i in range(0, len(data) - len(data) % 12, 12):
            insn, _fixup, _data = struct.unpack_from("<iii", data, i)
            insns.append(addr + i + insn)
        if insns != sorted(insns):
            errors.append("__ex_table is not sorted by instruction address")
        print("__ex_table: %d entries" % len(insns))
    flag = syms.get("main_extable_sort_needed")
    data_sec = next(((n, s) for n, s in secs.items() if flag is not None and s[0] <= flag < s[0] + s[1]), None)
    if data_sec is None:
        errors.append("main_extable_sort_needed not found in a section")
    else:
        raw = section_bytes(elf, data_sec[0])
        value = struct.unpack_from("<I", raw, flag - data_sec[1][0])[0]
        if value != 0:
            errors.append("main_extable_sort_needed is %d: boot would sort the table again" % value)

    # Bug table: writable; every record points at UD2 in text with a known flag form.
    if "__bug_table" not in secs:
        errors.append("no __bug_table section")
    else:
        addr, size, flags = secs["__bug_table"]
        if "W" not in flags:
            errors.append("__bug_table is not writable (flags %s)" % flags)
        data = section_bytes(elf, "__bug_table") if size else b""
        code = {n: (secs[n][0], section_bytes(elf, n)) for n in (".text", ".init.text") if n in secs}
        seen = set()
        for i in range(0, len(data), 8):
            disp, fl, pad = struct.unpack_from("<iHH", data, i)
            target = addr + i + disp
            seen.add(fl)
            if fl not in BUG_FLAGS or pad:
                errors.append("bug record %d: flags %#x padding %#x" % (i // 8, fl, pad))
            insn = b""
            for start, body in code.values():
                if start <= target < start + len(body):
                    insn = body[target - start:target - start + 2]
            if insn != b"\x0f\x0b":
                errors.append("bug record %d does not point at UD2 in kernel code" % (i // 8))
        print("__bug_table: %d records, flags %s" % (len(data) // 8, sorted(hex(f) for f in seen)))

    tests = sorted(n for n in syms if "ktest" in n.lower())
    if tests:
        errors.append("test symbols in the image: %s" % ", ".join(tests[:5]))

    for e in errors:
        print("FAIL:", e)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
