/*
 * The kernel's printf. Every converter takes (cursor, end) and returns
 * the new cursor: bytes are stored only while cursor < end, the rest is
 * only counted, so the final cursor always gives the full length.
 */
#include <cstdint>
#include <vorex/sprintf.h>
#include <vorex/string.h>
#include <vorex/ctype.h>
#include <vorex/kstrtox.h>
#include <vorex/err.h>
#include <vorex/bug.h>
#include "vsprintf_internal.h"

#ifndef INT_MAX
#define INT_MAX __INT_MAX__
#endif
#ifndef SHRT_MAX
#define SHRT_MAX __SHRT_MAX__
#endif

/* Two decimal digits per entry, units first: entry 42 is "2", "4". */
static constexpr struct decpair_table {
	u16 v[100];
	constexpr decpair_table() : v()
	{
		for (int k = 0; k < 100; k++)
			v[k] = u16(('0' + k % 10) | (('0' + k / 10) << 8));
	}
} decpair;

static inline char *put_pair(char *buf, unsigned int k)
{
	__builtin_memcpy(buf, &decpair.v[k], 2);
	return buf + 2;
}

/* 1 <= r < 10^8, or 0: digits least significant first, no leading zeros. */
static char *put_dec_trunc8(char *buf, unsigned int r)
{
	unsigned int q;

	if (r < 100)
		goto out_r;
	q = (r * 0x28f5c29ULL) >> 32;
	buf = put_pair(buf, r - 100 * q);
	r = q;
	if (r < 100)
		goto out_r;
	q = (r * 0x28f5c29ULL) >> 32;
	buf = put_pair(buf, r - 100 * q);
	r = q;
	if (r < 100)
		goto out_r;
	q = (r * 0x147bU) >> 19;
	buf = put_pair(buf, r - 100 * q);
	r = q;
out_r:
	put_pair(buf, r);
	return buf + (r < 10 ? 1 : 2);
}

/* r < 10^8: exactly 8 digits, least significant first. */
static char *put_dec_full8(char *buf, unsigned int r)
{
	unsigned int q;

	q = (r * 0x28f5c29ULL) >> 32;
	buf = put_pair(buf, r - 100 * q);
	r = q;
	q = (r * 0x28f5c29ULL) >> 32;
	buf = put_pair(buf, r - 100 * q);
	r = q;
	q = (r * 0x147bU) >> 19;
	buf = put_pair(buf, r - 100 * q);
	return put_pair(buf, q);
}

char *put_dec(char *buf, unsigned long long n)
{
	/* At most two splits: 2^64 < 10^20. */
	for (int i = 0; i < 2 && n >= 100000000ULL; i++) {
		unsigned long long q = n / 100000000ULL;

		buf = put_dec_full8(buf, static_cast<unsigned int>(n - q * 100000000ULL));
		n = q;
	}
	return put_dec_trunc8(buf, static_cast<unsigned int>(n));
}

int num_to_str(char *buf, int size, unsigned long long num, unsigned int width)
{
	char tmp[sizeof(num) * 3] __aligned(2);
	int idx, len;

	if (num <= 9) {
		tmp[0] = '0' + num;
		len = 1;
	} else {
		len = put_dec(tmp, num) - tmp;
	}

	if (len > size || width > static_cast<unsigned int>(size < 0 ? 0 : size))
		return 0;

	if (width > static_cast<unsigned int>(len)) {
		width = width - len;
		for (idx = 0; idx < static_cast<int>(width); ++idx)
			buf[idx] = ' ';
	} else {
		width = 0;
	}

	for (idx = 0; idx < len; ++idx)
		buf[idx + width] = tmp[len - idx - 1];

	return len + width;
}

