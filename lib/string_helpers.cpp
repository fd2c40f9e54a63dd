/* Human-readable sizes, escaping and unescaping, trimming, keyword matching and name arrays. */
#include <vorex/bug.h>
#include <vorex/const.h>
#include <vorex/ctype.h>
#include <vorex/err.h>
#include <vorex/errno.h>
#include <vorex/hex.h>
#include <vorex/kasprintf.h>
#include <vorex/printk.h>
#include <vorex/slab.h>
#include <vorex/sprintf.h>
#include <vorex/string.h>
#include <vorex/string_helpers.h>

#ifndef PAGE_SIZE
#define PAGE_SIZE 4096
#endif
#define PATH_MAX 4096

/*
 * Seams until processes, files and the device model exist: weak references
 * that stay null while nobody provides them.
 */
int get_cmdline(struct task_struct *task, char *buffer, int buflen) __weak;
char *file_path(struct file *file, char *buf, int buflen) __weak;
void *__devres_alloc_node(void (*release)(struct device *dev, void *res), size_t size, gfp_t gfp, int nid,
			  const char *name) __weak;
void devres_free(void *res) __weak;
void devres_add(struct device *dev, void *res) __weak;

static char *dup_string(const char *s, gfp_t gfp)
{
	size_t len = strlen(s) + 1;
	char *p = static_cast<char *>(kmalloc(len, gfp));

	if (p)
		memcpy(p, s, len);
	return p;
}

int string_get_size(u64 size, u64 blk_size, const enum string_size_units units, char *buf, int len)
{
	const unsigned int units_base = units & STRING_UNITS_MASK;
	static const char *const units_10[] = {"", "k", "M", "G", "T", "P", "E", "Z", "Y"};
	static const char *const units_2[] = {"", "Ki", "Mi", "Gi", "Ti", "Pi", "Ei", "Zi", "Yi"};
	static const char *const *const units_str[] = {units_10, units_2};
	static const unsigned int divisor[] = {1000, 1024};
	static const unsigned int rounding[] = {500, 50, 5};
	unsigned int i = 0, j;
	u32 remainder = 0, sf_cap;
	char tmp[8];
	const char *unit;

	tmp[0] = '\0';

	if (blk_size == 0)
		size = 0;
	if (size == 0)
		goto out;

	/* size * blk_size = coefficient * divisor^i, each factor first brought under 2^32 */
	while (blk_size >> 32) {
		blk_size /= divisor[units_base];
		i++;
	}
	while (size >> 32) {
		size /= divisor[units_base];
		i++;
	}
	size *= blk_size;

	while (size >= divisor[units_base]) {
		remainder = (u32)(size % divisor[units_base]);
		size /= divisor[units_base];
		i++;
	}

	/* Two decimals below 10, one below 100, none above. */
	sf_cap = (u32)size;
	for (j = 0; sf_cap * 10 < 1000; j++)
		sf_cap *= 10;

	if (units_base == STRING_UNITS_2) {
		/* The remainder counts 1024ths: make it thousandths. */
		remainder *= 1000;
		remainder >>= 10;
	}

	/* Round half up at the last printed digit, carrying into the integer part. */
	remainder += rounding[j];
	if (remainder >= 1000) {
		remainder -= 1000;
		size += 1;
	}

	if (j) {
		snprintf(tmp, sizeof(tmp), ".%03u", remainder);
		tmp[j + 1] = '\0';
	}

out:
	if (i >= ARRAY_SIZE(units_2))
		unit = "UNK";
	else
		unit = units_str[units_base][i];

	return snprintf(buf, len, "%u%s%s%s%s", (u32)size, tmp, (units & STRING_UNITS_NO_SPACE) ? "" : " ", unit,
			(units & STRING_UNITS_NO_BYTES) ? "" : "B");
}

/* Output cursor that counts everything but stores only inside the buffer. */
struct escape_out {
	char *dst;
	size_t osz;
	size_t pos;

	void put(char c)
	{
		if (pos < osz)
			dst[pos] = c;
		pos++;
	}
	void put2(char a, char b)
	{
		put(a);
		put(b);
	}
};

