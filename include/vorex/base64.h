/* Base64 with the standard alphabet of RFC 4648 and '=' padding. */
#pragma once

#include <vorex/const.h>
#include <vorex/types.h>

#define BASE64_CHARS(nbytes) (DIV_ROUND_UP((nbytes), 3) * 4)

/* Characters written (a multiple of 4, no NUL). */
int base64_encode(const u8 *src, int srclen, char *dst);
/* Bytes written, or -1 for a character outside the alphabet or stray bits. */
int base64_decode(const char *src, int srclen, u8 *dst);
