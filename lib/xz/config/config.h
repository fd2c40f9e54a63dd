/* Build configuration for the liblzma decoder compiled into the kernel:
 * the .xz container with LZMA2 and the x86 branch filter, CRC32/CRC64 checks. */
#pragma once

#define HAVE_DECODER_LZMA2 1
#define HAVE_DECODER_X86 1
#define HAVE_CHECK_CRC32 1
#define HAVE_CHECK_CRC64 1
#define HAVE_STDBOOL_H 1
#define HAVE__BOOL 1
#define HAVE_STDINT_H 1
#define HAVE_INTTYPES_H 1
#define SIZEOF_SIZE_T 8