static bool escape_space(unsigned char c, escape_out &o)
{
	char to;

	switch (c) {
	case '\n': to = 'n'; break;
	case '\r': to = 'r'; break;
	case '\t': to = 't'; break;
	case '\v': to = 'v'; break;
	case '\f': to = 'f'; break;
	default: return false;
	}
	o.put2('\\', to);
	return true;
}

static bool escape_special(unsigned char c, escape_out &o)
{
	char to;

	switch (c) {
	case '\\': to = '\\'; break;
	case '\a': to = 'a'; break;
	case '\e': to = 'e'; break;
	case '"': to = '"'; break;
	default: return false;
	}
	o.put2('\\', to);
	return true;
}

static bool escape_null(unsigned char c, escape_out &o)
{
	if (c)
		return false;
	o.put2('\\', '0');
	return true;
}

static void escape_octal(unsigned char c, escape_out &o)
{
	o.put('\\');
	o.put((char)(((c >> 6) & 0x07) + '0'));
	o.put((char)(((c >> 3) & 0x07) + '0'));
	o.put((char)(((c >> 0) & 0x07) + '0'));
}

static void escape_hex(unsigned char c, escape_out &o)
{
	o.put2('\\', 'x');
	o.put2(hex_asc_hi(c), hex_asc_lo(c));
}

int string_escape_mem(const char *src, size_t isz, char *dst, size_t osz, unsigned int flags, const char *only)
{
	escape_out o = {dst, osz, 0};
	/* The dictionary search includes the terminator: NUL is always a member. */
	bool is_dict = only && *only;
	bool is_append = flags & ESCF_APPEND;

	while (isz--) {
		unsigned char c = *src++;
		bool in_dict = is_dict && strchr(only, c);

		/* Not in the dictionary and escaping only its members: copy. */
		if (is_dict && !is_append && !in_dict) {
			o.put(c);
			continue;
		}

		/* Classes allowed through unchanged, unless the dictionary adds this byte. */
		if (!(is_append && in_dict) &&
		    (((flags & ESCF_NONASCII_NONPRINT) && isascii(c) && isprint(c)) ||
		     ((flags & ESCF_NONPRINT) && isprint(c)) || ((flags & ESCF_NONASCII) && isascii(c)))) {
			o.put(c);
			continue;
		}

		if ((flags & ESCF_SPACE) && escape_space(c, o))
			continue;
		if ((flags & ESCF_SPECIAL) && escape_special(c, o))
			continue;
		if ((flags & ESCF_NUL) && escape_null(c, o))
			continue;
		/* Octal and hex cover every byte, so they come last. */
		if (flags & ESCF_OCTAL) {
			escape_octal(c, o);
			continue;
		}
		if (flags & ESCF_HEX) {
			escape_hex(c, o);
			continue;
		}
		o.put(c);
	}
	return (int)o.pos;
}

static bool unescape_space(char **src, char **dst)
{
	char *p = *dst, *q = *src;

	switch (*q) {
	case 'n': *p = '\n'; break;
	case 'r': *p = '\r'; break;
	case 't': *p = '\t'; break;
	case 'v': *p = '\v'; break;
	case 'f': *p = '\f'; break;
	default: return false;
	}
	*dst += 1;
	*src += 1;
	return true;
}

static bool unescape_octal(char **src, char **dst)
{
	char *p = *dst, *q = *src;
	u8 num;

	if (!isodigit(*q))
		return false;

	num = (*q++) & 7;
	/* At most three digits, and never past 255. */
	while (num < 32 && isodigit(*q) && (q - *src < 3)) {
		num <<= 3;
		num += (*q++) & 7;
	}
	*p = (char)num;
	*dst += 1;
	*src = q;
	return true;
}

static bool unescape_hex(char **src, char **dst)
{
	char *p = *dst, *q = *src;
	int digit;
	u8 num;

	if (*q++ != 'x')
		return false;

	num = digit = hex_to_bin(*q++);
	if (digit < 0)
		return false;

	digit = hex_to_bin(*q);
	if (digit >= 0) {
		q++;
		num = (num << 4) | digit;
	}
	*p = (char)num;
	*dst += 1;
	*src = q;
	return true;
}