char *number(char *buf, char *end, unsigned long long num, struct printf_spec spec)
{
	char tmp[3 * sizeof(num)] __aligned(2);
	char sign;
	char locase;
	bool need_pfx = ((spec.flags & NUM_PREFIX) && spec.base != 10);
	int i;
	bool is_zero = num == 0LL;
	int field_width = spec.field_width;
	int precision = spec.precision;

	/* Lowercase letters and "x" come from OR-ing in bit 5. */
	locase = (spec.flags & NUM_LOWERCASE);
	if (spec.flags & NUM_LEFT)
		spec.flags &= ~NUM_ZEROFILL;
	sign = 0;
	if (spec.flags & NUM_SIGNED) {
		if (static_cast<long long>(num) < 0) {
			sign = '-';
			num = -num;
			field_width--;
		} else if (spec.flags & NUM_PLUS) {
			sign = '+';
			field_width--;
		} else if (spec.flags & NUM_SPACE) {
			sign = ' ';
			field_width--;
		}
	}
	if (need_pfx) {
		if (spec.base == 16)
			field_width -= 2;
		else if (!is_zero)
			field_width--;
	}

	i = 0;
	if (num < spec.base) {
		tmp[i++] = hex_asc_upper[num] | locase;
	} else if (spec.base != 10) {
		int mask = spec.base - 1;
		int shift = spec.base == 16 ? 4 : 3;

		do {
			tmp[i++] = hex_asc_upper[num & mask] | locase;
			num >>= shift;
		} while (num);
	} else {
		i = put_dec(tmp, num) - tmp;
	}

	if (i > precision)
		precision = i;
	field_width -= precision;

	if (!(spec.flags & (NUM_ZEROFILL | NUM_LEFT))) {
		while (--field_width >= 0)
			buf = put_char(buf, end, ' ');
	}
	if (sign)
		buf = put_char(buf, end, sign);
	if (need_pfx) {
		if (spec.base == 16 || !is_zero)
			buf = put_char(buf, end, '0');
		if (spec.base == 16)
			buf = put_char(buf, end, 'X' | locase);
	}
	if (!(spec.flags & NUM_LEFT)) {
		char c = ' ' + (spec.flags & NUM_ZEROFILL);

		while (--field_width >= 0)
			buf = put_char(buf, end, c);
	}
	while (i <= --precision)
		buf = put_char(buf, end, '0');
	while (--i >= 0)
		buf = put_char(buf, end, tmp[i]);
	while (--field_width >= 0)
		buf = put_char(buf, end, ' ');

	return buf;
}

char *special_hex_number(char *buf, char *end, unsigned long long num, int size)
{
	struct printf_spec spec;

	spec.field_width = 2 + 2 * size;
	spec.flags = NUM_PREFIX | NUM_LOWERCASE | NUM_ZEROFILL;
	spec.base = 16;
	spec.precision = -1;
	return number(buf, end, num, spec);
}

/* Move the len characters at buf right by spaces, clipped to the buffer. */
static void move_right(char *buf, char *end, unsigned int len, unsigned int spaces)
{
	size_t size;

	if (buf >= end)
		return;
	size = end - buf;
	if (size <= spaces) {
		memset(buf, ' ', size);
		return;
	}
	if (len) {
		if (len > size - spaces)
			len = size - spaces;
		memmove(buf + spaces, buf, len);
	}
	memset(buf, ' ', spaces);
}

char *widen_string(char *buf, int n, char *end, struct printf_spec spec)
{
	unsigned int spaces;

	if (likely(n >= spec.field_width))
		return buf;
	spaces = spec.field_width - n;
	if (!(spec.flags & NUM_LEFT)) {
		move_right(buf - n, end, n, spaces);
		return buf + spaces;
	}
	while (spaces--)
		buf = put_char(buf, end, ' ');
	return buf;
}

char *string_nocheck(char *buf, char *end, const char *s, struct printf_spec spec)
{
	int len = 0;
	int lim = spec.precision;

	/* A precision of -1 means no limit. */
	while (lim < 0 || lim-- > 0) {
		char c = *s++;
		if (!c)
			break;
		buf = put_char(buf, end, c);
		++len;
	}
	return widen_string(buf, len, end, spec);
}

char *error_string(char *buf, char *end, const char *s, struct printf_spec spec)
{
	if (spec.precision == -1)
		spec.precision = 16;
	return string_nocheck(buf, end, s, spec);
}

