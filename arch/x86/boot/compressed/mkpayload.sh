#!/bin/sh
# Compresses the stripped kernel image into the boot image's payload:
# an XZ stream (CRC32 check, x86 branch filter, LZMA2) followed by the
# uncompressed length as 4 bytes, little-endian.
#   mkpayload.sh <stripped kernel ELF> <dictionary size> <out>
set -eu
in=$1 dict=$2 out=$3
xz --format=xz --check=crc32 --x86 --lzma2=preset=9e,dict="$dict" -T1 -c "$in" > "$out.tmp"
size=$(stat -c %s "$in")
printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $((size & 255)) $(((size >> 8) & 255)) \
	$(((size >> 16) & 255)) $(((size >> 24) & 255)))" >> "$out.tmp"
mv "$out.tmp" "$out"
