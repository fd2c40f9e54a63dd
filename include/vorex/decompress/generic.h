/* The common interface of the boot-time decompressors. */
#pragma once

#include <vorex/types.h>

/*
 * One decompressor call:
 *   inbuf, len  the compressed input; with inbuf null, input is read through
 *               fill(buffer, size), which returns the bytes it stored
 *               (0 at the end, negative on error).
 *   flush       receives each decompressed block and returns the bytes it
 *               took (anything but the block's length is an error); with flush
 *               null the whole output goes to outbuf.
 *   posp        when not null, receives the compressed bytes consumed.
 *   error       called with a message when decompression fails.
 * Returns 0 on success, a negative value on failure.
 */
typedef int (*decompress_fn)(unsigned char *inbuf, long len,
			     long (*fill)(void *, unsigned long),
			     long (*flush)(void *, unsigned long),
			     unsigned char *outbuf, long *posp,
			     void (*error)(char *x));

/* The decompressor for the format whose magic starts inbuf, or none. The
 * format's name goes to *name when a table entry matched (even for a format
 * that is not built); fewer than 2 bytes give neither. */
decompress_fn decompress_method(const unsigned char *inbuf, long len, const char **name);
