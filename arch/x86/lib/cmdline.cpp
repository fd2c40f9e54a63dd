/*
 * Option lookup directly in the boot command line. Every byte up to and
 * including the blank counts as white space and there is no quoting; at
 * most COMMAND_LINE_SIZE bytes are looked at, so an unterminated line is
 * never overrun.
 */
#include <asm/cmdline.h>
#include <vorex/compiler.h>

#define COMMAND_LINE_SIZE 2048

static inline bool myisspace(unsigned char c)
{
	return c <= ' ';
}

static int __cmdline_find_option_bool(const char *cmdline, int max_cmdline_size, const char *option)
{
	char c;
	int pos = 0, wstart = 0;
	const char *opptr = nullptr;
	enum {
		st_wordstart = 0,
		st_wordcmp,
		st_wordskip,
	} state = st_wordstart;

	if (!cmdline)
		return -1;

	/* Positions are 1-based: pos counts the bytes read so far. */
	while (pos < max_cmdline_size) {
		c = *(char *)cmdline++;
		pos++;

		switch (state) {
		case st_wordstart:
			if (!c)
				return 0;
			else if (myisspace(c))
				break;

			state = st_wordcmp;
			opptr = option;
			wstart = pos;
			fallthrough;

		case st_wordcmp:
			if (!*opptr) {
				/* Option used up: a match only if the word ends here too. */
				if (!c || myisspace(c))
					return wstart;
				state = st_wordskip;
			} else if (!c) {
				return 0;
			} else if (c == *opptr++) {
				break;
			} else {
				state = st_wordskip;
			}
			/* The byte that ended the comparison may itself end the word. */
			if (myisspace(c))
				state = st_wordstart;
			break;

		case st_wordskip:
			if (!c)
				return 0;
			else if (myisspace(c))
				state = st_wordstart;
			break;
		}
	}
	return 0;
}

static int __cmdline_find_option(const char *cmdline, int max_cmdline_size, const char *option,
				 char *buffer, int bufsize)
{
	char c;
	int pos = 0, len = -1;
	const char *opptr = nullptr;
	char *bufptr = buffer;
	enum {
		st_wordstart = 0,
		st_wordcmp,
		st_wordskip,
		st_bufcpy,
	} state = st_wordstart;

	if (!cmdline)
		return -1;

	while (pos++ < max_cmdline_size) {
		c = *(char *)cmdline++;
		if (!c)
			break;

		switch (state) {
		case st_wordstart:
			if (myisspace(c))
				break;

			state = st_wordcmp;
			opptr = option;
			fallthrough;

		case st_wordcmp:
			if ((c == '=') && !*opptr) {
				/* A later instance replaces an earlier one. */
				len = 0;
				bufptr = buffer;
				state = st_bufcpy;
				break;
			} else if (c == *opptr++) {
				break;
			}
			state = st_wordskip;
			fallthrough;

		case st_wordskip:
			if (myisspace(c))
				state = st_wordstart;
			break;

		case st_bufcpy:
			if (myisspace(c)) {
				state = st_wordstart;
			} else {
				/* Count every character, store only what fits with the NUL. */
				if (++len < bufsize)
					*bufptr++ = c;
			}
			break;
		}
	}

	if (bufsize)
		*bufptr = '\0';

	return len;
}

int cmdline_find_option_bool(const char *cmdline, const char *option)
{
	return __cmdline_find_option_bool(cmdline, COMMAND_LINE_SIZE, option);
}

int cmdline_find_option(const char *cmdline, const char *option, char *buffer, int bufsize)
{
	return __cmdline_find_option(cmdline, COMMAND_LINE_SIZE, option, buffer, bufsize);
}