const char *check_pointer_msg(const void *ptr)
{
	unsigned long v = reinterpret_cast<unsigned long>(ptr);

	if (!ptr)
		return "(null)";
	if (v < 4096 || v >= static_cast<unsigned long>(-MAX_ERRNO))
		return "(efault)";
	return nullptr;
}

bool check_pointer(char **buf, char *end, const void *ptr, struct printf_spec spec)
{
	const char *err_msg = check_pointer_msg(ptr);

	if (err_msg) {
		*buf = error_string(*buf, end, err_msg, spec);
		return true;
	}
	return false;
}

char *string(char *buf, char *end, const char *s, struct printf_spec spec)
{
	if (check_pointer(&buf, end, s, spec))
		return buf;
	return string_nocheck(buf, end, s, spec);
}

void set_field_width(struct printf_spec *spec, int width)
{
	int clamped = width;

	if (clamped > FIELD_WIDTH_MAX)
		clamped = FIELD_WIDTH_MAX;
	if (clamped < -FIELD_WIDTH_MAX)
		clamped = -FIELD_WIDTH_MAX;
	spec->field_width = clamped;
	if (clamped != width)
		WARN_ONCE(1, "field width %d out of range", width);
}

void set_precision(struct printf_spec *spec, int prec)
{
	if (prec < 0) {
		spec->precision = 0;
	} else if (prec > PRECISION_MAX) {
		spec->precision = PRECISION_MAX;
		WARN_ONCE(1, "precision %d too large", prec);
	} else {
		spec->precision = prec;
	}
}

/* Decimal digits without overflow checks: the value wraps, the caller clamps. */
static int skip_atoi(const char **s)
{
	unsigned int i = 0;

	do {
		i = i * 10 + (*((*s)++) - '0');
	} while (isdigit(**s));
	return static_cast<int>(i);
}

/* Flag characters 0x20..0x30; anything else ends the flag run. */
static constexpr u8 spec_flag_array[17] = {
	NUM_SPACE, 0, 0, NUM_PREFIX, 0, 0, 0, 0, 0, 0, 0, NUM_PLUS, 0, NUM_LEFT, 0, 0,
	NUM_ZEROFILL,
};

static inline u8 spec_flag(unsigned char c)
{
	return (c < ' ' || c > '0') ? 0 : spec_flag_array[c - ' '];
}

/* Qualifiers have state 0 and a size; conversions a state. */
struct format_state_entry {
	u8 state = 0;
	u8 size = 0;
	u8 flags_or_double_size = 0;
	u8 base = 0;
};

static constexpr struct lookup_table {
	format_state_entry e[256];
	constexpr lookup_table() : e()
	{
		e[u8('c')] = {FORMAT_STATE_CHAR, 0, 0, 0};
		e[u8('d')] = {FORMAT_STATE_NUM, 0, NUM_SIGNED, 10};
		e[u8('i')] = {FORMAT_STATE_NUM, 0, NUM_SIGNED, 10};
		e[u8('o')] = {FORMAT_STATE_NUM, 0, 0, 8};
		e[u8('u')] = {FORMAT_STATE_NUM, 0, 0, 10};
		e[u8('x')] = {FORMAT_STATE_NUM, 0, NUM_LOWERCASE, 16};
		e[u8('X')] = {FORMAT_STATE_NUM, 0, 0, 16};
		e[u8('s')] = {FORMAT_STATE_STR, 0, 0, 0};
		e[u8('p')] = {FORMAT_STATE_PTR, 0, 0, 0};
		e[u8('%')] = {FORMAT_STATE_PERCENT_CHAR, 0, 0, 0};
		e[u8('h')] = {0, 2, 1, 0};
		e[u8('l')] = {0, 8, 8, 0};
		e[u8('H')] = {0, 1, 0, 0};
		e[u8('L')] = {0, 8, 0, 0};
		e[u8('z')] = {0, 8, 0, 0};
		e[u8('t')] = {0, 8, 0, 0};
	}
} lookup_state;

