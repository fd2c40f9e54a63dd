/*
 * String and byte-array routines. Bytes compare as unsigned; the
 * case-insensitive routines lowercase through the _ctype table.
 */
#include <vorex/string.h>
#include <vorex/ctype.h>
#include <vorex/errno.h>
#include <vorex/bug.h>

#ifndef INT_MAX
#define INT_MAX __INT_MAX__
#endif
#ifndef SHRT_MAX
#define SHRT_MAX __SHRT_MAX__
#endif

const char hex_asc[] = "0123456789abcdef";
const char hex_asc_upper[] = "0123456789ABCDEF";

namespace {

constexpr unsigned long ONES = 0x0101010101010101UL;
constexpr unsigned long HIGHS = 0x8080808080808080UL;

/* Non-zero with the high bit of the first zero byte set (and maybe later ones). */
inline unsigned long has_zero(unsigned long w)
{
	return (w - ONES) & ~w & HIGHS;
}

/*
 * Loads 8 bytes of a string. The bytes after its NUL only ever become zeros
 * in the caller, so a load that would cross into the next page (which may
 * be unmapped) reads bytewise up to the NUL and supplies zeros after it.
 * Host builds run the same loads with the address checker off here: the
 * bytes past the NUL lie outside the string's object but inside its page.
 */
#ifdef VOREX_HOST_TEST
__attribute__((no_sanitize("address")))
#endif
inline unsigned long load_word_zeropad(const char *p)
{
	unsigned long w = 0;

	if ((reinterpret_cast<unsigned long>(p) & 4095) <= 4096 - 8) {
		__builtin_memcpy(&w, p, 8);
		return w;
	}
	for (int i = 0; i < 8; i++) {
		unsigned char c = static_cast<unsigned char>(p[i]);
		if (!c)
			break;
		w |= static_cast<unsigned long>(c) << (8 * i);
	}
	return w;
}

inline void store_word(char *p, unsigned long w)
{
	__builtin_memcpy(p, &w, 8);
}

} // namespace

char *strcpy(char *dest, const char *src)
{
	char *tmp = dest;

	while ((*dest++ = *src++) != '\0')
		;
	return tmp;
}

char *stpcpy(char *__restrict__ dest, const char *__restrict__ src)
{
	while ((*dest++ = *src++) != '\0')
		;
	return --dest;
}

char *strncpy(char *dest, const char *src, size_t count)
{
	char *tmp = dest;

	while (count) {
		if ((*tmp = *src) != 0)
			src++;
		tmp++;
		count--;
	}
	return dest;
}

ssize_t sized_strscpy(char *dest, const char *src, size_t count)
{
	size_t max = count;
	size_t res = 0;

	if (count == 0 || WARN_ON_ONCE(count > INT_MAX))
		return -E2BIG;

	while (max >= 8) {
		unsigned long c = load_word_zeropad(src + res);
		unsigned long z = has_zero(c);

		if (z) {
			unsigned int idx = __builtin_ctzl(z) / 8;
			unsigned long keep = idx ? (~0UL >> (64 - 8 * idx)) : 0;
			store_word(dest + res, c & keep);
			return res + idx;
		}
		if (max == 8) {
			store_word(dest + res, c & 0x00ffffffffffffffUL);
			return -E2BIG;
		}
		store_word(dest + res, c);
		res += 8;
		max -= 8;
	}

	while (max > 1) {
		char c = src[res];
		dest[res] = c;
		if (!c)
			return res;
		res++;
		max--;
	}

	dest[res] = '\0';
	return src[res] ? -E2BIG : static_cast<ssize_t>(res);
}

char *strcat(char *dest, const char *src)
{
	char *tmp = dest;

	while (*dest)
		dest++;
	while ((*dest++ = *src++) != '\0')
		;
	return tmp;
}

