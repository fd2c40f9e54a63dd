/* Base64 encoding and decoding (RFC 4648 standard alphabet, '=' padding). */
#include <vorex/base64.h>

static const char base64_table[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64_encode(const u8 *src, int srclen, char *dst)
{
	u32 ac = 0;
	int bits = 0;
	char *cp = dst;

	for (int i = 0; i < srclen; i++) {
		ac = (ac << 8) | src[i];
		bits += 8;
		do {
			bits -= 6;
			*cp++ = base64_table[(ac >> bits) & 0x3f];
		} while (bits >= 6);
	}
	if (bits) {
		*cp++ = base64_table[(ac << (6 - bits)) & 0x3f];
		bits -= 6;
	}
	while (bits < 0) {
		*cp++ = '=';
		bits += 2;
	}
	return (int)(cp - dst);
}

static int base64_value(char c)
{
	for (int i = 0; i < 64; i++)
		if (base64_table[i] == c)
			return i;
	return -1;
}

int base64_decode(const char *src, int srclen, u8 *dst)
{
	u32 ac = 0;
	int bits = 0;
	u8 *bp = dst;

	for (int i = 0; i < srclen; i++) {
		const char c = src[i];

		if (c == '=') {
			/* Padding: six zero bits, and any complete byte is dropped. */
			ac = (ac << 6);
			bits += 6;
			if (bits >= 8)
				bits -= 8;
			continue;
		}
		int v = c ? base64_value(c) : -1;
		if (v < 0)
			return -1;
		ac = (ac << 6) | (u32)v;
		bits += 6;
		if (bits >= 8) {
			bits -= 8;
			*bp++ = (u8)(ac >> bits);
		}
	}
	if (ac & ((1u << bits) - 1))
		return -1;
	return (int)(bp - dst);
}