struct fmt format_decode(struct fmt fmt, struct printf_spec *spec)
{
	const char *start = fmt.str;
	format_state_entry p;

	if (fmt.state == FORMAT_STATE_WIDTH) {
		/* The driver stored a "*" width. */
		if (spec->field_width < 0) {
			spec->field_width = -spec->field_width;
			spec->flags |= NUM_LEFT;
		}
		fmt.state = FORMAT_STATE_NONE;
		goto precision;
	}
	if (fmt.state == FORMAT_STATE_PRECISION) {
		/* The driver stored a "*" precision. */
		if (spec->precision < 0)
			spec->precision = 0;
		fmt.state = FORMAT_STATE_NONE;
		goto qualifier;
	}

	/* A run of literal text up to the next conversion. */
	while (*fmt.str && *fmt.str != '%')
		fmt.str++;
	if (fmt.str != start || !*fmt.str) {
		fmt.state = FORMAT_STATE_NONE;
		return fmt;
	}

	fmt.str++;
	spec->flags = 0;
	for (;;) {
		u8 flag = spec_flag(static_cast<unsigned char>(*fmt.str));
		if (!flag)
			break;
		spec->flags |= flag;
		fmt.str++;
	}

	spec->field_width = -1;
	if (isdigit(*fmt.str)) {
		set_field_width(spec, skip_atoi(&fmt.str));
	} else if (*fmt.str == '*') {
		fmt.state = FORMAT_STATE_WIDTH;
		fmt.str++;
		return fmt;
	}

precision:
	spec->precision = -1;
	if (*fmt.str == '.') {
		fmt.str++;
		if (isdigit(*fmt.str)) {
			set_precision(spec, skip_atoi(&fmt.str));
		} else if (*fmt.str == '*') {
			fmt.state = FORMAT_STATE_PRECISION;
			fmt.str++;
			return fmt;
		}
	}

qualifier:
	spec->base = 10;
	p = lookup_state.e[static_cast<u8>(*fmt.str)];
	if (p.size) {
		fmt.size = p.size;
		if (p.flags_or_double_size && fmt.str[0] == fmt.str[1]) {
			fmt.size = p.flags_or_double_size;
			fmt.str++;
		}
		fmt.str++;
		p = lookup_state.e[static_cast<u8>(*fmt.str)];
	} else {
		fmt.size = 4;
	}

	if (p.state) {
		if (p.base)
			spec->base = p.base;
		spec->flags |= p.flags_or_double_size;
		fmt.state = p.state;
		fmt.str++;
		return fmt;
	}

	WARN_ONCE(1, "Please remove unsupported %%%c in format string\n", *fmt.str);
	fmt.state = FORMAT_STATE_INVALID;
	return fmt;
}

/* Narrow an integer argument to size bytes and widen it back. */
static unsigned long long convert_num_spec(unsigned int val, int size, struct printf_spec spec)
{
	unsigned int shift = 32 - size * 8;

	val <<= shift;
	if (!(spec.flags & NUM_SIGNED))
		return val >> shift;
	return static_cast<int>(val) >> shift;
}

/* size > INT_MAX: refuse; an end past the address space is cut back. */
static bool setup_bounds(char *buf, size_t *size, char **end)
{
	if (WARN_ON_ONCE(*size > INT_MAX))
		return false;
	uintptr_t b = reinterpret_cast<uintptr_t>(buf);
	uintptr_t e = b + *size;
	if (e < b) {
		e = UINTPTR_MAX;
		*size = e - b;
	}
	*end = reinterpret_cast<char *>(e);
	return true;
}

/* Literal format text: copy what fits, count all of it. */
static char *put_literal(char *str, char *end, const char *from, int len)
{
	if (str < end) {
		int copy = len;
		if (copy > end - str)
			copy = end - str;
		memcpy(str, from, copy);
	}
	return str + len;
}

