/* Small string library of the real-mode setup. */
#include "boot.h"
#include "strtox.h"

extern "C" {

void *memcpy(void *d, const void *s, size_t n)
{
	u8 *dp = (u8 *)d;
	const u8 *sp = (const u8 *)s;

	while (n--)
		*dp++ = *sp++;
	return d;
}

void *memset(void *d, int c, size_t n)
{
	u8 *dp = (u8 *)d;

	while (n--)
		*dp++ = (u8)c;
	return d;
}

int memcmp(const void *a, const void *b, size_t n)
{
	const u8 *x = (const u8 *)a, *y = (const u8 *)b;

	for (; n; n--, x++, y++)
		if (*x != *y)
			return 1;
	return 0;
}

size_t strlen(const char *s)
{
	const char *p = s;

	while (*p)
		p++;
	return p - s;
}

size_t strnlen(const char *s, size_t max)
{
	size_t n = 0;

	while (n < max && s[n])
		n++;
	return n;
}

int strncmp(const char *a, const char *b, size_t n)
{
	for (; n; n--, a++, b++) {
		if (*a != *b)
			return (u8)*a - (u8)*b;
		if (!*a)
			break;
	}
	return 0;
}

}

unsigned long long simple_strtoull(const char *s, const char **endp, unsigned base)
{
	const char *end;
	unsigned long long v = boot_strtox::parse_number(s, &end, base);

	if (endp)
		*endp = end;
	return v;
}