static bool unescape_special(char **src, char **dst)
{
	char *p = *dst, *q = *src;

	switch (*q) {
	case '\"': *p = '\"'; break;
	case '\\': *p = '\\'; break;
	case 'a': *p = '\a'; break;
	case 'e': *p = '\e'; break;
	default: return false;
	}
	*dst += 1;
	*src += 1;
	return true;
}

int string_unescape(char *src, char *dst, size_t size, unsigned int flags)
{
	char *out = dst;

	if (!size)
		size = ~(size_t)0;

	while (*src && --size) {
		if (src[0] == '\\' && src[1] != '\0' && size > 1) {
			src++;
			size--;

			if ((flags & UNESCF_SPACE) && unescape_space(&src, &out))
				continue;
			if ((flags & UNESCF_OCTAL) && unescape_octal(&src, &out))
				continue;
			if ((flags & UNESCF_HEX) && unescape_hex(&src, &out))
				continue;
			if ((flags & UNESCF_SPECIAL) && unescape_special(&src, &out))
				continue;

			*out++ = '\\';
		}
		*out++ = *src++;
	}
	*out = '\0';

	return (int)(out - dst);
}

char *kstrdup_quotable(const char *src, gfp_t gfp)
{
	size_t slen, dlen;
	char *dst;
	const int flags = ESCF_HEX;
	static const char esc[] = "\f\n\r\t\v\a\e\\\"";

	if (!src)
		return nullptr;
	slen = strlen(src);

	dlen = string_escape_mem(src, slen, nullptr, 0, flags, esc);
	dst = static_cast<char *>(kmalloc(dlen + 1, gfp));
	if (!dst)
		return nullptr;

	WARN_ON((size_t)string_escape_mem(src, slen, dst, dlen, flags, esc) != dlen);
	dst[dlen] = '\0';

	return dst;
}

char *kstrdup_quotable_cmdline(struct task_struct *task, gfp_t gfp)
{
	char *buffer, *quoted;
	int i, res = 0;

	buffer = static_cast<char *>(kmalloc(PAGE_SIZE, GFP_KERNEL));
	if (!buffer)
		return nullptr;

	if (get_cmdline)
		res = get_cmdline(task, buffer, PAGE_SIZE - 1);
	if (res < 0)
		res = 0;
	buffer[res] = '\0';

	/* Drop trailing NULs; res ends at the last non-NUL. */
	while (--res >= 0 && buffer[res] == '\0')
		;

	/* The NULs between arguments become blanks. */
	for (i = 0; i <= res; i++)
		if (buffer[i] == '\0')
			buffer[i] = ' ';

	quoted = kstrdup_quotable(buffer, gfp);
	kfree(buffer);
	return quoted;
}

char *kstrdup_quotable_file(struct file *file, gfp_t gfp)
{
	char *temp, *pathname;

	if (!file || !file_path)
		return dup_string("<unknown>", gfp);

	/* Room for a " (deleted)" suffix. */
	temp = static_cast<char *>(kmalloc(PATH_MAX + 11, GFP_KERNEL));
	if (!temp)
		return dup_string("<no_memory>", gfp);

	pathname = file_path(file, temp, PATH_MAX + 11);
	if (IS_ERR(pathname))
		pathname = dup_string("<too_long>", gfp);
	else
		pathname = kstrdup_quotable(pathname, gfp);

	kfree(temp);
	return pathname;
}

char *kstrdup_and_replace(const char *src, char old, char new_, gfp_t gfp)
{
	char *dst = dup_string(src, gfp);

	if (!dst)
		return nullptr;
	return strreplace(dst, old, new_);
}

char *strreplace(char *str, char old, char new_)
{
	char *s = str;

	for (; *s; ++s)
		if (*s == old)
			*s = new_;
	return str;
}

char *skip_spaces(const char *str)
{
	while (isspace(*str))
		++str;
	return (char *)str;
}

char *strim(char *s)
{
	size_t size;
	char *end;

	size = strlen(s);
	if (!size)
		return s;

	end = s + size - 1;
	while (end >= s && isspace(*end))
		end--;
	*(end + 1) = '\0';

	return skip_spaces(s);
}