/* One character in its field, blank-padded on the side the flags ask for. */
static char *padded_char(char *str, char *end, char c, struct printf_spec spec)
{
	if (!(spec.flags & NUM_LEFT)) {
		while (--spec.field_width > 0)
			str = put_char(str, end, ' ');
	}
	str = put_char(str, end, c);
	while (--spec.field_width > 0)
		str = put_char(str, end, ' ');
	return str;
}

static void terminate(char *buf, size_t size, char *str, char *end)
{
	if (size > 0) {
		if (str < end)
			*str = '\0';
		else
			end[-1] = '\0';
	}
}

static const char *skip_alnum(const char *s)
{
	while (isalnum(*s))
		s++;
	return s;
}

int vsnprintf(char *buf, size_t size, const char *fmt_str, va_list args)
{
	char *str, *end;
	struct printf_spec spec = {0, 10, -1, -1};
	struct fmt fmt = {fmt_str, FORMAT_STATE_NONE, 0};

	if (!setup_bounds(buf, &size, &end))
		return 0;
	str = buf;

	while (*fmt.str) {
		const char *old_fmt = fmt.str;

		fmt = format_decode(fmt, &spec);

		switch (fmt.state) {
		case FORMAT_STATE_NONE:
			str = put_literal(str, end, old_fmt, fmt.str - old_fmt);
			continue;

		case FORMAT_STATE_NUM: {
			unsigned long long num;

			if (fmt.size == 8)
				num = va_arg(args, unsigned long long);
			else
				num = convert_num_spec(va_arg(args, int), fmt.size, spec);
			str = number(str, end, num, spec);
			continue;
		}

		case FORMAT_STATE_WIDTH:
			set_field_width(&spec, va_arg(args, int));
			continue;

		case FORMAT_STATE_PRECISION:
			set_precision(&spec, va_arg(args, int));
			continue;

		case FORMAT_STATE_CHAR:
			str = padded_char(str, end, static_cast<unsigned char>(va_arg(args, int)), spec);
			continue;

		case FORMAT_STATE_STR:
			str = string(str, end, va_arg(args, char *), spec);
			continue;

		case FORMAT_STATE_PTR:
			str = pointer(fmt.str, str, end, va_arg(args, void *), spec);
			fmt.str = skip_alnum(fmt.str);
			continue;

		case FORMAT_STATE_PERCENT_CHAR:
			str = put_char(str, end, '%');
			continue;

		default:
			/* Unsupported conversion: keep what was produced so far. */
			goto out;
		}
	}

out:
	terminate(buf, size, str, end);
	return str - buf;
}

int vscnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
	int i;

	if (unlikely(!size))
		return 0;
	i = vsnprintf(buf, size, fmt, args);
	if (likely(static_cast<size_t>(i) < size))
		return i;
	return size - 1;
}

int snprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list args;
	int i;

	va_start(args, fmt);
	i = vsnprintf(buf, size, fmt, args);
	va_end(args);
	return i;
}

int scnprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list args;
	int i;

	va_start(args, fmt);
	i = vscnprintf(buf, size, fmt, args);
	va_end(args);
	return i;
}

int vsprintf(char *buf, const char *fmt, va_list args)
{
	return vsnprintf(buf, INT_MAX, fmt, args);
}

int sprintf(char *buf, const char *fmt, ...)
{
	va_list args;
	int i;

	va_start(args, fmt);
	i = vsnprintf(buf, INT_MAX, fmt, args);
	va_end(args);
	return i;
}

/*
 * Binary printf. vbin_printf packs the arguments as a sequence of fields
 * in 32-bit words; bstr_printf renders them later with the same format.
 * Pointers whose rendering reads the object are rendered right away.
 */

/* "%p" forms stored as the pointer value rather than as finished text. */
static bool ptr_stored_as_value(const char *after_p)
{
	char c = *after_p;

	return !isalnum(c) || c == 'K' || c == 'S' || c == 's' || c == 'e' || c == 'x';
}

static inline size_t align4(size_t pos)
{
	return (pos + 3) & ~size_t(3);
}

namespace {

struct bin_writer {
	char *base;
	size_t cap; /* bytes */
	size_t pos;