char *strncat(char *dest, const char *src, size_t count)
{
	char *tmp = dest;

	if (count) {
		while (*dest)
			dest++;
		while ((*dest++ = *src++) != 0) {
			if (--count == 0) {
				*dest = '\0';
				break;
			}
		}
	}
	return tmp;
}

size_t strlcat(char *dest, const char *src, size_t count)
{
	size_t dsize = strnlen(dest, count);
	size_t len = strlen(src);
	size_t res = dsize + len;

	/* No terminator within count: the caller's buffer is broken; touch nothing. */
	if (WARN_ON_ONCE(dsize >= count))
		return res;

	dest += dsize;
	count -= dsize;
	if (len >= count)
		len = count - 1;
	__builtin_memcpy(dest, src, len);
	dest[len] = 0;
	return res;
}

int strcmp(const char *s1, const char *s2)
{
	unsigned char c1, c2;

	for (;;) {
		c1 = *s1++;
		c2 = *s2++;
		if (c1 != c2)
			return c1 < c2 ? -1 : 1;
		if (!c1)
			break;
	}
	return 0;
}

int strncmp(const char *s1, const char *s2, size_t count)
{
	unsigned char c1, c2;

	while (count) {
		c1 = *s1++;
		c2 = *s2++;
		if (c1 != c2)
			return c1 < c2 ? -1 : 1;
		if (!c1)
			break;
		count--;
	}
	return 0;
}

int strcasecmp(const char *s1, const char *s2)
{
	int c1, c2;

	do {
		c1 = tolower(*s1++);
		c2 = tolower(*s2++);
	} while (c1 == c2 && c1 != 0);
	return c1 - c2;
}

int strncasecmp(const char *s1, const char *s2, size_t len)
{
	unsigned char c1, c2;

	if (!len)
		return 0;

	do {
		c1 = *s1++;
		c2 = *s2++;
		if (!c1 || !c2)
			break;
		if (c1 == c2)
			continue;
		c1 = tolower(c1);
		c2 = tolower(c2);
		if (c1 != c2)
			break;
	} while (--len);
	return static_cast<int>(c1) - static_cast<int>(c2);
}

char *strchr(const char *s, int c)
{
	for (; *s != static_cast<char>(c); ++s)
		if (*s == '\0')
			return nullptr;
	return const_cast<char *>(s);
}

char *strchrnul(const char *s, int c)
{
	while (*s && *s != static_cast<char>(c))
		s++;
	return const_cast<char *>(s);
}

char *strrchr(const char *s, int c)
{
	const char *last = nullptr;

	do {
		if (*s == static_cast<char>(c))
			last = s;
	} while (*s++);
	return const_cast<char *>(last);
}

char *strnchr(const char *s, size_t count, int c)
{
	while (count--) {
		if (*s == static_cast<char>(c))
			return const_cast<char *>(s);
		if (*s++ == '\0')
			break;
	}
	return nullptr;
}

char *strnchrnul(const char *s, size_t count, int c)
{
	while (count-- && *s && *s != static_cast<char>(c))
		s++;
	return const_cast<char *>(s);
}

size_t strlen(const char *s)
{
	const char *sc;

	for (sc = s; *sc != '\0'; ++sc)
		;
	return sc - s;
}

size_t strnlen(const char *s, size_t count)
{
	const char *sc;

	for (sc = s; count-- && *sc != '\0'; ++sc)
		;
	return sc - s;
}

size_t strspn(const char *s, const char *accept)
{
	const char *p;

	for (p = s; *p != '\0'; ++p)
		if (!strchr(accept, *p))
			break;
	return p - s;
}

size_t strcspn(const char *s, const char *reject)
{
	const char *p;

	for (p = s; *p != '\0'; ++p)
		if (strchr(reject, *p))
			break;
	return p - s;
}

char *strpbrk(const char *cs, const char *ct)
{
	for (const char *sc1 = cs; *sc1 != '\0'; ++sc1)
		for (const char *sc2 = ct; *sc2 != '\0'; ++sc2)
			if (*sc1 == *sc2)
				return const_cast<char *>(sc1);
	return nullptr;
}