bool sysfs_streq(const char *s1, const char *s2)
{
	while (*s1 && *s1 == *s2) {
		s1++;
		s2++;
	}

	if (*s1 == *s2)
		return true;
	if (!*s1 && *s2 == '\n' && !s2[1])
		return true;
	if (*s1 == '\n' && !s1[1] && !*s2)
		return true;
	return false;
}

int match_string(const char *const *array, size_t n, const char *string)
{
	for (size_t index = 0; index < n; index++) {
		const char *item = array[index];

		if (!item)
			break;
		if (!strcmp(item, string))
			return (int)index;
	}
	return -EINVAL;
}

int __sysfs_match_string(const char *const *array, size_t n, const char *str)
{
	for (size_t index = 0; index < n; index++) {
		const char *item = array[index];

		if (!item)
			break;
		if (sysfs_streq(item, str))
			return (int)index;
	}
	return -EINVAL;
}

void memcpy_and_pad(void *dest, size_t dest_len, const void *src, size_t count, int pad)
{
	if (dest_len > count) {
		memcpy(dest, src, count);
		memset(static_cast<char *>(dest) + count, pad, dest_len - count);
	} else {
		memcpy(dest, src, dest_len);
	}
}

char **kasprintf_strarray(gfp_t gfp, const char *prefix, size_t n)
{
	char **names;
	size_t i;

	names = static_cast<char **>(kcalloc(n + 1, sizeof(char *), gfp));
	if (!names)
		return nullptr;

	for (i = 0; i < n; i++) {
		names[i] = kasprintf(gfp, "%s-%zu", prefix, i);
		if (!names[i]) {
			kfree_strarray(names, i);
			return nullptr;
		}
	}
	return names;
}

void kfree_strarray(char **array, size_t n)
{
	if (!array)
		return;

	for (size_t i = 0; i < n; i++)
		kfree(array[i]);
	kfree(array);
}

struct strarray {
	char **array;
	size_t n;
};

void devm_kfree_strarray(struct device *dev, void *res)
{
	struct strarray *array = static_cast<struct strarray *>(res);

	kfree_strarray(array->array, array->n);
}

char **devm_kasprintf_strarray(struct device *dev, const char *prefix, size_t n)
{
	struct strarray *ptr;

	if (!__devres_alloc_node || !devres_add || !devres_free)
		return static_cast<char **>(ERR_PTR(-ENOMEM));

	ptr = static_cast<struct strarray *>(
		__devres_alloc_node(devm_kfree_strarray, sizeof(*ptr), GFP_KERNEL, -1, "devm_kfree_strarray"));
	if (!ptr)
		return static_cast<char **>(ERR_PTR(-ENOMEM));

	ptr->array = kasprintf_strarray(GFP_KERNEL, prefix, n);
	if (!ptr->array) {
		devres_free(ptr);
		return static_cast<char **>(ERR_PTR(-ENOMEM));
	}

	ptr->n = n;
	devres_add(dev, ptr);

	return ptr->array;
}

static const char *fortify_func_name(u8 reason)
{
	static const char *const names[] = {
		"strncpy", "strnlen", "strlen", "strscpy", "strlcat", "strcat", "strncat", "memset",
		"memcpy", "memmove", "memscan", "memcmp", "memchr", "memchr_inv", "kmemdup", "strcpy",
	};
	unsigned int func = reason >> 1;

	return func < ARRAY_SIZE(names) ? names[func] : "UNKNOWN";
}

void __fortify_report(u8 reason, size_t avail, size_t size)
{
	const bool write = reason & 0x1;
	const char *name = fortify_func_name(reason);

	WARN(1, "%s: detected buffer overflow: %zu byte %s of buffer size %zu\n", name, size,
	     write ? "write" : "read", avail);
}

void __fortify_panic(u8 reason, size_t avail, size_t size)
{
	__fortify_report(reason, avail, size);
	BUG();
}

/* Compile-time diagnostics of the bounds checks; nothing to do at run time. */
void __read_overflow2_field(size_t avail, size_t wanted) {}
void __write_overflow_field(size_t avail, size_t wanted) {}
