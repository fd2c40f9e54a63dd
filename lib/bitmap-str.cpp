/* Parsing and printing bitmaps as hex masks and as range lists. */
#include <vorex/bitmap.h>
#include <vorex/bitmap_str.h>
#include <vorex/ctype.h>
#include <vorex/err.h>
#include <vorex/errno.h>
#include <vorex/hex.h>
#include <vorex/kasprintf.h>
#include <vorex/kstrtox.h>
#include <vorex/slab.h>
#include <vorex/sprintf.h>
#include <vorex/string.h>
#include <vorex/uaccess.h>

#ifndef PAGE_SIZE
#define PAGE_SIZE 4096UL
#endif

/*
 * Seam until the file-system helpers provide it: copy a window of a
 * buffer the way a read of a virtual file does.
 */
__weak ssize_t memory_read_from_buffer(void *to, size_t count, loff_t *ppos, const void *from, size_t available)
{
	loff_t pos = *ppos;

	if (pos < 0)
		return -EINVAL;
	if ((size_t)pos >= available)
		return 0;
	if (count > available - pos)
		count = available - pos;
	memcpy(to, static_cast<const char *>(from) + pos, count);
	*ppos = pos + count;
	return count;
}

static inline bool end_of_str(char c)
{
	return c == '\0' || c == '\n';
}

static inline bool __end_of_region(char c)
{
	return isspace(c) || c == ',';
}

static inline bool end_of_region(char c)
{
	return __end_of_region(c) || end_of_str(c);
}

/* A NUL-terminated kernel copy of ulen user bytes. */
static char *dup_user_nul(const char __user *ubuf, unsigned int ulen, int *err)
{
	char *buf = static_cast<char *>(kmalloc((size_t)ulen + 1, GFP_KERNEL));

	if (!buf) {
		*err = -ENOMEM;
		return nullptr;
	}
	if (copy_from_user(buf, ubuf, ulen)) {
		kfree(buf);
		*err = -EFAULT;
		return nullptr;
	}
	buf[ulen] = '\0';
	return buf;
}

/* Stores one 32-bit chunk; chunk 2k is the low half of word k. */
static void bitmap_set_chunk(unsigned long *maskp, unsigned int chunk, u32 val)
{
	unsigned long *w = &maskp[chunk / 2];
	unsigned int shift = (chunk % 2) * 32;

	*w = (*w & ~(0xffffffffUL << shift)) | ((unsigned long)val << shift);
}

int bitmap_parse(const char *start, unsigned int buflen, unsigned long *maskp, int nmaskbits)
{
	/* The text ends at the first newline or at buflen; walk it backwards by index. */
	long end = (long)(strnchrnul(start, buflen, '\n') - start) - 1;
	int chunks = (int)BITS_TO_U32(nmaskbits);
	int chunk, unset_bit;

	for (chunk = 0;; chunk++) {
		while (end >= 0 && __end_of_region(start[end]))
			end--;
		if (end < 0)
			break;

		if (!chunks--)
			return -EOVERFLOW;

		u32 num = 0;
		int i;
		for (i = 0; i < 32; i += 4) {
			int c = hex_to_bin(start[end--]);

			if (c < 0)
				return -EINVAL;
			num |= (u32)c << i;
			if (end < 0 || __end_of_region(start[end]))
				break;
		}
		/*
		 * Eight digits and the group goes on: a ninth digit does not
		 * fit the chunk, anything else is no digit at all.
		 */
		if (i == 32)
			return hex_to_bin(start[end]) >= 0 ? -EOVERFLOW : -EINVAL;
		bitmap_set_chunk(maskp, chunk, num);
	}

	unset_bit = ((int)BITS_TO_U32(nmaskbits) - chunks) * 32;
	if (unset_bit < nmaskbits) {
		bitmap_clear(maskp, unset_bit, nmaskbits - unset_bit);
		return 0;
	}

	if (find_next_bit(maskp, unset_bit, nmaskbits) != (unsigned long)unset_bit)
		return -EOVERFLOW;

	return 0;
}

int bitmap_parse_user(const char __user *ubuf, unsigned int ulen, unsigned long *maskp, int nmaskbits)
{
	int ret = 0;
	char *buf = dup_user_nul(ubuf, ulen, &ret);

	if (!buf)
		return ret;
	ret = bitmap_parse(buf, ~0U, maskp, nmaskbits);
	kfree(buf);
	return ret;
}

/* One region: from start to end, the first off bits of every group of group_len. */
struct region {
	unsigned int start;
	unsigned int off;
	unsigned int group_len;
	unsigned int end;
	unsigned int nbits;
};

static void bitmap_set_region(const struct region *r, unsigned long *bitmap)
{
	/* 64-bit cursor: a huge group length must not wrap back into the range. */
	for (u64 start = r->start; start <= r->end; start += r->group_len) {
		unsigned int left = r->end - (unsigned int)start + 1;

		bitmap_set(bitmap, (unsigned int)start, left < r->off ? left : r->off);
	}
}