char *strsep(char **s, const char *ct)
{
	char *sbegin = *s;
	char *end;

	if (sbegin == nullptr)
		return nullptr;

	end = strpbrk(sbegin, ct);
	if (end)
		*end++ = '\0';
	*s = end;
	return sbegin;
}

/* Whether s1 starts with the first n bytes of s2 (stops at s1's NUL). */
static bool starts_with(const char *s1, const char *s2, size_t n)
{
	for (size_t i = 0; i < n; i++)
		if (s1[i] != s2[i])
			return false;
	return true;
}

char *strstr(const char *s1, const char *s2)
{
	size_t l1, l2;

	l2 = strlen(s2);
	if (!l2)
		return const_cast<char *>(s1);
	l1 = strlen(s1);
	while (l1 >= l2) {
		l1--;
		if (starts_with(s1, s2, l2))
			return const_cast<char *>(s1);
		s1++;
	}
	return nullptr;
}

char *strnstr(const char *s1, const char *s2, size_t len)
{
	size_t l2 = strlen(s2);

	if (!l2)
		return const_cast<char *>(s1);
	while (len >= l2) {
		len--;
		if (starts_with(s1, s2, l2))
			return const_cast<char *>(s1);
		if (!*s1)
			break;
		s1++;
	}
	return nullptr;
}

int memcmp(const void *a, const void *b, size_t count)
{
	const unsigned char *su1 = static_cast<const unsigned char *>(a);
	const unsigned char *su2 = static_cast<const unsigned char *>(b);

	while (count >= 8) {
		unsigned long w1, w2;
		__builtin_memcpy(&w1, su1, 8);
		__builtin_memcpy(&w2, su2, 8);
		if (w1 != w2)
			break;
		su1 += 8;
		su2 += 8;
		count -= 8;
	}
	for (; count > 0; ++su1, ++su2, count--)
		if (*su1 != *su2)
			return static_cast<int>(*su1) - static_cast<int>(*su2);
	return 0;
}

int bcmp(const void *a, const void *b, size_t count)
{
	return memcmp(a, b, count);
}

void *memchr(const void *s, int c, size_t n)
{
	const unsigned char *p = static_cast<const unsigned char *>(s);

	while (n-- != 0)
		if (static_cast<unsigned char>(c) == *p++)
			return const_cast<unsigned char *>(p - 1);
	return nullptr;
}

void *memscan(void *addr, int c, size_t size)
{
	unsigned char *p = static_cast<unsigned char *>(addr);

	while (size) {
		if (*p == static_cast<unsigned char>(c))
			return p;
		p++;
		size--;
	}
	return p;
}

static void *check_bytes8(const u8 *start, u8 value, unsigned int bytes)
{
	while (bytes) {
		if (*start != value)
			return const_cast<u8 *>(start);
		start++;
		bytes--;
	}
	return nullptr;
}

void *memchr_inv(const void *start, int c, size_t bytes)
{
	u8 value = c;
	u64 value64;
	unsigned int words, prefix;

	if (bytes <= 16)
		return check_bytes8(static_cast<const u8 *>(start), value, bytes);

	value64 = value * 0x0101010101010101ULL;
	prefix = reinterpret_cast<unsigned long>(start) % 8;
	if (prefix) {
		u8 *r;

		prefix = 8 - prefix;
		r = static_cast<u8 *>(check_bytes8(static_cast<const u8 *>(start), value, prefix));
		if (r)
			return r;
		start = static_cast<const u8 *>(start) + prefix;
		bytes -= prefix;
	}

	words = bytes / 8;
	while (words) {
		if (*static_cast<const u64 *>(start) != value64)
			return check_bytes8(static_cast<const u8 *>(start), value, 8);
		start = static_cast<const u8 *>(start) + 8;
		words--;
	}

	return check_bytes8(static_cast<const u8 *>(start), value, bytes % 8);
}
