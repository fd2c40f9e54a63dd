#!/usr/bin/env python3
"""Checks the layout of a built boot image: DOS/PE headers, setup header,
kernel_info, payload placement and the fields the build fills in.

  check_image.py <bootimage> [<kernel image>]

With the kernel image, the version string must name its release, builder
and build stamp as its banner does.
"""
import struct
import sys

errors = []


def check(cond, what):
    if not cond:
        errors.append(what)


def main():
    img = open(sys.argv[1], "rb").read()
    u8 = lambda o: img[o]
    u16 = lambda o: struct.unpack_from("<H", img, o)[0]
    u32 = lambda o: struct.unpack_from("<I", img, o)[0]
    u64 = lambda o: struct.unpack_from("<Q", img, o)[0]

    # DOS stub and PE/COFF headers.
    check(img[:2] == b"MZ", "MZ signature")
    check(img[2:0x38] == bytes(0x36), "DOS stub bytes are zero")
    check(u32(0x38) == 0x818223cd, "value at 0x38")
    check(u32(0x3c) == 0x40, "PE header offset")
    check(img[0x40:0x44] == b"PE\0\0", "PE signature")
    check(u16(0x44) == 0x8664 and u16(0x46) == 3, "machine and section count")
    check(u32(0x50) == 1 and u16(0x54) == 0xa0 and u16(0x56) == 0x206, "COFF fields")
    opt = 0x58
    check(u16(opt) == 0x20b and img[opt + 2:opt + 4] == b"\x02\x14", "PE32+ magic, linker 2.20")
    check(u32(opt + 20) == 0x4000 and u64(opt + 24) == 0, "BaseOfCode, ImageBase")
    check(u32(opt + 32) == 0x1000 and u32(opt + 36) == 0x200, "alignments")
    check(u16(opt + 44) == 3 and u16(opt + 46) == 0 and u16(opt + 48) == 0, "image version 3.0")
    check(u32(opt + 60) == 0x1000 and u16(opt + 68) == 10 and u16(opt + 70) == 0x100,
          "SizeOfHeaders, subsystem, DllCharacteristics")
    check(u32(opt + 108) == 6 and img[opt + 112:opt + 160] == bytes(48), "6 empty directories")
    secs = {}
    for i in range(3):
        o = 0xf8 + 40 * i
        name = img[o:o + 8].rstrip(b"\0").decode()
        secs[name] = struct.unpack_from("<IIII", img, o + 8) + (u32(o + 36),)
    check(list(secs) == [".setup", ".text", ".data"], "section names")
    check(secs[".setup"] == (0x3000, 0x1000, 0x3000, 0x1000, 0x42000040), ".setup section")
    vs, va, fs, fo, ch = secs[".text"]
    check(va == 0x4000 and fo == 0x4000 and vs == fs and ch == 0x60000020, ".text section")
    check(u32(opt + 4) == vs, "SizeOfCode = .text size")
    dvs, dva, dfs, dfo, dch = secs[".data"]
    check(dva == dfo == 0x4000 + vs and dva % 0x1000 == 0 and dch == 0xc0000040, ".data section")
    check(dfo + dfs == len(img), ".data file bytes end the file")
    check(u32(opt + 8) == dvs and u32(opt + 56) == dva + dvs, "SizeOfInitializedData, SizeOfImage")
    check(img[0x170:0x1f1] == b"\xff" * 0x81, "filler before the setup header")

    # Setup header.
    check(u8(0x1f1) == 31 and u16(0x1f2) == 1, "setup_sects, root_flags")
    check(u32(0x1f4) * 16 == len(img) - 0x4000, "syssize covers the protected-mode image")
    check(u16(0x1fa) == 0xffff and u16(0x1fe) == 0xaa55, "vid_mode, boot_flag")
    check(img[0x200:0x202] == b"\xeb\x6a" and img[0x202:0x206] == b"HdrS", "jump, HdrS")
    check(u16(0x206) == 0x020f and u16(0x20c) == 0x1000, "version 2.15, start_sys_seg")
    kv = u16(0x20e) + 0x200
    check(kv < 0x4000 and b"\0" in img[kv:0x4000] and img[kv] != 0, "kernel_version string")
    if len(sys.argv) > 2 and kv < 0x4000:
        version = img[kv:img.index(b"\0", kv)]
        kernel = open(sys.argv[2], "rb").read()
        at = kernel.find(b"Vorex version ")
        banner = kernel[at:kernel.index(b"\0", at)] if at >= 0 else b""
        who, _, stamp = version.partition(b" #")
        check(stamp and banner.startswith(b"Vorex version " + who + b" ") and
              b" #" + stamp in banner,
              "kernel_version %r against the banner %r" % (version, banner))
    check(u8(0x211) == 0x01 and u16(0x212) == 0x8000 and u32(0x214) == 0x100000,
          "loadflags, setup_move_size, code32_start")
    check(u32(0x22c) == 0x7fffffff and u32(0x230) == 0x1000000, "initrd_addr_max, alignment")
    check(u8(0x234) == 1 and u8(0x235) == 21 and u32(0x238) == 2047, "relocatable, min align, cmdline")
    handover = u32(0x264)
    xlf = u16(0x236)
    check(xlf == (0x7b if handover else 0x73), "xloadflags 0x%x with handover_offset 0x%x" % (xlf, handover))
    check(u64(0x258) == 0x1000000, "pref_address")

    # Payload: XZ stream plus the uncompressed length.
    po, pl = u32(0x248), u32(0x24c)
    p = 0x4000 + po
    check(po > 0x200 and img[p:p + 6] == b"\xfd7zXZ\0", "XZ magic at payload_offset")
    check(img[p + pl - 6:p + pl - 4] == b"YZ", "XZ stream footer just before the length")
    out_len = u32(p + pl - 4)
    check(u32(0x260) >= ((out_len + 0x1fffff) & ~0x1fffff) + (dva + dvs - 0x4000),
          "init_size covers the kernel image and the whole decompressor")

    # kernel_info record.
    ki = 0x4000 + u32(0x268)
    check(img[ki:ki + 4] == b"LToP" and struct.unpack_from("<III", img, ki + 4) == (0x10, 0x10, 0x8000000a),
          "kernel_info record")
    if handover:
        check(0x4000 + handover + 0x200 < 0x4000 + vs, "EFI hand-over entry inside .text")
    entry = u32(opt + 16)
    check(entry == 0 or 0x4000 <= entry < 0x4000 + vs, "AddressOfEntryPoint inside .text")

    for e in errors:
        print("check_image: wrong: " + e)
    print("check_image: %s" % ("failed" if errors else "passed"))
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