static int bitmap_check_region(const struct region *r)
{
	if (r->start > r->end || r->group_len == 0 || r->off > r->group_len)
		return -EINVAL;
	if (r->end >= r->nbits)
		return -ERANGE;
	return 0;
}

/* A decimal number or "N" (the last bit); the text after it, or an error pointer. */
static const char *bitmap_getnum(const char *str, unsigned int *num, unsigned int lastbit)
{
	unsigned long long n;
	unsigned int len;

	if (str[0] == 'N') {
		*num = lastbit;
		return str + 1;
	}

	len = _parse_integer(str, 10, &n);
	if (!len)
		return static_cast<const char *>(ERR_PTR(-EINVAL));
	if ((len & KSTRTOX_OVERFLOW) || n != (unsigned int)n)
		return static_cast<const char *>(ERR_PTR(-EOVERFLOW));

	*num = (unsigned int)n;
	return str + len;
}

/* Start of the next region, or null at the end of the text. */
static const char *bitmap_find_region(const char *str)
{
	while (__end_of_region(*str))
		str++;

	return end_of_str(*str) ? nullptr : str;
}

/* Parses a region into r; the text after it, null if it was the last, or an error pointer. */
static const char *bitmap_parse_region(const char *str, struct region *r)
{
	unsigned int lastbit = r->nbits - 1;

	if (!strncasecmp(str, "all", 3)) {
		r->start = 0;
		r->end = lastbit;
		str += 3;

		goto check_pattern;
	}

	str = bitmap_getnum(str, &r->start, lastbit);
	if (IS_ERR(str))
		return str;

	if (end_of_region(*str))
		goto no_end;

	if (*str != '-')
		return static_cast<const char *>(ERR_PTR(-EINVAL));

	str = bitmap_getnum(str + 1, &r->end, lastbit);
	if (IS_ERR(str))
		return str;

check_pattern:
	if (end_of_region(*str))
		goto no_pattern;

	if (*str != ':')
		return static_cast<const char *>(ERR_PTR(-EINVAL));

	str = bitmap_getnum(str + 1, &r->off, lastbit);
	if (IS_ERR(str))
		return str;

	if (*str != '/')
		return static_cast<const char *>(ERR_PTR(-EINVAL));

	return bitmap_getnum(str + 1, &r->group_len, lastbit);

no_end:
	r->end = r->start;
no_pattern:
	r->off = r->end + 1;
	r->group_len = r->end + 1;

	return end_of_str(*str) ? nullptr : str;
}

int bitmap_parselist(const char *buf, unsigned long *maskp, int nmaskbits)
{
	struct region r;
	long ret;

	r.nbits = nmaskbits;
	bitmap_zero(maskp, r.nbits);

	while (buf) {
		buf = bitmap_find_region(buf);
		if (buf == nullptr)
			return 0;

		buf = bitmap_parse_region(buf, &r);
		if (IS_ERR(buf))
			return (int)PTR_ERR(buf);

		ret = bitmap_check_region(&r);
		if (ret)
			return (int)ret;

		bitmap_set_region(&r, maskp);
	}

	return 0;
}

int bitmap_parselist_user(const char __user *ubuf, unsigned int ulen, unsigned long *maskp, int nmaskbits)
{
	int ret = 0;
	char *buf = dup_user_nul(ubuf, ulen, &ret);

	if (!buf)
		return ret;
	ret = bitmap_parselist(buf, maskp, nmaskbits);
	kfree(buf);
	return ret;
}

int bitmap_print_to_pagebuf(bool list, char *buf, const unsigned long *maskp, int nmaskbits)
{
	ptrdiff_t len = PAGE_SIZE - ((unsigned long)buf & (PAGE_SIZE - 1));

	return list ? scnprintf(buf, len, "%*pbl\n", nmaskbits, maskp) : scnprintf(buf, len, "%*pb\n", nmaskbits, maskp);
}

static int bitmap_print_to_buf(bool list, char *buf, const unsigned long *maskp, int nmaskbits, loff_t off,
			       size_t count)
{
	const char *fmt = list ? "%*pbl\n" : "%*pb\n";
	ssize_t size;
	char *data;

	data = kasprintf(GFP_KERNEL, fmt, nmaskbits, maskp);
	if (!data)
		return -ENOMEM;

	size = memory_read_from_buffer(buf, count, &off, data, strlen(data) + 1);
	kfree(data);

	return (int)size;
}

int bitmap_print_bitmask_to_buf(char *buf, const unsigned long *maskp, int nmaskbits, loff_t off, size_t count)
{
	return bitmap_print_to_buf(false, buf, maskp, nmaskbits, off, count);
}

int bitmap_print_list_to_buf(char *buf, const unsigned long *maskp, int nmaskbits, loff_t off, size_t count)
{
	return bitmap_print_to_buf(true, buf, maskp, nmaskbits, off, count);
}
