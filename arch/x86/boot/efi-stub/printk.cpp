// Console output of the EFI stub: a small printf-style formatter, UTF-8 to
// UTF-16 conversion onto the firmware's text console, and log levels.
#include "efistub.h"

stub_options stub_opts = {5, false, false, 0, false, false, {EFIFB_NONE, 0, 0, 0, -1, 0}};

void stub_options_reset()
{
	stub_opts = stub_options{5, false, false, 0, false, false, {EFIFB_NONE, 0, 0, 0, -1, 0}};
}

size_t stub_strlen(const char *s)
{
	size_t n = 0;
	while (s[n])
		n++;
	return n;
}

bool stub_streq(const char *a, const char *b)
{
	while (*a && *a == *b)
		a++, b++;
	return *a == *b;
}

bool stub_strstarts(const char *s, const char *prefix)
{
	while (*prefix)
		if (*s++ != *prefix++)
			return false;
	return true;
}

void stub_memzero(void *p, size_t n) { __builtin_memset(p, 0, n); }
void stub_memcpy(void *d, const void *s, size_t n) { __builtin_memmove(d, s, n); }
bool stub_memeq(const void *a, const void *b, size_t n) { return __builtin_memcmp(a, b, n) == 0; }

// Decodes one UTF-8 sequence at s. Returns its length, or 0 when it is
// malformed, overlong, a surrogate or beyond U+10FFFF.
static int utf8_decode(const unsigned char *s, uint32_t *cp)
{
	unsigned char c = s[0];
	int len;
	uint32_t v, min;

	if (c < 0x80) {
		*cp = c;
		return 1;
	}
	if ((c & 0xe0) == 0xc0)
		len = 2, v = c & 0x1f, min = 0x80;
	else if ((c & 0xf0) == 0xe0)
		len = 3, v = c & 0x0f, min = 0x800;
	else if ((c & 0xf8) == 0xf0)
		len = 4, v = c & 0x07, min = 0x10000;
	else
		return 0;
	for (int i = 1; i < len; i++) {
		if ((s[i] & 0xc0) != 0x80)
			return 0;
		v = (v << 6) | (s[i] & 0x3f);
	}
	if (v < min || v > 0x10ffff || (v >= 0xd800 && v <= 0xdfff))
		return 0;
	*cp = v;
	return len;
}

void stub_puts(const char *text)
{
	efi_char16_t buf[128];
	size_t n = 0;
	const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
	efi_simple_text_output_protocol_t *out = efistub.stub_system_table->con_out;

	if (!out)
		return;
	while (*s) {
		uint32_t cp;
		int len = utf8_decode(s, &cp);

		if (len == 0) {
			cp = *s;
			len = 1;
		}
		s += len;
		if (cp == '\n')
			buf[n++] = u'\r';
		if (cp > 0xffff) {
			cp -= 0x10000;
			buf[n++] = efi_char16_t(0xd800 | (cp >> 10));
			buf[n++] = efi_char16_t(0xdc00 | (cp & 0x3ff));
		} else {
			buf[n++] = efi_char16_t(cp);
		}
		if (n >= 126 || !*s) {
			buf[n] = 0;
			out->output_string(out, buf);
			n = 0;
		}
	}
}

namespace {

struct outbuf {
	char *buf;
	size_t size;
	size_t pos;

