#!/usr/bin/env python3
"""Boot one machine shape and check what the kernel says about its memory
against figures computed here from the firmware map it printed and from
`nm` of the booted image.

  mm_boot.py --qemu-run tools/qemu-run --ktest-run tools/ktest-run
             --image IMAGE --elf ELF [--mem 1G] [--machine q35] [--cpu CPU]
             [--efi] [--cmdline WORDS] [--ktest PREFIX]
             [--gbpages yes|no] [--expect REGEX]... [--allow REGEX]...

Checked, in the order the kernel prints them:
  the map ("BIOS-e820: [mem ...] type"), from which the memory ranges
  (RAM cut to whole pages, touching ranges joined) follow;
  "Zone ranges:" with each zone's line, the movable zone's start (from
  "kernelcore=" / "movablecore=" as given), "Early memory node ranges"
  with one line per range, "Initmem setup node 0 [mem ...]";
  every "On node 0, zone Z: N pages in unavailable ranges" line (holes
  between ranges in each zone and the tail to the 128 MiB section end,
  counting frames of sections that hold memory);
  "Built 1 zonelists, mobility grouping on.  Total pages: N" (present pages);
  "mem auto-init: ..." from "init_on_alloc=" / "init_on_free=";
  "Memory: A/PK available (code, rwdata, rodata, init, bss, reserved,
  cma-reserved)": P the present memory, the section sizes from the image's
  symbols, the reserved part at least the image, A at most what is left;
  with --ktest, the in-kernel cases' "N passed, 0 failed" (judged by
  tools/ktest-run's rules).
--gbpages says whether "Using GB pages for direct mapping" must (yes) or
must not (no) appear. --expect lines must appear in order after all that.
"""
import argparse
import importlib.machinery
import importlib.util
import os
import re
import shutil
import subprocess
import sys
import tempfile

TIME_PREFIX = re.compile(r"^\[\s*\d+\.\d+\] ")
MAP_LINE = re.compile(r"^(BIOS-e820|BIOS-e801|BIOS-88|modified): \[mem (0x[0-9a-f]+)-(0x[0-9a-f]+)\] (.+)$")
PAGE = 4096
SECTION_PAGES = 1 << 15
ZONES = ("DMA", "DMA32", "Normal", "Movable")
CONSOLE = "earlyprintk=serial,ttyS0,115200 console=ttyS0"


def load_tool(path, name):
    loader = importlib.machinery.SourceFileLoader(name, path)
    spec = importlib.util.spec_from_loader(name, loader)
    mod = importlib.util.module_from_spec(spec)
    loader.exec_module(mod)
    return mod


def parse_size(text):
    m = re.fullmatch(r"(\d+)([KMGTkmgt]?)", text)
    shift = {"": 0, "k": 10, "m": 20, "g": 30, "t": 40}[m.group(2).lower()]
    return int(m.group(1)) << shift


