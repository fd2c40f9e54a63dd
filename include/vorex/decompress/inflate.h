/* gzip (RFC 1952) decompression over zlib's inflate. */
#pragma once

#include <vorex/decompress/generic.h>

int gunzip(unsigned char *inbuf, long len,
	   long (*fill)(void *, unsigned long),
	   long (*flush)(void *, unsigned long),
	   unsigned char *outbuf, long *posp,
	   void (*error)(char *x));
