#!/usr/bin/env python3
"""The product image holds nothing of the in-kernel cases; the test image
holds a non-empty case table and the runner.

  product_image.py <build/vmvorex> <build/test/vmvorex>
"""
import subprocess
import sys


def sections(elf):
    out = subprocess.run(["readelf", "-SW", elf], check=True, stdout=subprocess.PIPE, text=True).stdout
    return {w for line in out.splitlines() for w in line.split() if w.startswith(".")}


def symbols(elf):
    """name -> (nm type, address or None)"""
    out = subprocess.run(["nm", elf], check=True, stdout=subprocess.PIPE, text=True).stdout
    syms = {}
    for line in out.splitlines():
        parts = line.split()
        addr = int(parts[0], 16) if len(parts) == 3 else None
        syms[parts[-1]] = (parts[-2], addr)
    return syms


def main():
    product, test = sys.argv[1], sys.argv[2]
    errors = []
    psyms, tsyms = symbols(product), symbols(test)
    if ".ktest_cases" in sections(product):
        errors.append("%s has a .ktest_cases section" % product)
    leaked = sorted(s for s in psyms if "ktest" in s)
    if leaked:
        errors.append("%s has test symbols: %s" % (product, ", ".join(leaked[:10])))
    # The runner hook is at most a weak reference in the product.
    if psyms.get("run_boot_tests", ("w",))[0] not in ("w", "v"):
        errors.append("%s defines run_boot_tests" % product)
    for s in ("run_boot_tests", "__start_ktest_cases", "__stop_ktest_cases"):
        if tsyms.get(s, ("U",))[0] in ("w", "U"):
            errors.append("%s does not define %s" % (test, s))
    if not errors and tsyms["__stop_ktest_cases"][1] <= tsyms["__start_ktest_cases"][1]:
        errors.append("%s has an empty case table" % test)
    for e in errors:
        print(e)
    print("0 passed, 1 failed" if errors else "1 passed, 0 failed")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