	void put32(u32 v)
	{
		pos = align4(pos);
		if (pos + 4 <= cap)
			__builtin_memcpy(base + pos, &v, 4);
		pos += 4;
	}

	void put64(u64 v)
	{
		pos = align4(pos);
		if (pos + 8 <= cap) {
			u32 lo = static_cast<u32>(v), hi = static_cast<u32>(v >> 32);
			__builtin_memcpy(base + pos, &lo, 4);
			__builtin_memcpy(base + pos + 4, &hi, 4);
		}
		pos += 8;
	}
};

struct bin_reader {
	const char *base;
	size_t pos;

	u32 get32()
	{
		u32 v;
		pos = align4(pos);
		__builtin_memcpy(&v, base + pos, 4);
		pos += 4;
		return v;
	}

	u64 get64()
	{
		u32 lo, hi;
		pos = align4(pos);
		__builtin_memcpy(&lo, base + pos, 4);
		__builtin_memcpy(&hi, base + pos + 4, 4);
		pos += 8;
		return (static_cast<u64>(hi) << 32) | lo;
	}
};

} // namespace

int vbin_printf(u32 *bin_buf, size_t size, const char *fmt_str, va_list args)
{
	struct printf_spec spec = {0, 10, -1, -1};
	struct fmt fmt = {fmt_str, FORMAT_STATE_NONE, 0};
	bin_writer w = {reinterpret_cast<char *>(bin_buf), size * 4, 0};
	char *end = w.base + w.cap;

	while (*fmt.str) {
		fmt = format_decode(fmt, &spec);

		switch (fmt.state) {
		case FORMAT_STATE_NONE:
		case FORMAT_STATE_PERCENT_CHAR:
			break;
		case FORMAT_STATE_INVALID:
			goto out;

		case FORMAT_STATE_WIDTH:
		case FORMAT_STATE_PRECISION: {
			int width = va_arg(args, int);

			w.put32(width);
			/* A pointer rendered now must see the width. */
			if (*fmt.str == 'p')
				set_field_width(&spec, width);
			else
				spec.field_width = 0;
			break;
		}

		case FORMAT_STATE_CHAR: {
			char c = static_cast<char>(va_arg(args, int));

			if (w.pos < w.cap)
				w.base[w.pos] = c;
			w.pos++;
			break;
		}

		case FORMAT_STATE_STR: {
			const char *s = va_arg(args, const char *);
			const char *err_msg = check_pointer_msg(s);
			size_t len;

			if (err_msg)
				s = err_msg;
			len = strlen(s) + 1;
			/* Stored only if a byte of the buffer remains after the NUL. */
			if (w.pos + len < w.cap)
				memcpy(w.base + w.pos, s, len);
			w.pos += len;
			break;
		}

		case FORMAT_STATE_PTR: {
			void *ptr = va_arg(args, void *);

			if (ptr_stored_as_value(fmt.str)) {
				w.put64(reinterpret_cast<unsigned long>(ptr));
				break;
			}
			/* Render now: the object may be gone when the text is printed. */
			char *str = w.base + w.pos;
			str = pointer(fmt.str, str, end, ptr, spec);
			w.pos = str - w.base;
			/*
			 * The NUL is always counted, so the returned size is enough
			 * for the whole text; a cut text still ends in a NUL.
			 */
			if (w.pos < w.cap)
				w.base[w.pos] = '\0';
			else if (w.cap)
				w.base[w.cap - 1] = '\0';
			w.pos++;
			fmt.str = skip_alnum(fmt.str);
			break;
		}

		case FORMAT_STATE_NUM:
			if (fmt.size == 8)
				w.put64(va_arg(args, unsigned long long));
			else
				w.put32(va_arg(args, int));
			break;

		default:
			goto out;
		}
	}

out:
	return align4(w.pos) / 4;
}

