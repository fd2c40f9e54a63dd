/* UCS-2 string length, comparison, copy and conversion to UTF-8 (no surrogates). */
#include <vorex/bug.h>
#include <vorex/errno.h>
#include <vorex/ucs2_string.h>

unsigned long ucs2_strnlen(const ucs2_char_t *s, size_t maxlength)
{
	unsigned long length = 0;

	/* The bound first: no unit past maxlength is read. */
	while (length < maxlength && s[length] != 0)
		length++;
	return length;
}

unsigned long ucs2_strlen(const ucs2_char_t *s)
{
	return ucs2_strnlen(s, ~0UL);
}

/* Size in bytes of the string, without its terminator. */
unsigned long ucs2_strsize(const ucs2_char_t *data, unsigned long maxlength)
{
	return ucs2_strnlen(data, maxlength / sizeof(ucs2_char_t)) * sizeof(ucs2_char_t);
}

/*
 * Copies at most count units, terminator included: the length on success,
 * -E2BIG (with dst truncated and terminated) when src does not fit.
 */
ssize_t ucs2_strscpy(ucs2_char_t *dst, const ucs2_char_t *src, size_t count)
{
	if (count == 0 || WARN_ON_ONCE(count > 0x3fffffffUL))
		return -E2BIG;

	for (size_t i = 0; i < count; i++) {
		ucs2_char_t c = src[i];

		dst[i] = c;
		if (!c)
			return (ssize_t)i;
	}
	dst[count - 1] = 0;
	return -E2BIG;
}

int ucs2_strncmp(const ucs2_char_t *a, const ucs2_char_t *b, size_t len)
{
	while (1) {
		if (len == 0)
			return 0;
		if (*a < *b)
			return -1;
		if (*a > *b)
			return 1;
		if (*a == 0) /* implies *b == 0 */
			return 0;
		a++;
		b++;
		len--;
	}
}

static unsigned int utf8_len(ucs2_char_t c)
{
	return c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
}

unsigned long ucs2_utf8size(const ucs2_char_t *src)
{
	unsigned long j = 0;

	for (unsigned long i = 0; src[i]; i++)
		j += utf8_len(src[i]);
	return j;
}

unsigned long ucs2_as_utf8(u8 *dest, const ucs2_char_t *src, unsigned long maxlength)
{
	unsigned long j = 0;
	unsigned long limit = ucs2_strnlen(src, maxlength);

	for (unsigned long i = 0; maxlength && i < limit; i++) {
		u16 c = src[i];
		unsigned int n = utf8_len(c);

		if (n > maxlength)
			break;
		maxlength -= n;
		if (n == 1) {
			dest[j++] = (u8)c;
		} else if (n == 2) {
			dest[j++] = (u8)(0xc0 | (c >> 6));
			dest[j++] = (u8)(0x80 | (c & 0x3f));
		} else {
			dest[j++] = (u8)(0xe0 | (c >> 12));
			dest[j++] = (u8)(0x80 | ((c >> 6) & 0x3f));
			dest[j++] = (u8)(0x80 | (c & 0x3f));
		}
	}
	if (maxlength)
		dest[j] = '\0';
	return j;
}