def ram_ranges(log):
    """Memory frame ranges [start, end) from the last map the kernel printed."""
    tables, current, last_who = [], None, None
    for line in log:
        m = MAP_LINE.match(line)
        if not m:
            current = None
            continue
        who = m.group(1)
        if current is None or who != last_who:
            current = []
            tables.append(current)
        last_who = who
        current.append((int(m.group(2), 16), int(m.group(3), 16) + 1, m.group(4)))
    if not tables:
        return None
    ranges = []
    for start, end, typ in tables[-1]:
        if typ != "usable":
            continue
        s, e = -(-start // PAGE), end // PAGE
        if s >= e:
            continue
        if ranges and ranges[-1][1] == s:
            ranges[-1] = (ranges[-1][0], e)
        else:
            ranges.append((s, e))
    return ranges


def frames_in(ranges, lo, hi):
    return sum(max(0, min(e, hi) - max(s, lo)) for s, e in ranges)


def kernel_core_split(ranges, zone_lo, zone_hi, words):
    """First frame of the movable zone (0: none), as "kernelcore=" and
    "movablecore=" ask."""
    total = frames_in(ranges, 0, 1 << 62)
    kc = mc = 0
    for w in words:
        for name in ("kernelcore", "movablecore"):
            if w.startswith(name + "="):
                v = w.split("=", 1)[1]
                if v.endswith("%"):
                    frames = int(v[:-1]) * total * 100 // 10000
                else:
                    frames = parse_size(v) // PAGE
                if name == "kernelcore":
                    kc = frames
                else:
                    mc = frames
    if mc:
        mc = min(-(-mc // 1024) * 1024, total)
        kc = max(kc, total - mc)
    if kc == 0 or kc >= total:
        return 0
    movable_zone = max(i for i in range(3) if zone_hi[i] > zone_lo[i])
    usable_start = zone_lo[movable_zone]
    required, start_pfn = kc, 0
    for s, e in ranges:
        s = max(s, start_pfn)
        if s >= e:
            continue
        if s < usable_start:
            below = min(e, usable_start) - s
            required -= min(below, required)
            if e <= usable_start:
                start_pfn = e
                continue
            s = usable_start
        take = min(required, e - s)
        start_pfn = s + take
        required -= take
        if required <= 0:
            break
    start_pfn = -(-start_pfn // 1024) * 1024
    return 0 if start_pfn >= ranges[-1][1] else start_pfn


def expected_memory_lines(ranges, words):
    """The zone and node lines, the unavailable-range counts and the present
    pages, as the kernel must print them."""
    first, last = ranges[0][0], ranges[-1][1]
    limits = [min(4096, last), min(1 << 20, last), last]
    lo, hi, run = [0] * 4, [0] * 4, first
    for i in range(3):
        lo[i] = run
        hi[i] = max(limits[i], run)
        run = hi[i]
    movable = kernel_core_split(ranges, lo, hi, words)
    lines = ["Zone ranges:"]
    for i in range(3):
        lines.append("  %-8s %s" % (ZONES[i], "empty" if lo[i] == hi[i] else
                                     "[mem %#018x-%#018x]" % (lo[i] * PAGE, hi[i] * PAGE - 1)))
    lines.append("Movable zone start for each node")
    if movable:
        lines.append("  Node 0: %#018x" % (movable * PAGE))
    lines.append("Early memory node ranges")
    for s, e in ranges:
        lines.append("  node   0: [mem %#018x-%#018x]" % (s * PAGE, e * PAGE - 1))
    lines.append("Initmem setup node 0 [mem %#018x-%#018x]" % (first * PAGE, last * PAGE - 1))

    # Zone spans within the node, the movable zone cut out of the others.
    spans = []
    movable_zone = max(i for i in range(3) if hi[i] > lo[i])
    for i in range(4):
        if i == 3:
            s, e = (movable, min(hi[movable_zone], last)) if movable else (0, 0)
        else:
            s, e = max(lo[i], first), min(hi[i], last)
            if movable:
                if s >= movable:
                    s = e = 0
                elif e > movable:
                    e = movable
        spans.append((s, e) if s < e else (0, 0))
    present = [frames_in(ranges, s, e) for s, e in spans]

    # Holes, in the order the memory-map initialisation meets them.
    sections = set()
    for s, e in ranges:
        sections.update(range(s // SECTION_PAGES, (e - 1) // SECTION_PAGES + 1))

    def valid(a, b):
        return sum(max(0, min(b, (n + 1) * SECTION_PAGES) - max(a, n * SECTION_PAGES)) for n in sections)

    unavailable, hole, last_zone, end_pfn = [], 0, 0, 0
    for s, e in ranges:
        for z in range(4):
            if not present[z]:
                continue
            zs, ze = spans[z]
            cs, ce = min(max(s, zs), ze), min(max(e, zs), ze)
            if cs >= ce:
                continue
            if hole < cs and valid(hole, cs):
                unavailable.append("On node 0, zone %s: %d pages in unavailable ranges" % (ZONES[z], valid(hole, cs)))
            hole, last_zone = ce, z
        end_pfn = e
    end_pfn = -(-end_pfn // SECTION_PAGES) * SECTION_PAGES
    if hole < end_pfn and valid(hole, end_pfn):
        unavailable.append("On node 0, zone %s: %d pages in unavailable ranges"
                           % (ZONES[last_zone], valid(hole, end_pfn)))
    return lines, unavailable, sum(present)


def image_sizes(elf):
    syms = {}
    for line in subprocess.run(["nm", elf], check=True, capture_output=True, text=True).stdout.splitlines():
        parts = line.split()
        if len(parts) == 3:
            syms[parts[2]] = int(parts[0], 16)
    g = syms.__getitem__
    code = g("_etext") - g("_stext")
    data = g("_edata") - g("_sdata")
    ro = g("__end_rodata") - g("__start_rodata")
    bss = g("__bss_stop") - g("__bss_start")
    init_data = g("__init_end") - g("__init_begin")
    init_code = g("_einittext") - g("_sinittext")

    def inside(start, end, size, pos, adj):
        return size - adj if start <= pos < end and size > adj else size
    init_data = inside(g("__init_begin"), g("__init_end"), init_data, g("_sinittext"), init_code)
    code = inside(g("_stext"), g("_etext"), code, g("_sinittext"), init_code)
    data = inside(g("_sdata"), g("_edata"), data, g("__init_begin"), init_data)
    code = inside(g("_stext"), g("_etext"), code, g("__start_rodata"), ro)
    data = inside(g("_sdata"), g("_edata"), data, g("__start_rodata"), ro)
    return {"code": code >> 10, "rwdata": data >> 10, "rodata": ro >> 10,
            "init": (init_code + init_data) >> 10, "bss": bss >> 10}


def find_in_order(log, wanted, start=0):
    """Index after the last wanted line found in order, or (None, missing line)."""
    i = start
    for w in wanted:
        while i < len(log) and log[i] != w:
            i += 1
        if i == len(log):
            return None, w
        i += 1
    return i, None


def check(log, args, words):
    errors = []
    ranges = ram_ranges(log)
    if not ranges:
        return ["no firmware memory map printed"]
    lines, unavailable, present = expected_memory_lines(ranges, words)
    pos, missing = find_in_order(log, lines)
    if pos is None:
        errors.append("no line %r (in order)" % missing)
        pos = 0
    got = [l for l in log if re.match(r"^On node \d+, zone \S+: \d+ pages in unavailable ranges$", l)]
    if got != unavailable:
        errors.append("unavailable ranges %r, expected %r" % (got, unavailable))
    built = "Built 1 zonelists, mobility grouping on.  Total pages: %d" % present
    if built not in log:
        errors.append("no line %r" % built)
    init_on = {"init_on_alloc": "off", "init_on_free": "off"}
    for w in words:
        for k in init_on:
            if w.startswith(k + "="):
                init_on[k] = "on" if w.split("=", 1)[1] in ("1", "y", "Y", "on") else "off"
    auto = "mem auto-init: stack:off, heap alloc:%s, heap free:%s" % (init_on["init_on_alloc"], init_on["init_on_free"])
    if auto not in log:
        errors.append("no line %r" % auto)
    if init_on["init_on_free"] == "on" and "mem auto-init: clearing system memory may take some time..." not in log:
        errors.append("no init-on-free notice")

    mem = [re.match(r"^Memory: (\d+)K/(\d+)K available \((\d+)K kernel code, (\d+)K rwdata, (\d+)K rodata, "
                    r"(\d+)K init, (\d+)K bss, (\d+)K reserved, (\d+)K cma-reserved\)$", l) for l in log]
    mem = [m for m in mem if m]
    if len(mem) != 1:
        errors.append("%d \"Memory:\" lines" % len(mem))
    else:
        avail, total, code, data, ro, init, bss, reserved, cma = (int(x) for x in mem[0].groups())
        sizes = image_sizes(args.elf)
        want = (sizes["code"], sizes["rwdata"], sizes["rodata"], sizes["init"], sizes["bss"])
        if total != present * 4:
            errors.append("Memory: %dK present, expected %dK" % (total, present * 4))
        if (code, data, ro, init, bss) != want:
            errors.append("Memory: sections %r, image has %r" % ((code, data, ro, init, bss), want))
        if cma != 0:
            errors.append("Memory: %dK cma-reserved" % cma)
        image = sum(want)
        if reserved < image or avail > total - reserved or avail == 0:
            errors.append("Memory: %dK available, %dK reserved of %dK (image %dK)" % (avail, reserved, total, image))
    gb = any(l == "Using GB pages for direct mapping" for l in log)
    if args.gbpages == "yes" and not gb:
        errors.append("no \"Using GB pages for direct mapping\"")
    if args.gbpages == "no" and gb:
        errors.append("GB pages used")
    if args.expect:
        regs = [re.compile(e) for e in args.expect]
        i = 0
        for l in log:
            if i < len(regs) and regs[i].search(l):
                i += 1
        if i < len(regs):
            errors.append("no line matching %r (in order)" % args.expect[i])
    return errors


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--qemu-run", required=True)
    p.add_argument("--ktest-run", required=True)
    p.add_argument("--image", required=True)
    p.add_argument("--elf", required=True)
    p.add_argument("--mem", default="1G")
    p.add_argument("--machine", default="q35")
    p.add_argument("--cpu")
    p.add_argument("--efi", action="store_true")
    p.add_argument("--cmdline", default="")
    p.add_argument("--ktest")
    p.add_argument("--gbpages", choices=("yes", "no"))
    p.add_argument("--expect", action="append", default=[])
    p.add_argument("--allow", action="append", default=[])
    p.add_argument("--timeout", type=float, default=400)
    args = p.parse_args()

    words = args.cmdline.split()
    cmdline = " ".join([CONSOLE] + (["ktest=" + args.ktest] if args.ktest else []) + words)
    work = tempfile.mkdtemp(prefix="mm_boot.")
    log_path = os.path.join(work, "console.log")
    cmd = [args.qemu_run, "--image", args.image, "--mem", args.mem, "--cmdline", cmdline,
           "--serial-log", log_path, "--quiet", "--timeout", str(args.timeout)]
    if args.cpu:
        cmd += ["--cpu", args.cpu]
    if args.efi:
        cmd.append("--efi")
    if not args.ktest:
        # The product image halts after start-up: done once "Memory:" is out.
        cmd += ["--expect", r"Memory: \d+K/\d+K available"]
    cmd += ["--", "-machine", args.machine]
    print("mm_boot: %s" % " ".join(cmd), flush=True)
    run = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        with open(log_path, "rb") as f:
            raw = f.read().decode("utf-8", "replace")
    except FileNotFoundError:
        raw = ""
    shutil.rmtree(work, ignore_errors=True)
    log = [TIME_PREFIX.sub("", l.rstrip("\r"), count=1) for l in raw.split("\n")]

    errors = check(log, args, words)
    if args.ktest:
        ktest = load_tool(args.ktest_run, "ktest_run")
        judge = ktest.Judge([], args.allow, True)
        for l in raw.split("\n"):
            judge.line(l)
        errors += judge.verdict(None)
        if judge.summary and judge.summary[1]:
            errors.append("%d in-kernel cases failed" % judge.summary[1])
    elif run.returncode != 0:
        errors.append("boot did not reach the \"Memory:\" line: " + run.stderr.strip()[-300:])
    for e in errors:
        print("mm_boot: %s" % e)
    if errors:
        print("---- console ----\n" + raw)
        print("---- qemu-run ----\n" + run.stderr)
    print("mm_boot: %s" % ("FAILED" if errors else "passed"))
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
