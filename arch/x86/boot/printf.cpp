/* Minimal formatter of the setup code: %s %d %x %X %c with width, zero pad, left adjust. */
#include "boot.h"

#define ZEROPAD 1
#define LEFT 2
#define SMALL 4

static char *number(char *str, long num, int base, int size, int type)
{
	const char *digits = (type & SMALL) ? "0123456789abcdef" : "0123456789ABCDEF";
	char tmp[24];
	char c = (type & ZEROPAD) ? '0' : ' ';
	bool neg = false;
	int i = 0;
	unsigned long n;

	if (base == 10 && num < 0) {
		neg = true;
		n = -num;
		size--;
	} else {
		n = (unsigned long)num;
	}
	do {
		tmp[i++] = digits[n % base];
		n /= base;
	} while (n);
	size -= i;
	if (!(type & (ZEROPAD | LEFT)))
		while (size-- > 0)
			*str++ = ' ';
	if (neg)
		*str++ = '-';
	if (!(type & LEFT))
		while (size-- > 0)
			*str++ = c;
	while (i-- > 0)
		*str++ = tmp[i];
	while (size-- > 0)
		*str++ = ' ';
	return str;
}

int setup_vsprintf(char *buf, const char *fmt, va_list args)
{
	char *str = buf;

	for (; *fmt; ++fmt) {
		int flags = 0, width = -1;

		if (*fmt != '%') {
			*str++ = *fmt;
			continue;
		}
		for (;;) {
			++fmt;
			if (*fmt == '-')
				flags |= LEFT;
			else if (*fmt == '0')
				flags |= ZEROPAD;
			else
				break;
		}
		if (*fmt >= '0' && *fmt <= '9') {
			width = 0;
			while (*fmt >= '0' && *fmt <= '9')
				width = width * 10 + (*fmt++ - '0');
		}
		switch (*fmt) {
		case 'c':
			if (!(flags & LEFT))
				while (--width > 0)
					*str++ = ' ';
			*str++ = (char)va_arg(args, int);
			while (--width > 0)
				*str++ = ' ';
			break;
		case 's': {
			const char *s = va_arg(args, const char *);
			int len = strlen(s);
			if (!(flags & LEFT))
				while (len < width--)
					*str++ = ' ';
			for (int i = 0; i < len; i++)
				*str++ = *s++;
			while (len < width--)
				*str++ = ' ';
			break;
		}
		case 'd':
			str = number(str, va_arg(args, int), 10, width, flags);
			break;
		case 'x':
			str = number(str, va_arg(args, unsigned int), 16, width, flags | SMALL);
			break;
		case 'X':
			str = number(str, va_arg(args, unsigned int), 16, width, flags);
			break;
		case '%':
			*str++ = '%';
			break;
		default:
			*str++ = '%';
			if (*fmt)
				*str++ = *fmt;
			else
				--fmt;
			break;
		}
	}
	*str = '\0';
	return str - buf;
}

int setup_sprintf(char *buf, const char *fmt, ...)
{
	va_list args;
	int i;

	va_start(args, fmt);
	i = setup_vsprintf(buf, fmt, args);
	va_end(args);
	return i;
}

int setup_printf(const char *fmt, ...)
{
	char buf[256];
	va_list args;
	int n;

	va_start(args, fmt);
	n = setup_vsprintf(buf, fmt, args);
	va_end(args);
	puts(buf);
	return n;
}
