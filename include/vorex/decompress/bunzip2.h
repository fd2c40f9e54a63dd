/* bzip2 decompression. */
#pragma once

#include <vorex/decompress/generic.h>

int bunzip2(unsigned char *inbuf, long len,
	    long (*fill)(void *, unsigned long),
	    long (*flush)(void *, unsigned long),
	    unsigned char *outbuf, long *posp,
	    void (*error)(char *x));
