/*
 * Command-line word scanning shared by the real-mode setup and the
 * decompressor. Reader r yields the next character (r() returns the byte
 * and advances); at most `left` characters are read. Words are separated by
 * any character whose code is 0x20 or less.
 */
#pragma once

namespace cmdline_scan {

inline bool is_sep(unsigned char c)
{
	return c <= ' ';
}

/*
 * Value of the last word "option=value": copies up to bufsize - 1 characters
 * and a NUL (when bufsize is non-zero); returns the value's full length, or -1
 * when no word matched.
 */
template <typename Reader>
int find_option(Reader &r, unsigned long left, const char *option, char *buf, int bufsize)
{
	enum { st_wordstart, st_wordcmp, st_wordskip, st_bufcpy } state = st_wordstart;
	const char *opptr = nullptr;
	char *bufptr = buf;
	int len = -1;

	for (; left; left--) {
		unsigned char c = r();
		if (!c)
			break;
		switch (state) {
		case st_wordstart:
			if (is_sep(c))
				break;
			state = st_wordcmp;
			opptr = option;
			[[fallthrough]];
		case st_wordcmp:
			if (c == '=' && !*opptr) {
				len = 0;
				bufptr = buf;
				state = st_bufcpy;
			} else if (c == (unsigned char)*opptr) {
				opptr++;
			} else {
				state = is_sep(c) ? st_wordstart : st_wordskip;
			}
			break;
		case st_wordskip:
			if (is_sep(c))
				state = st_wordstart;
			break;
		case st_bufcpy:
			if (is_sep(c)) {
				state = st_wordstart;
			} else {
				if (len < bufsize - 1)
					*bufptr++ = (char)c;
				len++;
			}
			break;
		}
	}
	if (bufsize)
		*bufptr = '\0';
	return len;
}

/* 1-based position of the first word equal to option, or 0. */
template <typename Reader>
int find_flag(Reader &r, unsigned long left, const char *option)
{
	enum { st_wordstart, st_wordcmp, st_wordskip } state = st_wordstart;
	const char *opptr = nullptr;
	int pos = 0, wstart = 0;

	for (; left; left--) {
		unsigned char c = r();
		pos++;
		switch (state) {
		case st_wordstart:
			if (!c)
				return 0;
			if (is_sep(c))
				break;
			state = st_wordcmp;
			opptr = option;
			wstart = pos;
			[[fallthrough]];
		case st_wordcmp:
			if (!*opptr) {
				if (!c || is_sep(c))
					return wstart;
				state = st_wordskip;
			} else if (!c) {
				return 0;
			} else if (c == (unsigned char)*opptr) {
				opptr++;
			} else {
				state = st_wordskip;
			}
			break;
		case st_wordskip:
			if (!c)
				return 0;
			if (is_sep(c))
				state = st_wordstart;
			break;
		}
	}
	/* The window ended inside a word that matched so far. */
	if (state == st_wordcmp && !*opptr)
		return wstart;
	return 0;
}

} /* namespace cmdline_scan */
