/* Conversions between bytes and hexadecimal text, and hex dumps. */
#pragma once

#include <vorex/ctype.h>
#include <vorex/types.h>

/* What precedes each line of a hex dump. */
enum {
	DUMP_PREFIX_NONE,
	DUMP_PREFIX_ADDRESS,
	DUMP_PREFIX_OFFSET,
};

/* Two lowercase (uppercase) hex digits of byte at buf; returns buf + 2. */
static inline char *hex_byte_pack(char *buf, u8 byte)
{
	*buf++ = hex_asc_hi(byte);
	*buf++ = hex_asc_lo(byte);
	return buf;
}

static inline char *hex_byte_pack_upper(char *buf, u8 byte)
{
	*buf++ = hex_asc_upper_hi(byte);
	*buf++ = hex_asc_upper_lo(byte);
	return buf;
}

/* 0..15 for a hex digit of either case, -1 for anything else. */
int hex_to_bin(unsigned char ch);
/* Reads 2 * count digits; 0, or -EINVAL at the first non-hex character. */
int __must_check hex2bin(u8 *dst, const char *src, size_t count);
/* Writes 2 * count lowercase digits, no NUL; returns dst + 2 * count. */
char *bin2hex(char *dst, const void *src, size_t count);

/* One dump line of up to rowsize (16 or 32) bytes; the length, or the length needed on overflow. */
int hex_dump_to_buffer(const void *buf, size_t len, int rowsize, int groupsize, char *linebuf,
		       size_t linebuflen, bool ascii);
void print_hex_dump(const char *level, const char *prefix_str, int prefix_type, int rowsize,
		    int groupsize, const void *buf, size_t len, bool ascii);