int bstr_printf(char *buf, size_t size, const char *fmt_str, const u32 *bin_buf)
{
	struct printf_spec spec = {0, 10, -1, -1};
	struct fmt fmt = {fmt_str, FORMAT_STATE_NONE, 0};
	bin_reader r = {reinterpret_cast<const char *>(bin_buf), 0};
	char *str, *end;

	if (!setup_bounds(buf, &size, &end))
		return 0;
	str = buf;

	while (*fmt.str) {
		const char *old_fmt = fmt.str;

		fmt = format_decode(fmt, &spec);

		switch (fmt.state) {
		case FORMAT_STATE_NONE:
			str = put_literal(str, end, old_fmt, fmt.str - old_fmt);
			continue;

		case FORMAT_STATE_WIDTH:
			set_field_width(&spec, static_cast<int>(r.get32()));
			continue;

		case FORMAT_STATE_PRECISION:
			set_precision(&spec, static_cast<int>(r.get32()));
			continue;

		case FORMAT_STATE_CHAR:
			str = padded_char(str, end, r.base[r.pos++], spec);
			continue;

		case FORMAT_STATE_STR: {
			const char *s = r.base + r.pos;

			r.pos += strlen(s) + 1;
			str = string(str, end, s, spec);
			continue;
		}

		case FORMAT_STATE_PTR: {
			if (ptr_stored_as_value(fmt.str)) {
				void *ptr = reinterpret_cast<void *>(r.get64());
				str = pointer(fmt.str, str, end, ptr, spec);
			} else {
				/* Finished text: copy what fits, count all of it. */
				const char *s = r.base + r.pos;
				size_t len = strlen(s);

				for (size_t i = 0; i < len; i++)
					str = put_char(str, end, s[i]);
				r.pos += len + 1;
			}
			fmt.str = skip_alnum(fmt.str);
			continue;
		}

		case FORMAT_STATE_PERCENT_CHAR:
			str = put_char(str, end, '%');
			continue;

		case FORMAT_STATE_NUM: {
			unsigned long long num;

			if (fmt.size == 8)
				num = r.get64();
			else
				num = convert_num_spec(r.get32(), fmt.size, spec);
			str = number(str, end, num, spec);
			continue;
		}

		default:
			goto out;
		}
	}

out:
	terminate(buf, size, str, end);
	return str - buf;
}

int bprintf(u32 *bin_buf, size_t size, const char *fmt, ...)
{
	va_list args;
	int ret;

	va_start(args, fmt);
	ret = vbin_printf(bin_buf, size, fmt, args);
	va_end(args);
	return ret;
}

/* Formatted input. */

static const char *skip_spaces_c(const char *s)
{
	while (isspace(*s))
		++s;
	return s;
}

