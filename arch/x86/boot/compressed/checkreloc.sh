#!/bin/sh
# Build-time check of the decompressor: it is position independent, so the
# only dynamic relocations allowed are R_X86_64_RELATIVE (written by
# boot_relocate at run time). The linker script asserts that no GOT remains.
set -eu
elf=$1
bad=$(readelf -rW "$elf" | awk '/^[0-9a-f]+ +[0-9a-f]+ +R_X86_64_/ && $3 != "R_X86_64_RELATIVE" {print $3}' | sort -u)
if [ -n "$bad" ]; then
	echo "$elf: relocations the boot image cannot apply: $bad" >&2
	exit 1
fi
