/* Memory and string routines of the boot image (decompressor and EFI stub). */
#include "misc.h"
#include "../strtox.h"

extern "C" {

void *memmove(void *dst, const void *src, size_t n)
{
	u8 *d = static_cast<u8 *>(dst);
	const u8 *s = static_cast<const u8 *>(src);

	if (d == s || n == 0)
		return dst;
	if (d < s || d >= s + n) {
		for (size_t i = 0; i < n; i++)
			d[i] = s[i];
	} else {
		for (size_t i = n; i-- > 0;)
			d[i] = s[i];
	}
	return dst;
}

void *memcpy(void *dst, const void *src, size_t n)
{
	u8 *d = static_cast<u8 *>(dst);
	const u8 *s = static_cast<const u8 *>(src);

	/* A forward copy into an overlapping higher destination would corrupt the data. */
	if (d > s && d < s + n) {
		boot_warn("Avoiding potentially unsafe overlapping memcpy()!");
		return memmove(dst, src, n);
	}
	for (size_t i = 0; i < n; i++)
		d[i] = s[i];
	return dst;
}

void *memset(void *s, int c, size_t n)
{
	u8 *p = static_cast<u8 *>(s);

	for (size_t i = 0; i < n; i++)
		p[i] = static_cast<u8>(c);
	return s;
}

int memcmp(const void *a, const void *b, size_t n)
{
	const u8 *x = static_cast<const u8 *>(a);
	const u8 *y = static_cast<const u8 *>(b);

	for (size_t i = 0; i < n; i++)
		if (x[i] != y[i])
			return 1;
	return 0;
}

int strcmp(const char *a, const char *b)
{
	while (*a && *a == *b) {
		a++;
		b++;
	}
	return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}

int strncmp(const char *a, const char *b, size_t n)
{
	for (; n; n--, a++, b++) {
		if (*a != *b)
			return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
		if (!*a)
			break;
	}
	return 0;
}

size_t strlen(const char *s)
{
	size_t n = 0;

	while (s[n])
		n++;
	return n;
}

size_t strnlen(const char *s, size_t max)
{
	size_t n = 0;

	while (n < max && s[n])
		n++;
	return n;
}

char *strstr(const char *hay, const char *needle)
{
	size_t ln = strlen(needle);

	if (!ln)
		return const_cast<char *>(hay);
	for (size_t lh = strlen(hay); lh >= ln; lh--, hay++)
		if (!memcmp(hay, needle, ln))
			return const_cast<char *>(hay);
	return nullptr;
}

}

unsigned long long simple_strtoull(const char *s, char **endp, unsigned int base)
{
	const char *end;
	unsigned long long v = boot_strtox::parse_number(s, &end, base);

	if (endp)
		*endp = const_cast<char *>(end);
	return v;
}

long simple_strtol(const char *s, char **endp, unsigned int base)
{
	if (*s == '-')
		return -static_cast<long>(simple_strtoull(s + 1, endp, base));
	return static_cast<long>(simple_strtoull(s, endp, base));
}
