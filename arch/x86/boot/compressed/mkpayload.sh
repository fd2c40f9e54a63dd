#!/bin/sh
# Compresses the stripped kernel image into the boot image's payload:
# an XZ stream (CRC32 check, x86 branch filter, LZMA2) followed by the
# uncompressed length as 4 bytes, little-endian.
#   mkpayload.sh <stripped kernel ELF> <dictionary size> <out>
# The payload is assembled in a file of its own and renamed into place, so
# builds running side by side never see or leave a partial payload.
set -eu
in=$1 dict=$2 out=$3
tmp=$(mktemp "$out.XXXXXX")
trap 'rm -f "$tmp"' EXIT
xz --format=xz --check=crc32 --x86 --lzma2=preset=9e,dict="$dict" -T1 -c "$in" > "$tmp"
size=$(stat -c %s "$in")
printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $((size & 255)) $(((size >> 8) & 255)) \
	$(((size >> 16) & 255)) $(((size >> 24) & 255)))" >> "$tmp"
chmod 644 "$tmp"
mv "$tmp" "$out"
trap - EXIT