	void put(char c)
	{
		if (size && pos < size - 1)
			buf[pos] = c;
		pos++;
	}
	void pad(size_t n, char c)
	{
		while (n--)
			put(c);
	}
};

enum : unsigned {
	F_LEFT = 1,
	F_PLUS = 2,
	F_SPACE = 4,
	F_ALT = 8,
	F_ZERO = 16,
};

// Length of the UTF-8 form of code point cp.
int utf8_len(uint32_t cp)
{
	return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

void put_utf8(outbuf &o, uint32_t cp)
{
	if (cp < 0x80) {
		o.put(char(cp));
	} else if (cp < 0x800) {
		o.put(char(0xc0 | (cp >> 6)));
		o.put(char(0x80 | (cp & 0x3f)));
	} else if (cp < 0x10000) {
		o.put(char(0xe0 | (cp >> 12)));
		o.put(char(0x80 | ((cp >> 6) & 0x3f)));
		o.put(char(0x80 | (cp & 0x3f)));
	} else {
		o.put(char(0xf0 | (cp >> 18)));
		o.put(char(0x80 | ((cp >> 12) & 0x3f)));
		o.put(char(0x80 | ((cp >> 6) & 0x3f)));
		o.put(char(0x80 | (cp & 0x3f)));
	}
}

// Next code point of a UTF-16 string, surrogate pairs combined; *units
// receives how many units it took.
uint32_t utf16_next(const efi_char16_t *s, int *units)
{
	uint32_t c = s[0];

	*units = 1;
	if (c >= 0xd800 && c <= 0xdbff && s[1] >= 0xdc00 && s[1] <= 0xdfff) {
		*units = 2;
		return 0x10000 + ((c - 0xd800) << 10) + (uint32_t(s[1]) - 0xdc00);
	}
	return c;
}

// UTF-8 bytes of a UTF-16 string, at most limit bytes of whole characters.
// The limit is checked before the next unit is read: a string bounded only
// by a precision (the load options) need not be NUL-terminated.
size_t utf16_width(const efi_char16_t *s, size_t limit)
{
	size_t w = 0;
	while (w < limit && *s) {
		int units;
		uint32_t cp = utf16_next(s, &units);
		if (w + utf8_len(cp) > limit)
			break;
		w += utf8_len(cp);
		s += units;
	}
	return w;
}

void put_number(outbuf &o, uint64_t v, bool negative, unsigned base, bool upper, unsigned flags, int width,
		int precision)
{
	char digits[24];
	int n = 0;
	const char *set = upper ? "0123456789ABCDEF" : "0123456789abcdef";

	if (!(precision == 0 && v == 0)) {
		do {
			digits[n++] = set[v % base];
			v /= base;
		} while (v);
	}
	char sign = negative ? '-' : (flags & F_PLUS) ? '+' : (flags & F_SPACE) ? ' ' : 0;
	const char *prefix = "";
	if (flags & F_ALT) {
		if (base == 16 && n && !(n == 1 && digits[0] == '0'))
			prefix = upper ? "0X" : "0x";
		else if (base == 8 && (n == 0 || digits[n - 1] != '0') && precision <= n)
			prefix = "0";
	}
	int zeros = precision > n ? precision - n : 0;
	int len = n + zeros + (sign ? 1 : 0) + int(stub_strlen(prefix));
	int padding = width > len ? width - len : 0;

	if (precision < 0 && (flags & F_ZERO) && !(flags & F_LEFT)) {
		zeros += padding;
		padding = 0;
	}
	if (!(flags & F_LEFT))
		o.pad(padding, ' ');
	if (sign)
		o.put(sign);
	for (const char *p = prefix; *p; p++)
		o.put(*p);
	o.pad(zeros, '0');
	while (n)
		o.put(digits[--n]);
	if (flags & F_LEFT)
		o.pad(padding, ' ');
}

} // namespace

int stub_vsnprintf(char *buf, size_t size, const char *fmt, va_list ap)
{
	outbuf o{buf, size, 0};

	for (; *fmt; fmt++) {
		if (*fmt != '%') {
			o.put(*fmt);
			continue;
		}
		const char *spec = fmt++;
		unsigned flags = 0;
		for (;; fmt++) {
			if (*fmt == '-')
				flags |= F_LEFT;
			else if (*fmt == '+')
				flags |= F_PLUS;
			else if (*fmt == ' ')
				flags |= F_SPACE;
			else if (*fmt == '#')
				flags |= F_ALT;
			else if (*fmt == '0')
				flags |= F_ZERO;
			else
				break;
		}
		int width = 0;
		if (*fmt == '*') {
			width = va_arg(ap, int);
			if (width < 0) {
				flags |= F_LEFT;
				width = -width;
			}
			fmt++;
		} else {
			while (*fmt >= '0' && *fmt <= '9')
				width = width * 10 + (*fmt++ - '0');
		}
		int precision = -1;
		if (*fmt == '.') {
			fmt++;
			precision = 0;
			if (*fmt == '*') {
				precision = va_arg(ap, int);
				if (precision < 0)
					precision = -1;
				fmt++;
			} else {
				while (*fmt >= '0' && *fmt <= '9')
					precision = precision * 10 + (*fmt++ - '0');
			}
		}
		int qual = 0; // -2 hh, -1 h, 1 l, 2 ll
		if (*fmt == 'h') {
			qual = -1;
			if (*++fmt == 'h') {
				qual = -2;
				fmt++;
			}
		} else if (*fmt == 'l') {
			qual = 1;
			if (*++fmt == 'l') {
				qual = 2;
				fmt++;
			}
		}

		switch (*fmt) {
		case '%':
			o.put('%');
			continue;
		case 'c': {
			uint32_t cp = qual > 0 ? uint32_t(efi_char16_t(va_arg(ap, int))) : uint32_t(uint8_t(va_arg(ap, int)));
			int w = qual > 0 ? utf8_len(cp) : 1;
			if (!(flags & F_LEFT))
				o.pad(width > w ? width - w : 0, ' ');
			if (qual > 0)
				put_utf8(o, cp);
			else
				o.put(char(cp));
			if (flags & F_LEFT)
				o.pad(width > w ? width - w : 0, ' ');
			continue;
		}
		case 's': {
			size_t limit = precision < 0 ? SIZE_MAX : size_t(precision);
			if (qual > 0) {
				const efi_char16_t *s = va_arg(ap, const efi_char16_t *);
				if (!s) {
					const char *nul = "(null)";
					size_t w = stub_strlen(nul) < limit ? stub_strlen(nul) : limit;
					if (!(flags & F_LEFT))
						o.pad(size_t(width) > w ? width - w : 0, ' ');
					for (size_t i = 0; i < w; i++)
						o.put(nul[i]);
					if (flags & F_LEFT)
						o.pad(size_t(width) > w ? width - w : 0, ' ');
					continue;
				}
				size_t w = utf16_width(s, limit);
				if (!(flags & F_LEFT))
					o.pad(size_t(width) > w ? width - w : 0, ' ');
				size_t done = 0;
				while (done < limit && *s) {
					int units;
					uint32_t cp = utf16_next(s, &units);
					if (done + utf8_len(cp) > limit)
						break;
					put_utf8(o, cp);
					done += utf8_len(cp);
					s += units;
				}
				if (flags & F_LEFT)
					o.pad(size_t(width) > w ? width - w : 0, ' ');
			} else {
				const char *s = va_arg(ap, const char *);
				if (!s)
					s = "(null)";
				size_t w = 0;
				while (w < limit && s[w])
					w++;
				if (!(flags & F_LEFT))
					o.pad(size_t(width) > w ? width - w : 0, ' ');
				for (size_t i = 0; i < w; i++)
					o.put(s[i]);
				if (flags & F_LEFT)
					o.pad(size_t(width) > w ? width - w : 0, ' ');
			}
			continue;
		}
		case 'p': {
			uint64_t v = uint64_t(reinterpret_cast<uintptr_t>(va_arg(ap, void *)));
			put_number(o, v, false, 16, false, flags | F_ALT, width, precision);
			continue;
		}
		case 'd':
		case 'i': {
			int64_t v;
			if (qual >= 2)
				v = va_arg(ap, long long);
			else if (qual == 1)
				v = va_arg(ap, long);
			else
				v = va_arg(ap, int);
			if (qual == -1)
				v = int16_t(v);
			else if (qual == -2)
				v = int8_t(v);
			uint64_t mag = v < 0 ? 0 - uint64_t(v) : uint64_t(v);
			put_number(o, mag, v < 0, 10, false, flags, width, precision);
			continue;
		}
		case 'u':
		case 'o':
		case 'x':
		case 'X': {
			uint64_t v;
			if (qual >= 2)
				v = va_arg(ap, unsigned long long);
			else if (qual == 1)
				v = va_arg(ap, unsigned long);
			else
				v = va_arg(ap, unsigned int);
			if (qual == -1)
				v = uint16_t(v);
			else if (qual == -2)
				v = uint8_t(v);
			unsigned base = *fmt == 'u' ? 10 : *fmt == 'o' ? 8 : 16;
			put_number(o, v, false, base, *fmt == 'X', flags & ~(F_PLUS | F_SPACE), width, precision);
			continue;
		}
		default:
			// Unknown conversion: formatting ends here.
			(void)spec;
			goto done;
		}
	}
done:
	if (size)
		buf[o.pos < size ? o.pos : size - 1] = 0;
	return int(o.pos);
}

int stub_snprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = stub_vsnprintf(buf, size, fmt, ap);
	va_end(ap);
	return n;
}

int stub_printk(const char *fmt, ...)
{
	char buf[256];
	int level = -1;

	if (fmt[0] == STUB_SOH[0] && fmt[1]) {
		if (fmt[1] >= '0' && fmt[1] <= '7')
			level = fmt[1] - '0';
		fmt += 2;
	}
	if (stub_opts.log_level <= level)
		return 0;
	if (level >= 0)
		stub_puts("EFI stub: ");

	va_list ap;
	va_start(ap, fmt);
	int len = stub_vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	stub_puts(buf);
	if (len >= int(sizeof(buf))) {
		stub_puts("[Message truncated]\n");
		return -1;
	}
	return len;
}