int vsscanf(const char *buf, const char *fmt, va_list args)
{
	const char *str = buf;
	char *next;
	char digit;
	int num = 0;
	u8 qualifier;
	unsigned int base;
	union {
		long long s;
		unsigned long long u;
	} val;
	s16 field_width;
	bool is_sign;

	while (*fmt) {
		/* White space in the format matches any amount in the input. */
		if (isspace(*fmt)) {
			fmt = skip_spaces_c(++fmt);
			str = skip_spaces_c(str);
		}

		/* Anything but a conversion must match literally. */
		if (*fmt != '%' && *fmt) {
			if (*fmt++ != *str++)
				break;
			continue;
		}

		if (!*fmt)
			break;
		++fmt;

		/* "%*": discard one white-space-delimited word. */
		if (*fmt == '*') {
			if (!*str)
				break;
			while (!isspace(*fmt) && *fmt != '%' && *fmt) {
				if (*fmt++ == '[')
					return num;
			}
			while (!isspace(*str) && *str)
				str++;
			continue;
		}

		field_width = -1;
		if (isdigit(*fmt)) {
			field_width = static_cast<s16>(skip_atoi(&fmt));
			if (field_width <= 0)
				break;
		}

		qualifier = 0xff;
		if (*fmt == 'h' || _tolower(*fmt) == 'l' || *fmt == 'z') {
			qualifier = *fmt++;
			if (unlikely(qualifier == *fmt)) {
				if (qualifier == 'h') {
					qualifier = 'H';
					fmt++;
				} else if (qualifier == 'l') {
					qualifier = 'L';
					fmt++;
				}
			}
		}

		if (!*fmt)
			break;

		if (*fmt == 'n') {
			*va_arg(args, int *) = str - buf;
			++fmt;
			continue;
		}

		if (!*str)
			break;

		base = 10;
		is_sign = false;

		switch (*fmt++) {
		case 'c': {
			char *s = va_arg(args, char *);

			if (field_width == -1)
				field_width = 1;
			do {
				*s++ = *str++;
			} while (--field_width > 0 && *str);
			num++;
			continue;
		}
		case 's': {
			char *s = va_arg(args, char *);

			if (field_width == -1)
				field_width = SHRT_MAX;
			str = skip_spaces_c(str);
			while (*str && !isspace(*str) && field_width--)
				*s++ = *str++;
			*s = '\0';
			num++;
			continue;
		}
		case '[': {
			char *s = va_arg(args, char *);
			u64 set[4] = {0, 0, 0, 0};
			unsigned int len = 0;
			bool negate = (*fmt == '^');

			/* A scan set needs a width. */
			if (field_width == -1)
				return num;
			if (negate)
				++fmt;
			for (; *fmt && *fmt != ']'; ++fmt, ++len) {
				u8 c = *fmt;
				set[c / 64] |= 1ULL << (c % 64);
			}
			if (!*fmt || !len)
				return num;
			++fmt;
			if (negate) {
				for (auto &word : set)
					word = ~word;
				set[0] &= ~1ULL;
			}
			auto in_set = [&set](char ch) {
				u8 c = ch;
				return (set[c / 64] >> (c % 64)) & 1;
			};
			if (!in_set(*str))
				return num;
			while (in_set(*str) && field_width--)
				*s++ = *str++;
			*s = '\0';
			++num;
			continue;
		}
		case 'o':
			base = 8;
			break;
		case 'x':
		case 'X':
			base = 16;
			break;
		case 'i':
			base = 0;
			fallthrough;
		case 'd':
			is_sign = true;
			fallthrough;
		case 'u':
			break;
		case '%':
			if (*str++ != '%')
				return num;
			continue;
		default:
			return num;
		}

		str = skip_spaces_c(str);

		digit = *str;
		if (is_sign && digit == '-') {
			if (field_width == 1)
				break;
			digit = *(str + 1);
		}

		if (!digit || (base == 16 && !isxdigit(digit)) ||
		    (base == 10 && !isdigit(digit)) ||
		    (base == 8 && !isodigit(digit)) ||
		    (base == 0 && !isdigit(digit)))
			break;

		if (is_sign)
			val.s = simple_strntoll(str, &next, base,
						field_width >= 0 ? field_width : INT_MAX);
		else
			val.u = simple_strntoull(str, &next, base,
						 field_width >= 0 ? field_width : INT_MAX);

		switch (qualifier) {
		case 'H':
			if (is_sign)
				*va_arg(args, signed char *) = val.s;
			else
				*va_arg(args, unsigned char *) = val.u;
			break;
		case 'h':
			if (is_sign)
				*va_arg(args, short *) = val.s;
			else
				*va_arg(args, unsigned short *) = val.u;
			break;
		case 'l':
			if (is_sign)
				*va_arg(args, long *) = val.s;
			else
				*va_arg(args, unsigned long *) = val.u;
			break;
		case 'L':
			if (is_sign)
				*va_arg(args, long long *) = val.s;
			else
				*va_arg(args, unsigned long long *) = val.u;
			break;
		case 'z':
			*va_arg(args, size_t *) = val.u;
			break;
		default:
			if (is_sign)
				*va_arg(args, int *) = val.s;
			else
				*va_arg(args, unsigned int *) = val.u;
			break;
		}
		num++;

		if (!next)
			break;
		str = next;
	}

	return num;
}

int sscanf(const char *buf, const char *fmt, ...)
{
	va_list args;
	int i;

	va_start(args, fmt);
	i = vsscanf(buf, fmt, args);
	va_end(args);
	return i;
}
